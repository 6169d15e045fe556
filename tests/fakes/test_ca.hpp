#pragma once

// A certificate authority made fresh for a test run: its own key and self-signed certificate, a
// server certificate for 127.0.0.1, ::1 and localhost signed by it, and one for the hosted
// backend's deployment names (zarn.convex.cloud, api.zarn.ai) that the fake hosted backend serves
// behind the web views' test proxy, written as PEM files to a private temporary folder that is
// removed with the object.

#include <filesystem>
#include <string>

namespace zarn::fakes {

class TestCa {
 public:
  TestCa();
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // One authority for the whole test program, made on first use.
  static const TestCa& shared();

  const std::filesystem::path& directory() const { return dir_; }
  const std::filesystem::path& ca_file() const { return ca_file_; }
  const std::filesystem::path& server_cert_file() const { return server_cert_file_; }
  const std::filesystem::path& server_key_file() const { return server_key_file_; }
  const std::filesystem::path& hosted_cert_file() const { return hosted_cert_file_; }
  const std::filesystem::path& hosted_key_file() const { return hosted_key_file_; }

  const std::string& ca_pem() const { return ca_pem_; }
  const std::string& server_cert_pem() const { return server_cert_pem_; }
  const std::string& server_key_pem() const { return server_key_pem_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path ca_file_;
  std::filesystem::path server_cert_file_;
  std::filesystem::path server_key_file_;
  std::filesystem::path hosted_cert_file_;
  std::filesystem::path hosted_key_file_;
  std::string ca_pem_;
  std::string server_cert_pem_;
  std::string server_key_pem_;
};

}  // namespace zarn::fakes
