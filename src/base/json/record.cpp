/*
 * Turns a type export into a JSON object with its keys in a fixed order, ending in the variants of
 * an enum or the members of a record, never both.
 */
#include "base/json/record.hpp"

namespace zarn::json {

Value write_json(const TypeExport& type) {
  auto doc = [](const std::string& text) { return text.empty() ? Value() : Value(text); };
  Value out = Value::object();
  out.push("name", Value(type.name));
  out.push("kind", Value(type.is_enum ? "enum" : "record"));
  out.push("doc", doc(type.doc));
  if (type.is_enum) {
    Value variants = Value::array();
    for (const auto& v : type.variants) variants.push_back(Value(v));
    out.push("variants", std::move(variants));
    return out;
  }
  Value members = Value::array();
  for (const auto& m : type.members) {
    Value member = Value::object();
    member.push("name", Value(m.name));
    // A nested type appears only by name inside this expression; export_types lists its own
    // description separately.
    member.push("type", Value(m.type));
    member.push("optional", Value(m.optional));
    member.push("doc", doc(m.doc));
    members.push_back(std::move(member));
  }
  out.push("members", std::move(members));
  return out;
}

}  // namespace zarn::json
