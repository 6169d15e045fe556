/*
 * Checks that JSON text and parsed payloads turn into C++ values or into exact error messages. Two
 * parallel sets of records, one read by hand-written functions and one by field tables, go through
 * the same inputs. A case names an input, a function that reads it and writes the result back as
 * compact JSON, and the one string that must come out, be it JSON or an error. Record cases run
 * both readers and fail when the answers differ; scalar cases run one. Errors from text carry a
 * line and column, errors from payloads don't.
 */
#include "base/json/read.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json/record.hpp"
#include "base/json/write.hpp"

namespace fixture {

namespace json = zarn::json;

enum class Style { Full, Light };

// The unnamed tag parameter selects the overload, which the return type alone can't do, and its
// template argument makes argument-dependent lookup search this namespace.
json::Result<Style> read_json(const json::Value& v, json::Tag<Style>) {
  static constexpr std::array table{std::pair{std::string_view("full"), Style::Full},
                                    std::pair{std::string_view("light"), Style::Light}};
  return json::read_enum(v, table);
}

// Whatever isn't Full is written as "light", so a third style needs a branch here, a row in the
// table above and the same change in the described enum.
json::Value write_json(const Style& s) { return json::Value(s == Style::Full ? "full" : "light"); }

// Shaped like the meeting configuration: a first position with a default, two nullable
// positions the array form cannot omit, then defaults.
struct Rec {
  std::optional<std::string> owner;
  std::optional<std::string> device;
  std::optional<std::string> language;
  // A missing "flag" ends up with this value because the reader leaves the member alone. A null
  // that is present is still refused, as not being a boolean.
  bool flag = true;
  std::vector<std::string> hints;
  std::optional<Style> style;
};

// The order of the field calls is also the array form: `[null,null,"en"]` puts "en" into the third
// field, language. Missing::Default decides what a short array may omit. For `[]`, owner at index
// 0 falls back to its default but device at index 1 can't, so the error is "invalid length 1". In
// the object form device and language may be absent and come out null, because they are optionals.
json::Result<Rec> read_json(const json::Value& v, json::Tag<Rec>) {
  Rec r;
  auto ok = json::StructReader("Rec")
                .field("owner", r.owner, json::Missing::Default)
                .field("device", r.device)
                .field("language", r.language)
                .field("flag", r.flag, json::Missing::Default)
                .field("hints", r.hints, json::Missing::Default)
                .field("style", r.style, json::Missing::Default)
                .read(v);
  if (!ok) return std::unexpected(ok.error());
  return r;
}

// Members are pushed unconditionally, empty optionals as null, and in the order of the described
// table, since the two written texts are compared character by character.
json::Value write_json(const Rec& r) {
  json::Value o = json::Value::object();
  o.push("owner", json::to_value(r.owner));
  o.push("device", json::to_value(r.device));
  o.push("language", json::to_value(r.language));
  o.push("flag", r.flag);
  o.push("hints", json::to_value(r.hints));
  o.push("style", json::to_value(r.style));
  return o;
}

// Shaped like a transcript segment: required members, an alias, a reader of its own.
struct Seg {
  std::int32_t id = 0;
  double start = 0;
  std::string text;
  double avg = 0;
};

// Only an unsigned number above 0x7fffffff gets the custom message: 2147483648 is refused here,
// while 2147483647, negative numbers, strings and null go on to the ordinary i32 reader and get
// its answers. The described Seg uses this same function, so a change here moves both readers at
// once.
json::Result<std::int32_t> id_reader(const json::Value& v) {
  if (v.is_number() && v.number_kind() == json::Value::NumberKind::Unsigned && v.as_u64() > 0x7fffffff) {
    return std::unexpected(json::custom("integer out of i32 range"));
  }
  return json::read_value<std::int32_t>(v);
}

// The alias belongs to the field named just before it, so the place of that call matters. Both
// spellings fill one slot: avgLogprob followed by avg_logprob is a duplicate, reported under the
// main name, which is also the one written back.
json::Result<Seg> read_json(const json::Value& v, json::Tag<Seg>) {
  Seg s;
  auto ok = json::StructReader("Seg")
                .field_with("id", s.id, id_reader)
                .field("start", s.start)
                .field("text", s.text)
                .field("avgLogprob", s.avg, json::Missing::Default)
                .alias("avg_logprob")
                .read(v);
  if (!ok) return std::unexpected(ok.error());
  return s;
}

json::Value write_json(const Seg& s) {
  json::Value o = json::Value::object();
  o.push("id", s.id);
  o.push("start", s.start);
  o.push("text", s.text);
  o.push("avgLogprob", s.avg);
  return o;
}

}  // namespace fixture

