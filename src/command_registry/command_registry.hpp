#pragma once

#include <fmt/format.h>

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "base/result/result.hpp"
#include "base/runtime/runtime.hpp"
#include "command_registry/command_signatures.hpp"
#include "platform/shell/invoke.hpp"

namespace zarn {

struct AppState;
namespace shell {
class AppHandle;
}

// The injected arguments: supplied by the shell, never read from the payload. A body that
// needs them takes `const CommandContext&` as its first parameter.
struct CommandContext {
  shell::AppHandle* app = nullptr;
  std::shared_ptr<AppState> state;
};

// The shell's answer to a name that no command is registered under.
std::string command_not_found(std::string_view name);

// A call's payload, parsed once for all its arguments.
class CallArgs {
 public:
  CallArgs(std::string_view command, const shell::InvokePayload& payload);

  // The argument under `key`, read as T, or the dispatcher's "invalid args" text. Optional
  // arguments (std::optional<T>) are none when the key is missing or null.
  template <class T>
  Result<T> read(std::string_view key) const;

 private:
  std::string invalid(std::string_view key, std::string_view inner) const;
  // The member under `key`, nullptr when missing, or the inner error text.
  Result<const json::Value*> member(std::string_view key) const;

  std::string command_;
  bool bytes_ = false;
  std::optional<json::Value> object_;
  std::string parse_error_;
};

// What a bound body answers: the JSON text to resolve with, or the text to reject with.
using Answer = Result<std::string>;

// Whether an asynchronous body blocks (files, database): such bodies run on the blocking pool
// from their command's task, so they never hold a runtime thread.
enum class Blocking { No, Yes };

struct BoundCommand {
  const CommandSignature* signature = nullptr;
  // In place: reads the arguments, runs the body and answers, on the calling thread.
  std::function<Answer(const CommandContext&, const CallArgs&)> run_in_place;
  // Asynchronous: the same as a task on the shared runtime.
  std::function<boost::asio::awaitable<Answer>(CommandContext, std::shared_ptr<const CallArgs>)> run_async;
};

namespace detail {

using zarn::is_expected;

template <class T>
struct is_awaitable : std::false_type {};
template <class T, class E>
struct is_awaitable<boost::asio::awaitable<T, E>> : std::true_type {
  using value_type = T;
};

template <class T>
struct is_optional_arg : std::false_type {};
template <class T>
struct is_optional_arg<std::optional<T>> : std::true_type {};

template <class F>
struct fn_traits : fn_traits<decltype(&F::operator())> {};
template <class R, class... A>
struct fn_traits<R (*)(A...)> {
  using result = R;
  using args = std::tuple<A...>;
};
template <class R, class... A>
struct fn_traits<R(A...)> : fn_traits<R (*)(A...)> {};
template <class R, class... A>
struct fn_traits<R (*)(A...) noexcept> : fn_traits<R (*)(A...)> {};
template <class R, class... A>
struct fn_traits<R(A...) noexcept> : fn_traits<R (*)(A...)> {};
template <class C, class R, class... A>
struct fn_traits<R (C::*)(A...) const> : fn_traits<R (*)(A...)> {};
template <class C, class R, class... A>
struct fn_traits<R (C::*)(A...) const noexcept> : fn_traits<R (*)(A...)> {};
template <class C, class R, class... A>
struct fn_traits<R (C::*)(A...)> : fn_traits<R (*)(A...)> {};

template <class Tuple>
constexpr bool takes_context() {
  if constexpr (std::tuple_size_v<Tuple> == 0) {
    return false;
  } else {
    return std::is_same_v<std::remove_cvref_t<std::tuple_element_t<0, Tuple>>, CommandContext>;
  }
}

// The body's outcome as the answer: values written as JSON, nothing as null, error texts as
// rejections.
template <class R>
Answer to_answer(R&& r) {
  using T = std::remove_cvref_t<R>;
  if constexpr (is_expected<T>::value) {
    if (!r) return std::unexpected(std::string(std::forward<R>(r).error()));
    if constexpr (std::is_void_v<typename T::value_type>) {
      return std::string("null");
    } else {
      return json::write_text(*r);
    }
  } else {
    return json::write_text(r);
  }
}

}  // namespace detail

// The commands with a body, each bound to its entry in the typed signatures. A command of the
// table without a body stays unregistered and answers "Command {} not found".
class CommandRegistry {
 public:
  // Binds `body` (a function or a lambda; a plain function, or a coroutine returning
  // boost::asio::awaitable<R>) to the command `name` of the table. Its parameters after an
  // optional leading `const CommandContext&` are the payload arguments in table order, read
  // through the json readers; its result is written through the json writer, with
  // Result<T> mapped to resolve or reject and void to null. Refuses (throws
  // std::logic_error, a start-up programming error) a name outside the table, a second body, a
  // parameter list that does not match the table, or a coroutine for an in-place command.
  template <class F>
  CommandRegistry& add(std::string_view name, F body, Blocking blocking = Blocking::No);

  const BoundCommand* find(std::string_view name) const;
  std::size_t size() const { return commands_.size(); }

 private:
  const CommandSignature& signature_for(std::string_view name, std::size_t payload_args,
                                        std::span<const bool> optional_params) const;
  void insert(std::string_view name, BoundCommand command);

