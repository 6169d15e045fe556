#include "base/net/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace zarn::net;

namespace {

TEST(Url, parses_the_parts_of_absolute_urls) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    std::optional<std::uint16_t> port;
    std::optional<std::uint16_t> effective_port;
    const char* path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
    const char* origin;
  };
  const Case cases[] = {
      {"https://api.zarn.ai/v1/jobs?limit=5#top", "https", "api.zarn.ai", std::nullopt, 443, "/v1/jobs",
       "limit=5", "top", "https://api.zarn.ai"},
      {"HTTP://Example.COM:8080", "http", "example.com", 8080, 8080, "/", std::nullopt, std::nullopt,
       "http://example.com:8080"},
      {"https://key@o1.ingest.example:443/42", "https", "o1.ingest.example", 443, 443, "/42", std::nullopt,
       std::nullopt, "https://o1.ingest.example"},
      {"http://[::1]:9000/x", "http", "[::1]", 9000, 9000, "/x", std::nullopt, std::nullopt,
       "http://[::1]:9000"},
      {"zarn-app://localhost/index.html", "zarn-app", "localhost", std::nullopt, std::nullopt, "/index.html",
       std::nullopt, std::nullopt, "zarn-app://localhost"},
      {"wss://stt.example/ws?", "wss", "stt.example", std::nullopt, 443, "/ws", "", std::nullopt,
       "wss://stt.example"},
      {"https://h/a/./b/../c", "https", "h", std::nullopt, 443, "/a/c", std::nullopt, std::nullopt,
       "https://h"},
      {"file:///tmp/x", "file", "", std::nullopt, std::nullopt, "/tmp/x", std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = Url::parse(c.text);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->scheme(), c.scheme);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->port(), c.port);
    EXPECT_EQ(url->effective_port(), c.effective_port);
    EXPECT_EQ(url->path(), c.path);
    EXPECT_EQ(url->query(), c.query);
    EXPECT_EQ(url->fragment(), c.fragment);
    EXPECT_EQ(url->origin(), c.origin);
  }
}

TEST(Url, refuses_what_is_not_an_absolute_url_without_echoing_it) {
  const char* refused[] = {
      "",
      "no scheme here",
      "/relative/path",
      "https://host:99999/",
      "https://ho st/",
      "https://host/\x01path",
      "ht tp://host/",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    auto url = Url::parse(text);
    ASSERT_FALSE(url);
    EXPECT_TRUE(url.error().starts_with("Invalid URL: ")) << url.error();
  }
  auto secret = Url::parse("https://host:99999/?token=SECRET");
  ASSERT_FALSE(secret);
  EXPECT_EQ(secret.error().find("SECRET"), std::string::npos) << secret.error();
  EXPECT_FALSE(Url::parse(std::string("https://a\0.evil/", 16)));
}

TEST(Url, user_parts_are_read_decoded_and_never_part_of_the_origin) {
  auto url = Url::parse("https://public%20key:p%40ss@host.example/1").value();
  EXPECT_EQ(url.user(), "public key");
  EXPECT_EQ(url.password(), "p@ss");
  EXPECT_EQ(url.origin(), "https://host.example");
  EXPECT_EQ(Url::parse("https://host/").value().user(), "");
}

TEST(Url, query_values_are_encoded_so_any_text_round_trips) {
  auto url = Url::parse("https://id.example/authorize").value();
  const QueryItems items = {
      {"redirect_uri", "zarn://auth/callback?x=1&y=2"},
      {"state", "a b+c/d=e"},
      {"code_challenge", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"},
      {"scope", "openid profile"},
      {"name", "Caf\xC3\xA9 #1"},
      {"empty", ""},
  };
  ASSERT_TRUE(url.set_query(items));
  EXPECT_EQ(
      url.query(),
      "redirect_uri=zarn%3A%2F%2Fauth%2Fcallback%3Fx%3D1%26y%3D2&state=a%20b%2Bc%2Fd%3De&code_challenge="
      "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&scope=openid%20profile&name=Caf%C3%A9%20%231&empty=");
  EXPECT_EQ(url.query_items(), items);
  ASSERT_TRUE(url.append_query("k&=", "v&="));
  // Escapes already in a URL are kept as written: a signed value must not change.
  auto signed_url = Url::parse("https://bucket.example/o?X-Sig=AB%2Bc%2F#frag").value();
  ASSERT_TRUE(signed_url.append_query("part", "1"));
  EXPECT_EQ(signed_url.to_string(), "https://bucket.example/o?X-Sig=AB%2Bc%2F&part=1#frag");
  EXPECT_EQ(url.query_value("k&="), "v&=");
  EXPECT_EQ(url.query_value("state"), "a b+c/d=e");
  EXPECT_EQ(url.query_value("absent"), std::nullopt);
  // Re-read from text, the same pairs come back.
  EXPECT_EQ(Url::parse(url.to_string()).value().query_items(), url.query_items());

  url.clear_query();
  EXPECT_EQ(url.query(), std::nullopt);
  ASSERT_TRUE(url.append_query("only", "one"));
  EXPECT_EQ(url.to_string(), "https://id.example/authorize?only=one");
}

TEST(Url, reading_a_query_follows_the_form_rules) {
  EXPECT_EQ(decode_query("a=1&b=two+words&c&d=%2B&&e=%zz"),
            (QueryItems{{"a", "1"}, {"b", "two words"}, {"c", ""}, {"d", "+"}, {"e", "%zz"}}));
  EXPECT_EQ(decode_component("a%2fb+c").value(), "a/b+c");
  EXPECT_EQ(decode_component("a+c", Plus::Space).value(), "a c");
  for (const char* bad : {"%", "%4", "%G0", "abc%"}) EXPECT_FALSE(decode_component(bad)) << bad;
  EXPECT_EQ(encode_component("AZaz09-._~ /?"), "AZaz09-._~%20%2F%3F");
}

TEST(Url, compares_normalised_urls_and_origins) {
  auto a = Url::parse("HTTPS://Api.Example:443/v1").value();
  auto b = Url::parse("https://api.example/v1").value();
  auto c = Url::parse("https://api.example:8443/v1").value();
  auto d = Url::parse("http://api.example/v1").value();
  EXPECT_TRUE(same_origin(a, b));
  EXPECT_FALSE(same_origin(b, c));
  EXPECT_FALSE(same_origin(b, d));
  EXPECT_EQ(Url::parse("https://api.example/v1").value(), b);
  EXPECT_FALSE(b == c);
  // Copies are independent.
  Url copy = b;
  ASSERT_TRUE(copy.set_path("/v2"));
  EXPECT_EQ(copy.path(), "/v2");
  EXPECT_EQ(b.path(), "/v1");
  EXPECT_EQ(copy.decoded_path().value(), "/v2");
  ASSERT_TRUE(copy.set_path("/a%20b"));
  EXPECT_EQ(copy.decoded_path().value(), "/a b");
}

}  // namespace
