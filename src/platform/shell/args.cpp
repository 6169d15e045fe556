/*
 * Reads an invoke call's payload into an Args and hands out its members as typed optionals.
 * Args::of parses the payload once; the typed getters then go through get and test the stored type
 * before converting, so a mismatch yields nullopt instead of a coerced value.
 */
#include "platform/shell/args.hpp"

#include <limits>

#include "base/json/parse.hpp"

namespace zarn::shell {

Args Args::of(const Invoke& call) {
  if (call.payload.kind != InvokePayload::Kind::Json) return Args();
  auto parsed = json::parse_payload(call.payload.data);
  return parsed ? Args(std::move(*parsed)) : Args();
}

std::optional<std::string> Args::string(std::string_view key) const {
  const json::Value* v = get(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->as_string();
}

std::optional<bool> Args::boolean(std::string_view key) const {
  const json::Value* v = get(key);
  if (!v || !v->is_bool()) return std::nullopt;
  return v->as_bool();
}

std::optional<std::int64_t> Args::integer(std::string_view key) const {
  const json::Value* v = get(key);
  if (!v || !v->is_number()) return std::nullopt;
  switch (v->number_kind()) {
    case json::Value::NumberKind::Signed:
      return v->as_i64();
    case json::Value::NumberKind::Unsigned:
      // Compared as unsigned before the cast: 9223372036854775807 passes, while
      // 9223372036854775808 would come out negative.
      if (v->as_u64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
      return static_cast<std::int64_t>(v->as_u64());
    case json::Value::NumberKind::Float:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> Args::unsigned_integer(std::string_view key) const {
  const json::Value* v = get(key);
  // A number stored as Signed is refused whatever its value, so a negative one can't wrap into a
  // huge count.
  if (!v || !v->is_number() || v->number_kind() != json::Value::NumberKind::Unsigned) return std::nullopt;
  return v->as_u64();
}

std::optional<std::vector<std::string>> Args::strings(std::string_view key) const {
  const json::Value* v = get(key);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : v->as_array()) {
    // One element of another type rejects the whole list; an empty array still gives an empty
    // list, not nullopt.
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.as_string());
  }
  return out;
}

Args Args::object(std::string_view key) const {
  const json::Value* v = get(key);
  return v ? Args(*v) : Args();
}

}  // namespace zarn::shell
