#pragma once

// Records and enums described once. A record's field table gives its JSON reader, its writer
// and its type export together, so the three cannot drift apart:
//
//   struct WindowBounds {
//     double x = 0;
//     double y = 0;
//     std::optional<std::string> monitor;
//     bool maximized = false;
//   };
//
//   constexpr auto describe(json::Tag<WindowBounds>) {
//     return json::record<WindowBounds>("WindowBounds",
//         json::field("x", &WindowBounds::x),
//         json::field("y", &WindowBounds::y),
//         json::field("monitor", &WindowBounds::monitor).doc("The monitor's name; none: the primary"),
//         json::field("maximized", &WindowBounds::maximized).or_default())
//         .doc("The main window's place on screen");
//   }
//
//   enum class Style { Full, Light };
//   constexpr auto describe(json::Tag<Style>) {
//     return json::enumeration<Style>("Style", {{"full", Style::Full}, {"light", Style::Light}});
//   }
//
// `describe` is found by argument-dependent lookup, so it sits in the record's own namespace.
// Then json::read_value<WindowBounds>(v), json::read_text<WindowBounds>(text),
// json::to_value(bounds), std::vector<WindowBounds>, std::optional<Style> and records holding
// records all work, and json::export_types<WindowBounds>() describes it for the front end.
//
// Reading follows StructReader's rules (read.hpp) exactly: unknown members skipped, a repeated
// member refused in text form ("duplicate field `x`"), "missing field `x`" for a required one,
// the positional array form unless objects_only(), and the positions of the text form.
// Per field:
//   required (the default)  missing is "missing field `k`"; a std::optional member is none
//   .or_default()           missing keeps the value of a default-constructed record
//   .doc("…")               documentation for the export
//   .alias("k2")            a second key read into the same member
//   .omit_when_none()       the writer leaves out a std::optional member that is none
//                           (otherwise it writes null)
//   .read_with(f)           a reader of its own, Result<M> f(const Value&); then a missing
//                           member is "missing field `k`" even for std::optional (unless
//                           or_default), since the reader alone decides what null means
//   .write_with(f)          a writer of its own, Value f(const M&)
//   .type_name("T")         the type in the export, when it is not derived from M
//   .nullable()             missing or null keeps the default; exported as "option<M>"
//   .when_missing(f)        where the field may be missing, a missing (or null) member takes
//                           f(s), s the struct that holds it, once every member present is read
// Writing keeps the table's order: every member, in declaration order.
//
// A core: settings several records carry alike, as a struct each holds as a member. The core is
// described once, like any record; each carrier takes the core's fields into its own table at
// its own places, with its own rules, and its member's initializer gives its own defaults:
//
//   struct Carrier {
//     std::string id;
//     Style style{.bold = true};
//   };
//   constexpr auto describe(json::Tag<Carrier>) {
//     constexpr auto style = json::core(&Carrier::style);
//     return json::record<Carrier>("Carrier", json::field("id", &Carrier::id),
//                                  style(&Style::bold).nullable(), style(&Style::size).or_default());
//   }
//
// Export types are small expressions: "boolean", "string", "u8" … "u64", "i8" … "i64", "f32",
// "f64", "JsonValue", a described record or enum by name, "list<T>", "map<string, T>" and
// "option<T>" (T or null).

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json/error.hpp"
#include "base/json/read.hpp"
#include "base/json/value.hpp"
#include "base/json/write.hpp"
#include "base/result/result.hpp"

