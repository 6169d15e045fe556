// Events described once: the message a sender builds and the export the pages' types come from.

#include "base/json/event.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/json/write.hpp"

namespace zarn::json {
namespace {

enum class Mood { Calm, Loud };
// Ties each enumerator to its JSON spelling, so Mood::Loud is written as "loud".
constexpr auto describe(Tag<Mood>) {
  return enumeration<Mood>("Mood", {{"calm", Mood::Calm}, {"loud", Mood::Loud}});
}

struct Inner {
  Mood mood = Mood::Calm;
};
// Inner is described as a type but not as an event: it can be part of a payload, yet cannot be
// sent by itself.
constexpr auto describe(Tag<Inner>) { return record<Inner>("Inner", field("mood", &Inner::mood)); }

// The payload is the record.
struct Whole {
  std::string id;
  std::optional<std::string> app;
};
// The JSON key may differ from the member's name, as requestId does for id. An empty app is
// written as null, not left out.
constexpr auto describe(Tag<Whole>) {
  return record<Whole>("Whole", field("requestId", &Whole::id), field("app", &Whole::app));
}
// With no member named, the whole record becomes the payload. The doc text shows up in the export,
// not in the message.
constexpr auto describe_event(Tag<Whole>) { return event<Whole>("whole-event").doc("A record."); }

// The payload is one member, a list of described records.
struct Member {
  std::vector<Inner> inner;
  // Must not appear in the message, since the event picks inner alone.
  int ignored = 7;
};
// Naming a window sets the message's target label; the events without one carry an empty label.
constexpr auto describe_event(Tag<Member>) { return event("member-event", &Member::inner).to_window("main"); }

struct Bare {};
// Having no payload still gives a value: the message carries null, and the export lists "null" as
// its type.
constexpr auto describe_event(Tag<Bare>) { return event_without_payload<Bare>("log://bare"); }

struct Undescribed {
  bool on = false;
};

// Only a described event can be sent: the message has no other way in.
template <class E>
concept Sendable = requires(const E& e) { EventMessage::of(e); };
static_assert(Sendable<Whole> && Sendable<Member> && Sendable<Bare>);
// Inner has a describe() and is still refused, so describing a type is not enough to make it
// sendable.
static_assert(!Sendable<Undescribed> && !Sendable<Inner>);
// Keeps a message from being put together out of a loose name, target and value, which would
// bypass the description.
static_assert(!std::is_constructible_v<EventMessage, std::string_view, std::string_view, Value>);

TEST(Events, a_message_carries_the_described_name_target_and_payload) {
  struct Case {
    EventMessage message;
    std::string_view name;
    std::string_view to;
    std::string payload;
  };
  const Case cases[] = {
      {EventMessage::of(Whole{"paste-1", std::nullopt}), "whole-event", "",
       R"({"requestId":"paste-1","app":null})"},
      {EventMessage::of(Member{{Inner{Mood::Loud}, Inner{}}}), "member-event", "main",
       R"([{"mood":"loud"},{"mood":"calm"}])"},
      {EventMessage::of(Bare{}), "log://bare", "", "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.message.name(), c.name);
    EXPECT_EQ(c.message.to_label(), c.to) << c.name;
    EXPECT_EQ(dump(c.message.payload()), c.payload) << c.name;
  }
}

TEST(Events, the_export_lists_each_event_and_the_types_its_payload_names) {
  const auto catalogue = export_events<Whole, Member, Bare>();
  // The fields are name, target label, payload type and doc text. A list payload is named after
  // its element, as in list<Inner>.
  const std::vector<EventExport> expected = {
      {"whole-event", "", "Whole", "A record."},
      {"member-event", "main", "list<Inner>", ""},
      {"log://bare", "", "null", ""},
  };
  EXPECT_EQ(catalogue.events, expected);
  std::vector<std::string> types;
  for (const auto& t : catalogue.types) types.push_back(t.name);
  // Types are listed once, in the order they are met: Whole from the first event, Inner through
  // the list, then Mood through Inner's field. Member is absent because only its list is sent.
  EXPECT_EQ(types, (std::vector<std::string>{"Whole", "Inner", "Mood"}));
}

}  // namespace
}  // namespace zarn::json
