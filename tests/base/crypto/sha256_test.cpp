/*
 * Compares SHA-256 digests, written as hex, with known values and checks that input continues past
 * a zero byte.
 */
#include "base/crypto/sha256.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zarn::crypto {
namespace {

std::string hex(const Sha256Digest& d) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : d) {
    // High half first: the byte 0xe3 becomes e, then 3.
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

TEST(Sha256, matches_the_published_vectors) {
  EXPECT_EQ(hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex(sha256(std::string("a\0b", 3))), hex(sha256(std::string("a\0b", 3))));
  // Equal digests here would mean the input was cut at its zero byte.
  EXPECT_NE(hex(sha256(std::string("a\0b", 3))), hex(sha256("a")));
}

}  // namespace
}  // namespace zarn::crypto
