#pragma once

// The events the back end sends to the pages, described once: each is a C++ type whose
// `describe_event` gives the event's name, the windows it goes to and its payload, so the
// sender, the page's type and the export cannot drift apart:
//
//   struct PasteOutcomeEvent { ... };                       // a described record
//   constexpr auto describe(json::Tag<PasteOutcomeEvent>) { return json::record<...>(...); }
//   constexpr auto describe_event(json::Tag<PasteOutcomeEvent>) {
//     return json::event<PasteOutcomeEvent>("paste-outcome");   // the payload is the record
//   }
//
//   struct DeepLinkEvent { std::string url; };
//   constexpr auto describe_event(json::Tag<DeepLinkEvent>) {
//     return json::event("deep-link", &DeepLinkEvent::url);      // the payload is one member
//   }
//
//   struct Resolved {};
//   constexpr auto describe_event(json::Tag<Resolved>) {
//     return json::event_without_payload<Resolved>("selected-input-disconnect-resolved");  // null
//   }
//
// Per event: .to_window("main") addresses one window label (default: every window) and
// .doc("…") documents it for the export. A sender is handed an EventMessage, which only
// EventMessage::of(event) builds from a described event: a name typed by hand cannot be sent.

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json/record.hpp"
#include "base/json/value.hpp"

namespace zarn::json {

namespace detail {

struct WholeRecord {};
template <class E, class M>
struct OneMember {
  M E::* member = nullptr;
};
struct NoPayload {};

}  // namespace detail

template <class E, class Payload>
struct EventTable {
  using Event = E;

  std::string_view name;
  Payload payload;
  std::string_view label;  // empty: every window
  std::string_view doc_text;

  constexpr EventTable to_window(std::string_view window) const {
    EventTable t = *this;
    t.label = window;
    return t;
  }
  constexpr EventTable doc(std::string_view text) const {
    EventTable t = *this;
    t.doc_text = text;
    return t;
  }
};

// The payload is the described record E itself.
template <DescribedRecord E>
constexpr EventTable<E, detail::WholeRecord> event(std::string_view name) {
  return {name, {}};
}

// The payload is one member of E, written as its type writes it.
template <class E, class M>
constexpr EventTable<E, detail::OneMember<E, M>> event(std::string_view name, M E::* member) {
  return {name, {member}};
}

// The payload is null.
template <class E>
constexpr EventTable<E, detail::NoPayload> event_without_payload(std::string_view name) {
  return {name, {}};
}

namespace detail {
template <class X>
struct IsEventTable : std::false_type {};
template <class E, class P>
struct IsEventTable<EventTable<E, P>> : std::bool_constant<true> {};
}  // namespace detail

template <class E>
concept DescribedEvent =
    requires {
      { describe_event(Tag<E>{}) };
    } && detail::IsEventTable<decltype(describe_event(Tag<E>{}))>::value &&
    std::same_as<typename decltype(describe_event(Tag<E>{}))::Event, E>;

template <DescribedEvent E>
constexpr std::string_view event_name() {
  return describe_event(Tag<E>{}).name;
}

// One event on its way to the pages.
class EventMessage {
 public:
  template <DescribedEvent E>
  static EventMessage of(const E& event) {
    static constexpr auto table = describe_event(Tag<E>{});
    using P = std::remove_cvref_t<decltype(table.payload)>;
    Value payload;
    if constexpr (std::same_as<P, detail::WholeRecord>)
      payload = to_value(event);
    else if constexpr (!std::same_as<P, detail::NoPayload>)
      payload = to_value(event.*(table.payload.member));
    return EventMessage(table.name, table.label, std::move(payload));
  }

  std::string_view name() const { return name_; }
  // The window label it is addressed to; empty: every window.
  std::string_view to_label() const { return label_; }
  const Value& payload() const { return payload_; }
  Value take_payload() && { return std::move(payload_); }

 private:
  EventMessage(std::string_view name, std::string_view label, Value payload)
      : name_(name), label_(label), payload_(std::move(payload)) {}

  std::string_view name_;  // the tables' own text, which lives as long as the program
  std::string_view label_;
  Value payload_;
};

// ---- the export ----

struct EventExport {
  std::string name;
  std::string to_label;  // empty: every window
  std::string payload;   // a type expression; "null" for none
  std::string doc;
  friend bool operator==(const EventExport&, const EventExport&) = default;
};

// The events and the described types their payloads name, each once, in the order given.
struct EventCatalogue {
  std::vector<EventExport> events;
  std::vector<TypeExport> types;
};

namespace detail {

template <DescribedEvent E>
void collect_event(EventCatalogue& out) {
  constexpr auto table = describe_event(Tag<E>{});
  using P = std::remove_cvref_t<decltype(table.payload)>;
  EventExport e{std::string(table.name), std::string(table.label), "null", std::string(table.doc_text)};
  if constexpr (std::same_as<P, WholeRecord>) {
    e.payload = type_expression<E>();
    collect<E>(out.types);
  } else if constexpr (!std::same_as<P, NoPayload>) {
    using M = std::remove_cvref_t<decltype(std::declval<const E&>().*(table.payload.member))>;
    e.payload = type_expression<M>();
    Nested<M>::each([&]<class N>(Tag<N>) { collect<N>(out.types); });
  }
  out.events.push_back(std::move(e));
}

}  // namespace detail

template <DescribedEvent... E>
EventCatalogue export_events() {
  EventCatalogue out;
  (detail::collect_event<E>(out), ...);
  return out;
}

}  // namespace zarn::json