// The same records described by field tables: every case of the record table below is read with
// both and must give the same value or the same error.
namespace described {

namespace json = zarn::json;

enum class Style { Full, Light };

constexpr auto describe(json::Tag<Style>) {
  return json::enumeration<Style>("Style", {{"full", Style::Full}, {"light", Style::Light}});
}

// The initializers must stay equal to those of fixture::Rec: a missing member keeps them, and a
// different value would show up as "readers disagree".
struct Rec {
  std::optional<std::string> owner;
  std::optional<std::string> device;
  std::optional<std::string> language;
  bool flag = true;
  std::vector<std::string> hints;
  std::optional<Style> style;
};

// or_default matches Missing::Default in the hand-written chain, field by field, and the order
// here sets both the array positions and the written order.
constexpr auto describe(json::Tag<Rec>) {
  return json::record<Rec>(
      "Rec", json::field("owner", &Rec::owner).or_default(), json::field("device", &Rec::device),
      json::field("language", &Rec::language), json::field("flag", &Rec::flag).or_default(),
      json::field("hints", &Rec::hints).or_default(), json::field("style", &Rec::style).or_default());
}

struct Seg {
  std::int32_t id = 0;
  double start = 0;
  std::string text;
  double avg = 0;
};

// read_with replaces the reader of id alone and leaves the member required. Missing members are
// reported in table order: `{"text":"x"}` names `id`, and once id is given the error names
// `start`.
constexpr auto describe(json::Tag<Seg>) {
  return json::record<Seg>("Seg", json::field("id", &Seg::id).read_with(fixture::id_reader),
                           json::field("start", &Seg::start), json::field("text", &Seg::text),
                           json::field("avgLogprob", &Seg::avg).or_default().alias("avg_logprob"));
}

}  // namespace described

