#pragma once

#include <optional>
#include <string>

namespace zarn::central_auth {

// The job owner a piece of work runs for. A thread-local would leak between tasks that share a
// runtime thread and would not follow a task across co_await, so the binding is this value,
// handed down explicitly to everything the bound work calls.
struct OwnerContext {
  // Absent outside any binding.
  std::optional<std::string> owner_identity;

  static OwnerContext unbound() { return {}; }
  static OwnerContext bound_to(std::string owner) { return OwnerContext{std::move(owner)}; }
};

}  // namespace zarn::central_auth
