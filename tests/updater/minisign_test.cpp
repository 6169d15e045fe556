/*
 * Signs a package with a throwaway key and checks that verify_minisign accepts it in both
 * signature forms and refuses it once the package, the key or a line of the signature file is
 * changed. Most changes go through edit_line, which rewrites one line of the file, and
 * edit_decoded, which alters the bytes behind a base64 line. The remaining tests cover parsing of
 * public keys and the printed form of key ids.
 */
#include "updater/minisign.hpp"

#include <gtest/gtest.h>

#include "base/crypto/base64.hpp"
#include "fakes/update_package.hpp"
#include "support/temp_dir.hpp"

namespace zarn::updater {
namespace {

using fakes::SignatureForm;

class Minisign : public ::testing::Test {
 protected:
  testing::TempDir dir_{"zarn-minisign"};
  // The second key gets a folder of its own, so the files of the two keys cannot collide.
  testing::TempDir other_dir_{"zarn-minisign-other"};
  fakes::SigningKey key_{dir_.path()};
  // The explicit length of 17, 14 characters of text and 3 raw bytes, keeps the embedded zero
  // byte; without it the string would end there. The padding brings the package to 1017 bytes.
  const std::string package_ = std::string("package bytes \x00\x01\x02", 17) + std::string(1000, 'z');