namespace zarn::json {
namespace {

// The compact form of what was read, or the error text.
template <class T>
std::string from_text(std::string_view text) {
  // Text left over after a good value is an error too, so `{"language":"en"} x` gives "trailing
  // characters" and not the record.
  auto r = read_text<T>(text);
  return r ? write_text(*r) : r.error().to_string();
}

template <class T>
std::string from_payload(std::string_view text) {
  // A repeated key keeps its last value in this form: `{"language":"a","language":"b"}` reads as
  // "b" here, while from_text refuses it.
  auto v = parse_payload(text);
  // The "parse: " prefix sets input that isn't JSON apart from JSON of the wrong shape; returning
  // here also guards the dereference below.
  if (!v) return "parse: " + v.error().to_string();
  auto r = read_value<T>(*v);
  return r ? write_text(*r) : r.error().to_string();
}

// Reads with the hand-written reader and the described one; their answers must agree.
template <std::string (*Hand)(std::string_view), std::string (*Described)(std::string_view)>
std::string both(std::string_view text) {
  // Both readers are template arguments, not function arguments, so an instance of `both` is
  // itself a plain function of one string_view and fits ReadCase::read.
  const std::string hand = Hand(text);
  const std::string table = Described(text);
  // On a mismatch the text holds both answers and so can't equal an expected one; the failed
  // comparison then shows which reader gave what.
  return hand == table ? hand : "readers disagree: " + hand + " | " + table;
}

// The read pointer fixes both the target type and the entry form, so cases of unrelated types can
// share one table.
struct ReadCase {
  const char* text;
  std::string (*read)(std::string_view);
  const char* expected;
};

class ReadTable : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadTable, reads_the_value_or_gives_the_error) {
  const auto& c = GetParam();
  EXPECT_EQ(c.read(c.text), c.expected) << "input: " << c.text;
}

// What a default-constructed Rec writes: six members in table order, without spaces. A change to
// an initializer or to the member order has to be repeated here.
constexpr auto kDefaults =
    R"({"owner":null,"device":null,"language":null,"flag":true,"hints":[],"style":null})";

// Columns count from 1. In `{"flag":null}` the null fills columns 9 to 12, so 12 is reported; a
// repeated key is reported at its closing quote, a missing member or short array at the closing
// bracket. In `{"flag":0} x` the value error comes before the trailing text is looked at. An error
// from id_reader sits at 16, the last digit, when a comma follows the number, and at 27, the
// closing brace, when the number ends the object.
INSTANTIATE_TEST_SUITE_P(
    Records, ReadTable,
    testing::Values(
        ReadCase{"{}", both<from_text<fixture::Rec>, from_text<described::Rec>>, kDefaults},
        ReadCase{R"({"Language":"x","language":"en","other":{"deep":[{"language":1,"x":{}}]},"device":null})",
                 both<from_text<fixture::Rec>, from_text<described::Rec>>,
                 R"({"owner":null,"device":null,"language":"en","flag":true,"hints":[],"style":null})"},
        ReadCase{R"({"flag":null})", both<from_text<fixture::Rec>, from_text<described::Rec>>,
                 "invalid type: null, expected a boolean at line 1 column 12"},
        ReadCase{R"({"flag":"yes"})", both<from_text<fixture::Rec>, from_text<described::Rec>>,
                 "invalid type: string \"yes\", expected a boolean at line 1 column 13"},
        ReadCase{R"({"hints":null})", both<from_text<fixture::Rec>, from_text<described::Rec>>,
                 "invalid type: null, expected a sequence at line 1 column 13"},
        ReadCase{R"({"hints":["a",1]})", both<from_text<fixture::Rec>, from_text<described::Rec>>,
                 "invalid type: integer `1`, expected a string at line 1 column 15"},
        ReadCase{R"({"language":"a","language":"b"})",
                 both<from_text<fixture::Rec>, from_text<described::Rec>>,
                 "duplicate field `language` at line 1 column 26"},
        ReadCase{R"({"style":"bold"})", both<from_text<fixture::Rec>, from_text<described::Rec>>,
                 "unknown variant `bold`, expected `full` or `light` at line 1 column 15"},
        ReadCase{R"({"style":3})", both<from_text<fixture::Rec>, from_text<described::Rec>>,
                 "expected value at line 1 column 10"},
        ReadCase{R"({"style":{"light":null}})", both<from_text<fixture::Rec>, from_text<described::Rec>>,
                 R"({"owner":null,"device":null,"language":null,"flag":true,"hints":[],"style":"light"})"},
        ReadCase{R"({"style":{"light":1}})", both<from_text<fixture::Rec>, from_text<described::Rec>>,
                 "invalid type: integer `1`, expected unit at line 1 column 19"},
        ReadCase{R"({"style":{"bold":null}})", both<from_text<fixture::Rec>, from_text<described::Rec>>,
                 "unknown variant `bold`, expected `full` or `light` at line 1 column 16"},
        ReadCase{"[]", both<from_text<fixture::Rec>, from_text<described::Rec>>,
                 "invalid length 1, expected struct Rec with 6 elements at line 1 column 2"},
        ReadCase{"[null]", both<from_text<fixture::Rec>, from_text<described::Rec>>,
                 "invalid length 1, expected struct Rec with 6 elements at line 1 column 6"},
        ReadCase{"[null,null]", both<from_text<fixture::Rec>, from_text<described::Rec>>,
                 "invalid length 2, expected struct Rec with 6 elements at line 1 column 11"},
        ReadCase{R"([null,null,"en"])", both<from_text<fixture::Rec>, from_text<described::Rec>>,
                 R"({"owner":null,"device":null,"language":"en","flag":true,"hints":[],"style":null})"},
        ReadCase{R"(["o","d","en",false,["h"],"light"])",
                 both<from_text<fixture::Rec>, from_text<described::Rec>>,
                 R"({"owner":"o","device":"d","language":"en","flag":false,"hints":["h"],"style":"light"})"},
        ReadCase{R"([null,null,"en",false,["h"],"light",7])",
                 both<from_text<fixture::Rec>, from_text<described::Rec>>,
                 "trailing characters at line 1 column 37"},
        ReadCase{"5", both<from_text<fixture::Rec>, from_text<described::Rec>>,
                 "invalid type: integer `5`, expected struct Rec at line 1 column 1"},
        ReadCase{"\"x\"", both<from_text<fixture::Rec>, from_text<described::Rec>>,
                 "invalid type: string \"x\", expected struct Rec at line 1 column 3"},
        ReadCase{R"({"language":"en"} x)", both<from_text<fixture::Rec>, from_text<described::Rec>>,
                 "trailing characters at line 1 column 19"},
        ReadCase{R"({"flag":0} x)", both<from_text<fixture::Rec>, from_text<described::Rec>>,
                 "invalid type: integer `0`, expected a boolean at line 1 column 9"},
        ReadCase{"{\n  \"flag\": 1\n}", both<from_text<fixture::Rec>, from_text<described::Rec>>,
                 "invalid type: integer `1`, expected a boolean at line 2 column 11"},
        // The value form: a payload holds each key once and has no positions.
        ReadCase{R"({"language":"a","language":"b"})",
                 both<from_payload<fixture::Rec>, from_payload<described::Rec>>,
                 R"({"owner":null,"device":null,"language":"b","flag":true,"hints":[],"style":null})"},
        ReadCase{R"({"flag":null})", both<from_payload<fixture::Rec>, from_payload<described::Rec>>,
                 "invalid type: null, expected a boolean"},
        ReadCase{"[]", both<from_payload<fixture::Rec>, from_payload<described::Rec>>,
                 "invalid length 1, expected struct Rec with 6 elements"},
        ReadCase{R"([null,null,"en",false,["h"],"light",7])",
                 both<from_payload<fixture::Rec>, from_payload<described::Rec>>,
                 "invalid length 7, expected fewer elements in array"},
        ReadCase{R"({"style":3})", both<from_payload<fixture::Rec>, from_payload<described::Rec>>,
                 "invalid type: integer `3`, expected string or map"},
        ReadCase{R"({"style":"bold"})", both<from_payload<fixture::Rec>, from_payload<described::Rec>>,
                 "unknown variant `bold`, expected `full` or `light`"},
        // Required members, aliases, and errors of a field's own reader placed after the member.
        ReadCase{R"({"text":"x"})", both<from_text<fixture::Seg>, from_text<described::Seg>>,
                 "missing field `id` at line 1 column 12"},
        ReadCase{R"({"text":"x","id":1})", both<from_text<fixture::Seg>, from_text<described::Seg>>,
                 "missing field `start` at line 1 column 19"},
        ReadCase{R"({"id":1,"start":0.5,"text":"x","avg_logprob":-0.25})",
                 both<from_text<fixture::Seg>, from_text<described::Seg>>,
                 R"({"id":1,"start":0.5,"text":"x","avgLogprob":-0.25})"},
        ReadCase{R"({"id":1,"start":0.5,"text":"x","avgLogprob":1,"avg_logprob":2})",
                 both<from_text<fixture::Seg>, from_text<described::Seg>>,
                 "duplicate field `avgLogprob` at line 1 column 59"},
        ReadCase{R"({"id":2147483648,"start":0})", both<from_text<fixture::Seg>, from_text<described::Seg>>,
                 "integer out of i32 range at line 1 column 16"},
        ReadCase{R"({"start":0,"id":2147483648})", both<from_text<fixture::Seg>, from_text<described::Seg>>,
                 "integer out of i32 range at line 1 column 27"},
        ReadCase{R"({"id":2147483648,"start":0})",
                 both<from_payload<fixture::Seg>, from_payload<described::Seg>>, "integer out of i32 range"},
        ReadCase{R"({"text":"x"})", both<from_payload<fixture::Seg>, from_payload<described::Seg>>,
                 "missing field `id`"}));

// "invalid value" means an integer out of range, such as 256 for u8, whose top is 255; "invalid
// type" means another kind, such as 1.0 for u64. A container of the wrong type is reported before
// its opening bracket, hence column 0 for `{}`. Columns count characters as written, not decoded:
// the string with three escapes ends at 13. A map, unlike a record, accepts a repeated key and
// keeps the last value, "3" for `a`.
INSTANTIATE_TEST_SUITE_P(
    Scalars, ReadTable,
    testing::Values(
        ReadCase{"255", from_text<std::uint8_t>, "255"},
        ReadCase{"256", from_text<std::uint8_t>,
                 "invalid value: integer `256`, expected u8 at line 1 column 3"},
        ReadCase{"-129", from_text<std::int8_t>,
                 "invalid value: integer `-129`, expected i8 at line 1 column 4"},
        ReadCase{"-1", from_text<std::uint64_t>,
                 "invalid value: integer `-1`, expected u64 at line 1 column 2"},
        ReadCase{"18446744073709551615", from_text<std::uint64_t>, "18446744073709551615"},
        ReadCase{"1.0", from_text<std::uint64_t>,
                 "invalid type: floating point `1.0`, expected u64 at line 1 column 3"},
        ReadCase{"4294967296", from_text<std::uint32_t>,
                 "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
        ReadCase{"-2147483648", from_text<std::int32_t>, "-2147483648"},
        ReadCase{"9223372036854775808", from_text<std::int64_t>,
                 "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
        ReadCase{"\"3\"", from_text<std::int32_t>,
                 "invalid type: string \"3\", expected i32 at line 1 column 3"},
        ReadCase{"{}", from_text<std::uint32_t>, "invalid type: map, expected u32 at line 1 column 0"},
        ReadCase{"7", from_text<double>, "7.0"}, ReadCase{"-7", from_text<double>, "-7.0"},
        ReadCase{"true", from_text<double>, "invalid type: boolean `true`, expected f64 at line 1 column 4"},
        ReadCase{"null", from_text<std::optional<std::uint64_t>>, "null"},
        ReadCase{"-1", from_payload<std::optional<std::uint64_t>>,
                 "invalid value: integer `-1`, expected u64"},
        ReadCase{"[1]", from_text<std::string>,
                 "invalid type: sequence, expected a string at line 1 column 0"},
        ReadCase{"\"a\\\"\\n\\u0001\"", from_text<bool>,
                 "invalid type: string \"a\\\"\\n\\u{1}\", expected a boolean at line 1 column 13"},
        ReadCase{R"({"a":"1","b":"2","a":"3"})", from_text<std::map<std::string, std::string>>,
                 R"({"a":"3","b":"2"})"},
        ReadCase{R"({"a":1})", from_text<std::map<std::string, std::string>>,
                 "invalid type: integer `1`, expected a string at line 1 column 6"},
        ReadCase{"[]", from_text<std::map<std::string, std::string>>,
                 "invalid type: sequence, expected a map at line 1 column 0"},
        ReadCase{"[1, 5000000000]", from_text<std::vector<std::uint32_t>>,
                 "invalid value: integer `5000000000`, expected u32 at line 1 column 14"},
        ReadCase{R"({"k":[1,{"n":[true]}]})", from_text<Value>, R"({"k":[1,{"n":[true]}]})"}));

// language is valid and comes first in the text, so the failure on flag happens after a good
// member. The result must then hold the error in place of a Rec, not a Rec with only language set.
TEST(Read, a_failed_record_read_leaves_no_partial_record) {
  auto r = read_text<fixture::Rec>(R"({"language":"en","flag":"x"})");
  EXPECT_FALSE(r.has_value());
}

}  // namespace
}  // namespace zarn::json