namespace zarn::json {

// ---- field tables ----

enum class OnNone { WriteNull, Omit };
enum class OnNull { Read, Missing };
enum class Positional { Allowed, Refused };

// Where a field's member lies: in the record itself, or in a core the record holds as a member.
template <class T, class C>
struct Within {
  C T::* core = nullptr;
  constexpr C& of(T& t) const { return t.*core; }
  constexpr const C& of(const T& t) const { return t.*core; }
};
template <class T>
struct Within<T, T> {
  constexpr T& of(T& t) const { return t; }
  constexpr const T& of(const T& t) const { return t; }
};

// What a field says of member M of C, whichever record reaches C.
template <class M, class C>
struct FieldRules {
  std::string_view key;
  M C::* member = nullptr;
  Missing missing = Missing::Refuse;
  OnNull on_null = OnNull::Read;
  OnNone on_none = OnNone::WriteNull;
  std::string_view doc_text;
  std::string_view type_text;
  std::array<std::string_view, 2> aliases{};
  std::size_t alias_count = 0;
  Result<M> (*reader)(const Value&) = nullptr;
  Value (*writer)(const M&) = nullptr;
  M (*derive)(const C&) = nullptr;
};

// A field of record T: member M of T itself, or of the core C that T holds.
template <class T, class M, class C = T>
struct Field : FieldRules<M, C> {
  using Record = T;
  using Type = M;
  using Core = C;

  [[no_unique_address]] Within<T, C> within{};

  constexpr M& of(T& t) const { return within.of(t).*(this->member); }
  constexpr const M& of(const T& t) const { return within.of(t).*(this->member); }

  constexpr Field or_default() const {
    Field f = *this;
    f.missing = Missing::Default;
    return f;
  }
  constexpr Field nullable() const {
    Field f = or_default();
    f.on_null = OnNull::Missing;
    return f;
  }
  constexpr Field when_missing(M (*derive)(const C&)) const {
    Field f = *this;
    f.derive = derive;
    return f;
  }
  constexpr Field doc(std::string_view text) const {
    Field f = *this;
    f.doc_text = text;
    return f;
  }
  constexpr Field alias(std::string_view other) const {
    Field f = *this;
    f.aliases[f.alias_count++] = other;
    return f;
  }
  constexpr Field omit_when_none() const {
    Field f = *this;
    f.on_none = OnNone::Omit;
    return f;
  }
  constexpr Field read_with(Result<M> (*read)(const Value&)) const {
    Field f = *this;
    f.reader = read;
    return f;
  }
  constexpr Field write_with(Value (*write)(const M&)) const {
    Field f = *this;
    f.writer = write;
    return f;
  }
  constexpr Field type_name(std::string_view name) const {
    Field f = *this;
    f.type_text = name;
    return f;
  }
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::* member) {
  Field<T, M> f;
  f.key = key;
  f.member = member;
  return f;
}

namespace detail {

// The fields of a table, one base per field. Not std::tuple: its constructors' constraints are
// checked field by field in every unit that includes a table, and the records' headers are in
// most of the tree.
template <std::size_t I, class F>
struct FieldSlot {
  F field;
};

template <class Indexes, class... Fields>
struct FieldList;

template <std::size_t... I, class... Fields>
struct FieldList<std::index_sequence<I...>, Fields...> : FieldSlot<I, Fields>... {
  static constexpr std::size_t size = sizeof...(Fields);

  // f(field...), in the table's order.
  template <class F>
  constexpr decltype(auto) apply(F&& f) const {
    return std::forward<F>(f)(static_cast<const FieldSlot<I, Fields>&>(*this).field...);
  }
};

template <std::size_t I, class F>
constexpr const F& field_at(const FieldSlot<I, F>& slot) {
  return slot.field;
}

}  // namespace detail

template <class T, class... Fields>
struct RecordTable {
  using Record = T;

  std::string_view name;
  detail::FieldList<std::index_sequence_for<Fields...>, Fields...> fields;
  std::string_view doc_text;
  Positional positional = Positional::Allowed;

  constexpr RecordTable doc(std::string_view text) const {
    RecordTable r = *this;
    r.doc_text = text;
    return r;
  }
  // Refuse the positional array form ("invalid type: sequence, expected struct T").
  constexpr RecordTable objects_only() const {
    RecordTable r = *this;
    r.positional = Positional::Refused;
    return r;
  }
};

template <class T, class... Fields>
  requires(std::same_as<typename Fields::Record, T> && ...)
constexpr RecordTable<T, Fields...> record(std::string_view name, Fields... fields) {
  return RecordTable<T, Fields...>{name, {{fields}...}};
}

template <class E, std::size_t N>
struct EnumTable {
  using Enum = E;
  std::string_view name;
  std::array<std::pair<std::string_view, E>, N> values;
  std::string_view doc_text;