  std::unordered_map<std::string_view, BoundCommand> commands_;
};

// The command handler handed to the shell. Byte-exact names; anything unregistered returns
// false so the shell answers "Command {} not found". In-place commands run here on the calling
// (main) thread; the others are spawned on the shared runtime and answer from there.
class Dispatcher {
 public:
  // `context` holds the injected arguments every call gets: the application handle and the
  // shared state (none of either in tests that need neither).
  explicit Dispatcher(std::shared_ptr<const CommandRegistry> registry, CommandContext context = {});

  bool handle(shell::Invoke& call);
  // A handler that calls this dispatcher, which must outlive the shell holding it.
  shell::CommandHandler handler();

 private:
  std::shared_ptr<const CommandRegistry> registry_;
  CommandContext context_;
};

// ---- implementation of the templates ----

template <class T>
Result<T> CallArgs::read(std::string_view key) const {
  auto m = member(key);
  if (!m) return std::unexpected(invalid(key, m.error()));
  const json::Value* v = *m;
  if constexpr (detail::is_optional_arg<T>::value) {
    if (v == nullptr || v->is_null()) return T{};
  } else {
    if (v == nullptr)
      return std::unexpected(invalid(key, fmt::format("command {} missing required key {}", command_, key)));
  }
  auto r = json::read_value<T>(*v);
  if (!r) return std::unexpected(invalid(key, r.error().to_string()));
  return std::move(*r);
}

template <class F>
CommandRegistry& CommandRegistry::add(std::string_view name, F body, Blocking blocking) {
  using traits = detail::fn_traits<std::remove_pointer_t<std::decay_t<F>>>;
  using Params = typename traits::args;
  using R = typename traits::result;
  constexpr bool with_context = detail::takes_context<Params>();
  constexpr std::size_t first = with_context ? 1 : 0;
  constexpr std::size_t count = std::tuple_size_v<Params> - first;
  constexpr bool coroutine = detail::is_awaitable<R>::value;

  auto optional_flags = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<bool, sizeof...(I) + 1>{
        detail::is_optional_arg<std::remove_cvref_t<std::tuple_element_t<first + I, Params>>>::value...,
        false};
  }(std::make_index_sequence<count>{});
  const CommandSignature& sig =
      signature_for(name, count, std::span<const bool>(optional_flags.data(), count));

  // Reads every payload argument in parameter order, stopping at the first error, then calls.
  auto call = [body, &sig](const CommandContext& ctx, const CallArgs& args) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      using Values =
          std::tuple<std::optional<std::remove_cvref_t<std::tuple_element_t<first + I, Params>>>...>;
      Values values;
      std::string error;
      auto read_one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
        if (!error.empty()) return;
        using T = std::remove_cvref_t<std::tuple_element_t<first + K, Params>>;
        auto r = args.read<T>(camel_case(sig.args[K].name));
        if (r) {
          std::get<K>(values).emplace(std::move(*r));
        } else {
          error = std::move(r.error());
        }
      };
      (read_one(std::integral_constant<std::size_t, I>{}), ...);
      // The body, bound to its arguments; invoked only when every argument was read.
      auto invoke = [body, &ctx, values = std::move(values)]() mutable -> R {
        (void)values;  // empty for bodies without payload arguments
        if constexpr (with_context) {
          return body(ctx, std::move(*std::get<I>(values))...);
        } else {
          (void)ctx;
          return body(std::move(*std::get<I>(values))...);
        }
      };
      return std::pair<std::string, decltype(invoke)>(std::move(error), std::move(invoke));
    }(std::make_index_sequence<count>{});
  };

  BoundCommand bound;
  bound.signature = &sig;
  if (sig.execution == Execution::InPlace) {
    if constexpr (coroutine) {
      throw std::logic_error(fmt::format("command {} runs in place and cannot be a coroutine", name));
    } else {
      bound.run_in_place = [call](const CommandContext& ctx, const CallArgs& args) -> Answer {
        auto [error, invoke] = call(ctx, args);
        if (!error.empty()) return std::unexpected(std::move(error));
        if constexpr (std::is_void_v<R>) {
          invoke();
          return std::string("null");
        } else {
          return detail::to_answer(invoke());
        }
      };
    }
  } else {
    bound.run_async = [call, blocking](
                          CommandContext ctx,
                          std::shared_ptr<const CallArgs> args) -> boost::asio::awaitable<Answer> {
      auto [error, invoke] = call(ctx, *args);
      if (!error.empty()) co_return std::unexpected(std::move(error));
      (void)blocking;  // a coroutine body schedules its own blocking work
      if constexpr (coroutine) {
        using V = typename detail::is_awaitable<R>::value_type;
        if constexpr (std::is_void_v<V>) {
          co_await invoke();
          co_return std::string("null");
        } else {
          co_return detail::to_answer(co_await invoke());
        }
      } else if constexpr (std::is_void_v<R>) {
        if (blocking == Blocking::Yes) {
          co_await runtime::spawn_blocking(std::move(invoke));
        } else {
          invoke();
        }
        co_return std::string("null");
      } else {
        if (blocking == Blocking::Yes)
          co_return detail::to_answer(co_await runtime::spawn_blocking(std::move(invoke)));
        co_return detail::to_answer(invoke());
      }
    };
  }
  insert(name, std::move(bound));
  return *this;
}

}  // namespace zarn
