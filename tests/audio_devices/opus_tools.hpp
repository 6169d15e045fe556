#pragma once

// A take file as the standard Opus tools see it: opusinfo's verdict and opusdec's 48 kHz output.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace zarn::test {

struct StandardDecode {
  int info_status = -1;
  std::string info;  // opusinfo's report (standard output and error)
  int decode_status = -1;
  std::vector<std::int16_t> pcm;  // mono at 48 kHz, pre-skip and end padding trimmed

  // opusinfo finished cleanly and found nothing to warn about; opusdec decoded the file.
  bool accepted() const {
    return info_status == 0 && info.find("WARNING") == std::string::npos &&
           info.find("ERROR") == std::string::npos && decode_status == 0;
  }
};

inline StandardDecode decode_with_standard_tools(const std::filesystem::path& file,
                                                 const std::filesystem::path& scratch) {
  StandardDecode out;
  e2e::Child info;
  if (!info.start_with_stderr_in_output({"opusinfo", file.string()}, {})) return out;
  while (auto line = info.read_line(std::chrono::seconds(10))) out.info += *line + "\n";
  out.info_status = info.wait(std::chrono::seconds(10)).value_or(-1);

  const auto raw = scratch / (file.stem().string() + ".raw");
  e2e::Child dec;
  if (!dec.start({"opusdec", "--quiet", "--rate", "48000", file.string(), raw.string()}, {}, false))
    return out;
  out.decode_status = dec.wait(std::chrono::seconds(20)).value_or(-1);
  std::ifstream in(raw, std::ios::binary);
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(raw, ec);
  out.pcm.resize(ec ? 0 : bytes / 2);
  in.read(reinterpret_cast<char*>(out.pcm.data()), static_cast<std::streamsize>(out.pcm.size() * 2));
  return out;
}

}  // namespace zarn::test