  MinisignPublicKey public_key() {
    auto k = MinisignPublicKey::parse_base64(key_.public_key_base64());
    EXPECT_TRUE(k.has_value()) << (k ? "" : k.error());
    // A key that fails to parse is reported above, and the empty key returned here lets the test
    // continue to its own checks.
    return k.value_or(MinisignPublicKey{});
  }
};

// Line `n` (0-based) of a signature file, rewritten by `edit`.
std::string edit_line(const std::string& sig, std::size_t n,
                      const std::function<std::string(std::string)>& edit) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A last line without a newline is still taken: the length computed from npos runs past the end,
  // and substr cuts it off there. The result has a newline after every line. Asking for a line
  // that does not exist throws from at().
  while (start < sig.size()) {
    auto nl = sig.find('\n', start);
    lines.push_back(sig.substr(start, nl - start));
    start = nl == std::string::npos ? sig.size() : nl + 1;
  }
  lines.at(n) = edit(lines.at(n));
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// The line stays valid base64 after the edit, so the verifier refuses it for its content and not
// for its encoding.
std::string edit_decoded(const std::string& line, const std::function<void(std::string&)>& edit) {
  std::string raw = crypto::decode_base64(line).value();
  edit(raw);
  return crypto::encode_base64(raw);
}

TEST_F(Minisign, both_signature_forms_of_the_tool_verify) {
  const auto key = public_key();
  for (auto form : {SignatureForm::Prehashed, SignatureForm::Legacy}) {
    const std::string sig = key_.sign(package_, form);
    std::string alg;
    edit_line(sig, 1, [&](std::string l) {
      alg = crypto::decode_base64(l).value().substr(0, 2);
      return l;
    });
    EXPECT_EQ(alg, form == SignatureForm::Prehashed ? "ED" : "Ed");
    auto ok = verify_minisign(key, sig, package_);
    EXPECT_TRUE(ok.has_value()) << (ok ? "" : ok.error());
  }
}

TEST_F(Minisign, every_tampering_is_refused) {
  const auto key = public_key();
  const std::string good = key_.sign(package_);
  const std::string legacy = key_.sign(package_, SignatureForm::Legacy);
  fakes::SigningKey other(other_dir_.path());
  std::string flipped = package_;
  // Flips the lowest bit of one padding byte, turning a 'z' into a '{' without changing the
  // length.
  flipped[500] ^= 0x01;

  struct Case {
    const char* name;
    std::string signature;
    std::string data;
    const char* fault;
  };
  const Case cases[] = {
      {"a flipped byte in the package", good, flipped, "does not match its signature"},
      {"a flipped byte in a legacy-signed package", legacy, flipped, "does not match its signature"},
      {"a truncated package", good, package_.substr(0, package_.size() - 1), "does not match its signature"},
      {"another key", other.sign(package_), package_, "not with the update key"},
      {"our key id on another key's signature",
       edit_line(other.sign(package_), 1,
                 [&](std::string l) {
                   // Writes our id over the other key's, just after the two-byte mark. The id
                   // comparison then passes, and the signature itself has to fail.
                   return edit_decoded(l, [&](std::string& raw) {
                     std::copy(key.key_id.begin(), key.key_id.end(), raw.begin() + 2);
                   });
                 }),
       package_, "does not match its signature"},
      {"an edited trusted comment", edit_line(good, 2, [](std::string l) { return l + "x"; }), package_,
       "trusted comment does not match"},
      {"a flipped byte in the global signature",
       edit_line(good, 3,
                 [](std::string l) { return edit_decoded(l, [](std::string& raw) { raw[10] ^= 0x40; }); }),
       package_, "trusted comment does not match"},
      {"the prehashed mark changed to legacy",
       edit_line(good, 1,
                 [](std::string l) { return edit_decoded(l, [](std::string& raw) { raw[1] = 'd'; }); }),
       package_, "does not match its signature"},
      {"an unknown algorithm",
       edit_line(good, 1,
                 [](std::string l) { return edit_decoded(l, [](std::string& raw) { raw[0] = 'X'; }); }),
       package_, "unsupported algorithm"},
      {"a truncated signature", good.substr(0, good.size() / 2), package_, "invalid signature"},
      {"a signature line cut short", edit_line(good, 1, [](std::string l) { return l.substr(0, 40); }),
       package_, "invalid signature"},
      {"no signature", "", package_, "invalid signature"},
  };
  for (const auto& c : cases) {
    auto r = verify_minisign(key, c.signature, c.data);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_NE(r.error().find(c.fault), std::string::npos) << c.name << ": " << r.error();
  }
}

TEST_F(Minisign, public_keys_parse_in_the_file_and_the_line_form_and_refuse_junk) {
  // The file form has a comment line before the key. Cutting the text after its first newline
  // leaves the line form, which must give the same key.
  const auto from_file = public_key();
  auto from_line =
      MinisignPublicKey::parse(key_.public_key_file().substr(key_.public_key_file().find('\n') + 1));
  ASSERT_TRUE(from_line.has_value());
  EXPECT_EQ(from_line->key, from_file.key);
  EXPECT_NE(key_.public_key_file().find(key_id_hex(from_file.key_id)), std::string::npos)
      << "the key id reads as minisign prints it";
  for (const char* bad : {"", "bm90IGEga2V5", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKUldRPQo="}) {
    EXPECT_FALSE(MinisignPublicKey::parse_base64(bad).has_value()) << bad;
  }
}

// The tool prints the id as a number: a key whose top byte is below 0x10 (one in sixteen of the
// keys it makes) shows fewer than 16 digits, and the id must read the same in our messages.
TEST_F(Minisign, key_ids_read_as_the_tool_prints_them_also_with_leading_zeros) {
  using Id = std::array<std::uint8_t, 8>;
  // The bytes form a little-endian number, printed from the last byte to the first without leading
  // zeros. A last byte of 0xA3 gives 16 digits starting with A3, while 0x03 gives 15 starting with
  // 3.
  const std::pair<Id, const char*> cases[] = {
      {{0x59, 0x0A, 0x0A, 0xF4, 0xFE, 0xC2, 0xCB, 0xA3}, "A3CBC2FEF40A0A59"},
      {{0x59, 0x0A, 0x0A, 0xF4, 0xFE, 0xC2, 0xCB, 0x03}, "3CBC2FEF40A0A59"},
      {{0x59, 0x0A, 0x0A, 0xF4, 0xFE, 0xC2, 0x00, 0x00}, "C2FEF40A0A59"},
      {{0x01, 0, 0, 0, 0, 0, 0, 0}, "1"},
      {{0, 0, 0, 0, 0, 0, 0, 0}, "0"},
  };
  for (const auto& [id, text] : cases) EXPECT_EQ(key_id_hex(id), text);
}

}  // namespace
}  // namespace zarn::updater