  constexpr EnumTable doc(std::string_view text) const {
    EnumTable t = *this;
    t.doc_text = text;
    return t;
  }
};

template <class E, std::size_t N>
  requires std::is_enum_v<E>
constexpr EnumTable<E, N> enumeration(std::string_view name,
                                      const std::pair<std::string_view, E> (&values)[N]) {
  EnumTable<E, N> t{name, {}};
  for (std::size_t i = 0; i < N; ++i) t.values[i] = values[i];
  return t;
}

// ---- what counts as described ----

namespace detail {
template <class X>
struct IsRecordTable : std::false_type {};
template <class T, class... F>
struct IsRecordTable<RecordTable<T, F...>> : std::true_type {};
template <class X>
struct IsEnumTable : std::false_type {};
template <class E, std::size_t N>
struct IsEnumTable<EnumTable<E, N>> : std::true_type {};
}  // namespace detail

template <class T>
concept DescribedRecord = requires {
  { describe(Tag<T>{}) };
} && detail::IsRecordTable<decltype(describe(Tag<T>{}))>::value;

template <class T>
concept DescribedEnum = requires {
  { describe(Tag<T>{}) };
} && detail::IsEnumTable<decltype(describe(Tag<T>{}))>::value;

template <class T>
concept Described = DescribedRecord<T> || DescribedEnum<T>;

// ---- cores ----

namespace detail {
// Reached only for a member the core's table does not describe, which no constant allows.
inline void not_a_described_member_of_the_core() {}
}  // namespace detail

// The fields of core C as record T reaches them through its member `core`: each with C's wire
// name and C's own rules, for T's table to add its own.
template <class T, DescribedRecord C>
struct CoreFields {
  C T::* core = nullptr;

