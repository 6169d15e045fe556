// Our side of the take-encoding rows as a whole process, as opusenc is on its side:
// "bench_audio_encoding_probe <wav> <folder>" reads a mono 16-bit WAV (the bench's own) into one
// buffer, as the actor hands the take over, and encodes it with encode_to_opus into the folder.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "audio_devices/take_encoding.hpp"
#include "base/logging/log.hpp"

int main(int argc, char** argv) {
  using namespace zarn;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s WAV FOLDER\n", argv[0]);
    return 2;
  }
  logging::set_max_level(logging::LevelFilter::Off);
  std::ifstream in(argv[1], std::ios::binary);
  char header[44];
  if (!in.read(header, sizeof header)) {
    std::fprintf(stderr, "%s: no WAV header\n", argv[1]);
    return 2;
  }
  std::uint32_t rate = 0, bytes = 0;
  std::memcpy(&rate, header + 24, 4);
  std::memcpy(&bytes, header + 40, 4);
  std::vector<std::int16_t> take(bytes / 2);
  if (!in.read(reinterpret_cast<char*>(take.data()), static_cast<std::streamsize>(take.size() * 2))) {
    std::fprintf(stderr, "%s: shorter than its header says\n", argv[1]);
    return 2;
  }
  auto path = audio_devices::encode_to_opus(take, rate, argv[2]);
  if (!path) {
    std::fprintf(stderr, "%s\n", path.error().c_str());
    return 1;
  }
  return 0;
}
