#include "error_reports/dsn.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zarn::error_reports {
namespace {

struct Good {
  std::string text;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string project;
  std::string envelope_url;
};

void PrintTo(const Good& c, std::ostream* os) { *os << c.text; }

class ValidDsn : public ::testing::TestWithParam<Good> {};

TEST_P(ValidDsn, yields_its_parts_and_the_envelope_address) {
  auto dsn = parse_dsn(GetParam().text);
  ASSERT_TRUE(dsn) << dsn.error();
  EXPECT_EQ(dsn->public_key, "abc123");
  EXPECT_EQ(dsn->host, GetParam().host);
  EXPECT_EQ(dsn->port, GetParam().port);
  EXPECT_EQ(dsn->project_id, GetParam().project);
  EXPECT_EQ(dsn->envelope_url(), GetParam().envelope_url);
}

INSTANTIATE_TEST_SUITE_P(All, ValidDsn,
                         ::testing::Values(Good{"https://abc123@o1.ingest.example.io/456",
                                                "o1.ingest.example.io", std::nullopt, "456",
                                                "https://o1.ingest.example.io/api/456/envelope/"},
                                           Good{"https://abc123@127.0.0.1:8443/7", "127.0.0.1", 8443, "7",
                                                "https://127.0.0.1:8443/api/7/envelope/"},
                                           Good{"https://abc123@[::1]:9000/12/", "[::1]", 9000, "12",
                                                "https://[::1]:9000/api/12/envelope/"},
                                           Good{"http://abc123@reports.local/1", "reports.local",
                                                std::nullopt, "1", "http://reports.local/api/1/envelope/"}));

class MalformedDsn : public ::testing::TestWithParam<std::string> {};

TEST_P(MalformedDsn, is_refused_without_echoing_the_key) {
  auto dsn = parse_dsn(GetParam());
  ASSERT_FALSE(dsn) << GetParam();
  EXPECT_THAT(dsn.error(), ::testing::StartsWith("invalid error-report address: "));
  EXPECT_THAT(dsn.error(), ::testing::Not(::testing::HasSubstr("s3cr")));
}

INSTANTIATE_TEST_SUITE_P(All, MalformedDsn,
                         ::testing::Values("", "s3cr@host/1", "ftp://s3cr@host/1", "https://host/1",
                                           "https://@host/1", "https://s3cr@/1", "https://s3cr@host",
                                           "https://s3cr@host/", "https://s3cr@host/abc",
                                           "https://s3cr@host/1/2", "https://s3cr@host:0/1",
                                           "https://s3cr@host:99999/1", "https://s3cr@host:x/1",
                                           "https://s3cr:old@host/1", "https://s3cr@ho st/1",
                                           "https://s3cr@host/1?x=y", "https://s3cr@[::1/1"));

}  // namespace
}  // namespace zarn::error_reports