  template <class M>
  constexpr Field<T, M, C> operator()(M C::* member) const {
    constexpr auto table = describe(Tag<C>{});
    Field<T, M, C> out;
    bool found = false;
    table.fields.apply([&](const auto&... f) {
      auto take = [&](const auto& one) {
        if constexpr (std::same_as<typename std::remove_cvref_t<decltype(one)>::Type, M>) {
          if (one.member == member) {
            static_cast<FieldRules<M, C>&>(out) = one;
            found = true;
          }
        }
      };
      (take(f), ...);
    });
    if (!found) detail::not_a_described_member_of_the_core();
    out.within = Within<T, C>{core};
    return out;
  }
};

template <class T, DescribedRecord C>
constexpr CoreFields<T, C> core(C T::* member) {
  return CoreFields<T, C>{member};
}

// ---- enums ----

template <DescribedEnum E>
constexpr std::string_view enum_name(E e) {
  for (const auto& [name, value] : describe(Tag<E>{}).values)
    if (value == e) return name;
  return {};
}

template <DescribedEnum E>
constexpr std::optional<E> enum_from_name(std::string_view name) {
  for (const auto& [n, value] : describe(Tag<E>{}).values)
    if (n == name) return value;
  return std::nullopt;
}

template <class E>
  requires DescribedEnum<E> && (!HasAdlReader<E>)
struct Reader<E> {
  static Result<E> read(const Value& v) { return read_enum(v, describe(Tag<E>{}).values); }
};

template <class E>
  requires DescribedEnum<E> && (!HasAdlWriter<E>)
struct Writer<E> {
  static Value write(E e) { return Value(enum_name(e)); }
};

// ---- records ----

namespace detail {

template <class M>
struct IsOptional : std::false_type {};
template <class M>
struct IsOptional<std::optional<M>> : std::true_type {};

template <class F>
constexpr FieldRule rule_of(const F& f) {
  return FieldRule{f.key,
                   std::span<const std::string_view>(f.aliases.data(), f.alias_count),
                   f.missing,
                   IsOptional<typename F::Type>::value && f.reader == nullptr,
                   f.on_null == OnNull::Missing,
                   f.derive != nullptr && f.missing == Missing::Default};
}

template <class Table, std::size_t... I>
constexpr auto rules_of(const Table& t, std::index_sequence<I...>) {
  return std::array<FieldRule, sizeof...(I)>{rule_of(field_at<I>(t.fields))...};
}

template <class F>
Result<void> read_field(const F& f, typename F::Record& out, const Value& v) {
  using M = typename F::Type;
  f.of(out) = TRY(f.reader ? f.reader(v) : Reader<M>::read(v));
  return {};
}

template <class Table, class T, std::size_t... I>
Result<void> read_field_at(const Table& t, T& out, std::size_t index, const Value& v,
                           std::index_sequence<I...>) {
  Result<void> r;
  (void)((index == I ? (r = read_field(field_at<I>(t.fields), out, v), true) : false) || ...);
  return r;
}

template <class Table, class T, std::size_t... I>
void fill_missing_at(const Table& t, T& out, std::size_t index, std::index_sequence<I...>) {
  auto fill = [&](const auto& f) {
    if (f.derive) {
      f.of(out) = f.derive(f.within.of(out));
    } else if constexpr (IsOptional<typename std::remove_cvref_t<decltype(f)>::Type>::value) {
      f.of(out) = std::nullopt;
    }
  };
  (void)((index == I ? (fill(field_at<I>(t.fields)), true) : false) || ...);
}

template <class F>
void write_field(const F& f, const typename F::Record& in, Value& out) {
  using M = typename F::Type;
  const M& m = f.of(in);
  if constexpr (IsOptional<M>::value) {
    if (!m && f.on_none == OnNone::Omit) return;
  }
  out.push(std::string(f.key), f.writer ? f.writer(m) : to_value(m));
}

}  // namespace detail

template <class T>
  requires DescribedRecord<T> && (!HasAdlReader<T>)
struct Reader<T> {
  static Result<T> read(const Value& v) {
    static constexpr auto table = describe(Tag<T>{});
    using Indexes = std::make_index_sequence<table.fields.size>;
    static constexpr auto rules = detail::rules_of(table, Indexes{});
    T out{};
    struct Sink final : detail::FieldSink {
      T& out;
      explicit Sink(T& o) : out(o) {}
      Result<void> read(std::size_t field, const Value& value) override {
        return detail::read_field_at(table, out, field, value, Indexes{});
      }
      void fill_missing(std::size_t field) override { detail::fill_missing_at(table, out, field, Indexes{}); }
    } sink(out);
    TRY(detail::read_record(v, table.name, table.positional == Positional::Allowed, rules, sink));
    return out;
  }
};

template <class T>
  requires DescribedRecord<T> && (!HasAdlWriter<T>)
struct Writer<T> {
  static Value write(const T& in) {
    static constexpr auto table = describe(Tag<T>{});
    Value out = Value::object();
    out.as_object().reserve(table.fields.size);
    table.fields.apply([&](const auto&... f) { (detail::write_field(f, in, out), ...); });
    return out;
  }
};

// ---- the type export ----

struct MemberExport {
  std::string name;       // the wire name
  std::string type;       // a type expression
  bool optional = false;  // the member may be missing (std::optional, or read with its default)
  std::string doc;
  friend bool operator==(const MemberExport&, const MemberExport&) = default;
};

struct TypeExport {
  std::string name;
  std::string doc;
  std::vector<MemberExport> members;  // records
  std::vector<std::string> variants;  // enums
  bool is_enum = false;
  friend bool operator==(const TypeExport&, const TypeExport&) = default;
};

// {"name","kind":"record","doc","members":[{"name","type","optional","doc"}]} or
// {"name","kind":"enum","doc","variants":[…]}; an empty doc is null.
Value write_json(const TypeExport& type);

template <class M>
std::string type_expression();

namespace detail {

template <class M>
struct TypeOf {
  static std::string name() {
    if constexpr (Described<M>) {
      return std::string(describe(Tag<M>{}).name);
    } else if constexpr (std::same_as<M, bool>) {
      return "boolean";
    } else if constexpr (std::same_as<M, std::string>) {
      return "string";
    } else if constexpr (std::same_as<M, double>) {
      return "f64";
    } else if constexpr (std::same_as<M, float>) {
      return "f32";
    } else if constexpr (std::same_as<M, Value>) {
      return "JsonValue";
    } else if constexpr (std::integral<M>) {
      return std::string(std::is_signed_v<M> ? "i" : "u") + std::to_string(sizeof(M) * 8);
    } else {
      static_assert(sizeof(M) == 0, "give this field a type_name(...) for the export");
    }
  }
};
template <class M>
struct TypeOf<std::optional<M>> {
  static std::string name() { return "option<" + type_expression<M>() + ">"; }
};
template <class M>
struct TypeOf<std::vector<M>> {
  static std::string name() { return "list<" + type_expression<M>() + ">"; }
};
template <class M>
struct TypeOf<std::map<std::string, M>> {
  static std::string name() { return "map<string, " + type_expression<M>() + ">"; }
};

// The described types a member type names, innermost first.
template <class M>
struct Nested {
  template <class Visit>
  static void each(Visit&& visit) {
    if constexpr (Described<M>) visit(Tag<M>{});
  }
};
template <class M>
struct Nested<std::optional<M>> : Nested<M> {};
template <class M>
struct Nested<std::vector<M>> : Nested<M> {};
template <class M>
struct Nested<std::map<std::string, M>> : Nested<M> {};

template <class T>
void collect(std::vector<TypeExport>& out);

}  // namespace detail

template <class M>
std::string type_expression() {
  return detail::TypeOf<M>::name();
}

// The export of one described record or enum.
template <Described T>
TypeExport export_type() {
  constexpr auto table = describe(Tag<T>{});
  TypeExport out;
  out.name = std::string(table.name);
  out.doc = std::string(table.doc_text);
  if constexpr (DescribedEnum<T>) {
    out.is_enum = true;
    for (const auto& [name, value] : table.values) out.variants.emplace_back(name);
  } else {
    auto member = [](const auto& f) {
      using M = typename std::remove_cvref_t<decltype(f)>::Type;
      std::string type = f.type_text.empty() ? type_expression<M>() : std::string(f.type_text);
      if (f.on_null == OnNull::Missing && !detail::IsOptional<M>::value) type = "option<" + type + ">";
      return MemberExport{std::string(f.key), std::move(type),
                          detail::IsOptional<M>::value || f.missing == Missing::Default,
                          std::string(f.doc_text)};
    };
    table.fields.apply([&](const auto&... f) { (out.members.push_back(member(f)), ...); });
  }
  return out;
}

// The exports of the given types and of every described type their members name, each once, in
// first-use order: a type, then the types its members name that were not listed yet.
template <Described... T>
std::vector<TypeExport> export_types() {
  std::vector<TypeExport> out;
  (detail::collect<T>(out), ...);
  return out;
}

namespace detail {

template <class T>
void collect(std::vector<TypeExport>& out) {
  const std::string name(describe(Tag<T>{}).name);
  for (const auto& t : out)
    if (t.name == name) return;
  out.push_back(export_type<T>());
  if constexpr (DescribedRecord<T>) {
    constexpr auto table = describe(Tag<T>{});
    table.fields.apply([&](const auto&... f) {
      (Nested<typename std::remove_cvref_t<decltype(f)>::Type>::each(
           [&]<class N>(Tag<N>) { collect<N>(out); }),
       ...);
    });
  }
}

}  // namespace detail

}  // namespace zarn::json
