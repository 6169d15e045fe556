#include "platform/accessibility/atspi_accessibility.hpp"

#include <atspi/atspi.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result/result.hpp"
#include "base/text/utf16.hpp"
#include "base/text/utf8.hpp"

namespace zarn::platform::accessibility {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Until a caller sets one, an element waits as long as the desktop's own default.
constexpr milliseconds kDefaultMessagingTimeout{6000};
// A call that takes nine tenths of its time-out and brings back nothing timed out. (Against an
// application that does not answer, the bus library's wait may run its time-out once or twice.)
constexpr double kLateFraction = 0.9;
// How long a connection's move may wait for the thread that runs the default context.
constexpr auto kHomingWait = std::chrono::milliseconds(250);
// The search for embedded web documents below a window.
constexpr int kMaxDocumentSearchDepth = 16;
constexpr int kMaxDocumentSearchNodes = 300;
constexpr int kMaxChildrenSearched = 64;
// How far up a focused element may lie below its top-level window.
constexpr int kMaxParentClimb = 64;
// Toolkits that scale their windows by a whole factor (GTK under GDK_SCALE) report geometry in
// their own unscaled pixels. An application's factor is found by matching its windows, a few bus
// calls, so it is looked for rarely: a found factor is checked again after a while and kept when
// that check matches nothing (a window moving or opening does not match for a moment); an
// application whose windows match none yet is asked again at growing intervals.
constexpr int kMaxWindowScale = 8;
constexpr auto kWindowScaleRecheck = std::chrono::seconds(30);
constexpr auto kFirstUnmatchedRetry = std::chrono::milliseconds(500);
constexpr std::size_t kMaxKnownScales = 256;

// A text of up to this many code points is read whole and its UTF-16 offsets are exact; a longer
// one is never copied whole (a large document would cost seconds per read): its offsets count code
// points and only the ranges asked for are read.
constexpr std::int64_t kWholeTextLimit = 65'536;

constexpr std::string_view kManualAccessibility = "AXManualAccessibility";
constexpr std::string_view kEnhancedUserInterface = "AXEnhancedUserInterface";

// ---- roles ----

bool has_state(AtspiStateSet* states, AtspiStateType state) {
  return states && atspi_state_set_contains(states, state);
}

// Text that cannot be typed into reads as static text; anything else that can (an editable web
// region of any role) reads as a text field or area.
std::string ax_role(AtspiRole role, AtspiStateSet* states) {
  const bool editable = has_state(states, ATSPI_STATE_EDITABLE);
  const char* text_role = has_state(states, ATSPI_STATE_MULTI_LINE) ? "AXTextArea" : "AXTextField";
  switch (role) {
    case ATSPI_ROLE_APPLICATION:
      return "AXApplication";
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_FILE_CHOOSER:
    case ATSPI_ROLE_ALERT:
      return "AXWindow";
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_EDITBAR:
      return editable ? text_role : "AXStaticText";
    case ATSPI_ROLE_PASSWORD_TEXT:
      return editable ? "AXTextField" : "AXStaticText";
    case ATSPI_ROLE_TERMINAL:
      return "AXTextArea";
    case ATSPI_ROLE_COMBO_BOX:
      return "AXComboBox";
    case ATSPI_ROLE_PUSH_BUTTON:
      return "AXButton";
    case ATSPI_ROLE_TOGGLE_BUTTON:
    case ATSPI_ROLE_CHECK_BOX:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
      return "AXCheckBox";
    case ATSPI_ROLE_RADIO_BUTTON:
      return "AXRadioButton";
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
      return "AXMenuItem";
    case ATSPI_ROLE_MENU:
      return "AXMenu";
    case ATSPI_ROLE_MENU_BAR:
      return "AXMenuBar";
    case ATSPI_ROLE_SLIDER:
    case ATSPI_ROLE_SCROLL_BAR:
      return "AXSlider";
    case ATSPI_ROLE_SPIN_BUTTON:
      return "AXIncrementor";
    case ATSPI_ROLE_LINK:
      return "AXLink";
    case ATSPI_ROLE_HEADING:
      return "AXHeading";
    case ATSPI_ROLE_PARAGRAPH:
      return "AXParagraph";
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_CAPTION:
      return "AXStaticText";
    case ATSPI_ROLE_DOCUMENT_WEB:
      return "AXWebArea";
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_DOCUMENT_FRAME:
      if (editable) return text_role;
      return "AXGroup";
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX:
      return "AXList";
    case ATSPI_ROLE_TABLE:
    case ATSPI_ROLE_TREE_TABLE:
      return "AXTable";
    case ATSPI_ROLE_SCROLL_PANE:
      return "AXScrollArea";
    case ATSPI_ROLE_IMAGE:
      return "AXImage";
    case ATSPI_ROLE_TOOL_BAR:
      return "AXToolbar";
    case ATSPI_ROLE_PAGE_TAB:
      return "AXRadioButton";
    case ATSPI_ROLE_PAGE_TAB_LIST:
      return "AXTabGroup";
    default:
      return editable ? text_role : "AXGroup";
  }
}

// Whether the element has a caret and selection that typing goes to: the selected range belongs
// to editable text (and terminals) only, as it does for the platform's own text elements.
bool takes_typing(AtspiRole role, AtspiStateSet* states) {
  return role == ATSPI_ROLE_TERMINAL || has_state(states, ATSPI_STATE_EDITABLE);
}

// ---- elements ----

enum class Kind { SystemWide, Application, Node };

struct AtspiElement final : Element {
  AtspiElement(Kind k, std::int32_t p, AtspiAccessible* a) : kind(k), pid(p), node(a) {}
  ~AtspiElement() override {
    if (node) g_object_unref(node);
  }
  std::string identity() const override {
    switch (kind) {
      case Kind::SystemWide:
        return "system-wide";
      case Kind::Application:
        return "application:" + std::to_string(pid);
      case Kind::Node:
        break;
    }
    const char* bus = node->parent.app ? node->parent.app->bus_name : "";
    return std::string(bus ? bus : "") + "|" + (node->parent.path ? node->parent.path : "");
  }
  std::unique_ptr<Element> retain() const override {
    auto copy = std::make_unique<AtspiElement>(
        kind, pid, node ? static_cast<AtspiAccessible*>(g_object_ref(node)) : nullptr);
    copy->timeout = timeout;
    return copy;
  }

  Kind kind;
  std::int32_t pid;
  AtspiAccessible* node;  // owned reference (Node only)
  milliseconds timeout = kDefaultMessagingTimeout;
};

ElementRef node_element(AtspiAccessible* owned) {
  return std::make_unique<AtspiElement>(Kind::Node, 0, owned);
}

bool is_defunct(AtspiAccessible* node);

// One bus call's budget and its verdict: an error the bus reported, or a sentinel answer that
// came only after the time-out had run.
class Call {
 public:
  explicit Call(milliseconds timeout)
      : timeout_(std::max<std::int64_t>(1, timeout.count())),
        late_(std::max<std::int64_t>(1, static_cast<std::int64_t>(double(timeout_) * kLateFraction))) {
    atspi_set_timeout(static_cast<gint>(timeout_), static_cast<gint>(timeout_));
    start_ = Clock::now();
  }
  ~Call() { g_clear_error(&error); }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  bool late() const { return Clock::now() - start_ >= milliseconds(late_); }

  // The failure of the call, or Success. A sentinel answer that came in time is still a failure
  // when the element is gone (its application ended), which the bus reports without an error.
  AXError verdict(bool sentinel, AtspiAccessible* node = nullptr) {
    if (error) return classify(error->message ? error->message : "");
    if (!sentinel) return AXError::Success;
    if (late()) return AXError::CannotComplete;
    if (node && is_defunct(node)) return AXError::InvalidUIElement;
    return AXError::Success;
  }

  GError* error = nullptr;

 private:
  // A call that ran out of time could not complete; one refused at once (the application or its
  // connection is gone, the object unknown) names an element that no longer exists.
  AXError classify(std::string_view message) {
    if (late() || message.find("imeout") != std::string_view::npos) return AXError::CannotComplete;
    return AXError::InvalidUIElement;
  }

  std::int64_t timeout_;
  std::int64_t late_;
  Clock::time_point start_;
};

bool is_defunct(AtspiAccessible* node) {
  AtspiStateSet* states = atspi_accessible_get_state_set(node);
  bool defunct = !states || atspi_state_set_contains(states, ATSPI_STATE_DEFUNCT);
  if (states) g_object_unref(states);
  return defunct;
}

template <class T>
std::expected<T, AXError> fail(AXError e) {
  return std::unexpected(e);
}

// libatspi answers "no such interface" both when the element has none and when it could not
// fetch the element's interface list; only a list it has cached tells the two apart. A failed
// fetch is a failed call: out of time, or refused because the element is gone. Where the cache
// does not keep interface lists the two cannot be told apart and the answer stands.
template <class I>
std::expected<I*, AXError> interface_of(AtspiAccessible* node, I* (*get)(AtspiAccessible*),
                                        milliseconds timeout) {
  Call call(timeout);
  if (I* iface = get(node)) return iface;
  const bool listed = (node->cached_properties & ATSPI_CACHE_INTERFACES) != 0;
  const bool cacheable = (_atspi_accessible_get_cache_mask(node) & ATSPI_CACHE_INTERFACES) != 0;
  if (listed || !cacheable) return static_cast<I*>(nullptr);
  return std::unexpected(call.late() ? AXError::CannotComplete : AXError::InvalidUIElement);
}

struct Listener {
  AtspiEventListener* listener = nullptr;
  std::vector<std::string> types;
};

constexpr const char* kEventTypes[] = {
    "object:state-changed:focused",  "object:text-changed",   "object:text-caret-moved",
    "object:text-selection-changed", "object:bounds-changed", "object:children-changed",
};

}  // namespace

class AtspiObserver;

namespace {

// The applications' own bus connections, each moved onto this layer's loop.
class Connections {
 public:
  explicit Connections(AccessibilityThread& thread) : thread_(thread) {}
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  // The bus library opens a direct connection to each application it talks to and attaches it
  // to the default GLib context, which the windows' loop runs: two threads would then read one
  // connection, and answers and events go astray. Every application met is remembered, and its
  // connection moved to this thread before each call on it and at every turn of this thread's
  // loop (a new connection is opened during a turn).
  void home(AtspiAccessible* node) {
    if (!node || !node->parent.app) return;
    AtspiApplication* app = node->parent.app;
    if (applications_.insert(app).second) g_object_ref(app);
    if (app->bus) home_connection(app->bus);
  }

  void home_all() {
    for (AtspiApplication* app : applications_)
      if (app->bus) home_connection(app->bus);
  }

  // libatspi attaches an application's own connection to the default context, which another
  // thread (the toolkit's loop) may be dispatching. Moving a connection frees the sources of its
  // old context, so the move is made where neither thread can be using them: with the default
  // context held by us, or else on the thread that runs it, ahead of its other sources, while
  // this thread waits (bounded, in case that thread is waiting for this one). Each connection is
  // moved once; a moved one stays with this thread's context.
  void home_connection(DBusConnection* bus) {
    if (homed_.contains(bus)) return;
    homed_.insert(dbus_connection_ref(bus));
    GMainContext* fallback = g_main_context_default();
    if (g_main_context_acquire(fallback)) {
      atspi_dbus_connection_setup_with_g_main(bus, thread_.context());
      g_main_context_release(fallback);
      return;
    }
    struct Move {
      DBusConnection* bus;
      GMainContext* to;
      std::mutex mu;
      std::condition_variable cv;
      bool done = false;
    };
    auto move = std::make_shared<Move>();
    move->bus = dbus_connection_ref(bus);
    move->to = g_main_context_ref(thread_.context());
    g_main_context_invoke_full(
        fallback, G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
          auto& m = **static_cast<std::shared_ptr<Move>*>(data);
          atspi_dbus_connection_setup_with_g_main(m.bus, m.to);
          {
            std::lock_guard lock(m.mu);
            m.done = true;
          }
          m.cv.notify_all();
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Move>(move),
        [](gpointer data) {
          auto* held = static_cast<std::shared_ptr<Move>*>(data);
          dbus_connection_unref((*held)->bus);
          g_main_context_unref((*held)->to);
          delete held;
        });
    std::unique_lock lock(move->mu);
    move->cv.wait_for(lock, kHomingWait, [&] { return move->done; });
  }

  // Lets go of every application and connection met; on the layer's thread, at its end.
  void release() {
    for (AtspiApplication* app : applications_) g_object_unref(app);
    applications_.clear();
    for (DBusConnection* bus : homed_) dbus_connection_unref(bus);
    homed_.clear();
  }

 private:
  AccessibilityThread& thread_;
  std::set<AtspiApplication*> applications_;  // one reference each
  std::set<DBusConnection*> homed_;           // one reference each
};

// The applications on the bus, and which one a node belongs to, by pid.
class Applications {
 public:
  explicit Applications(Connections& connections) : connections_(connections) {}

  // The accessible application of `pid`, owned, or none when it is not on the bus.
  AtspiAccessible* find_application(std::int32_t pid, milliseconds timeout, AXError* error) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) {
      *error = AXError::CannotComplete;
      return nullptr;
    }
    Call count_call(timeout);
    int count = atspi_accessible_get_child_count(desktop, &count_call.error);
    if (auto e = count_call.verdict(count <= 0); e != AXError::Success) {
      g_object_unref(desktop);
      *error = e;
      return nullptr;
    }
    AtspiAccessible* found = nullptr;
    for (int i = 0; i < count && !found; ++i) {
      Call child_call(timeout);
      AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &child_call.error);
      if (!app) continue;
      connections_.home(app);
      if (process_of_application(app) == pid) {
        found = app;
      } else {
        g_object_unref(app);
      }
    }
    g_object_unref(desktop);
    *error = found ? AXError::Success : AXError::CannotComplete;
    return found;
  }

  // The process that owns an accessible application's connection (asked of the bus itself,
  // which always answers), remembered per connection.
  std::int32_t process_of_application(AtspiAccessible* app) {
    std::string bus = app->parent.app && app->parent.app->bus_name ? app->parent.app->bus_name : "";
    if (auto it = owner_by_bus_.find(bus); it != owner_by_bus_.end()) return it->second;
    GError* error = nullptr;
    std::int32_t pid = static_cast<std::int32_t>(atspi_accessible_get_process_id(app, &error));
    g_clear_error(&error);
    if (pid > 0 && !bus.empty()) owner_by_bus_[bus] = pid;
    return pid;
  }

  // The application a node belongs to, by pid: web content belongs to the window's application.
  std::int32_t owner_of(AtspiAccessible* node, milliseconds timeout) {
    connections_.home(node);
    std::string bus = node->parent.app && node->parent.app->bus_name ? node->parent.app->bus_name : "";
    if (auto it = owner_by_bus_.find(bus); it != owner_by_bus_.end()) return it->second;
    Call call(timeout);
    AtspiAccessible* app = atspi_accessible_get_application(node, &call.error);
    if (!app) return 0;
    GError* error = nullptr;
    std::int32_t pid = static_cast<std::int32_t>(atspi_accessible_get_process_id(app, &error));
    g_clear_error(&error);
    g_object_unref(app);
    if (pid > 0 && !bus.empty()) owner_by_bus_[bus] = pid;
    return pid;
  }

 private:
  Connections& connections_;
  // Which application's pid a bus connection belongs to (web content answers from a process of
  // its own but belongs to the window's application).
  std::unordered_map<std::string, std::int32_t> owner_by_bus_;
};

// What a node answers: its role, states, name, children, text and attributes.
class Nodes {
 public:
  explicit Nodes(Connections& connections) : connections_(connections) {}

  std::expected<AtspiRole, AXError> role_of(AtspiAccessible* node, milliseconds timeout) {
    connections_.home(node);
    Call call(timeout);
    AtspiRole role = atspi_accessible_get_role(node, &call.error);
    if (auto e = call.verdict(role == ATSPI_ROLE_INVALID, node); e != AXError::Success)
      return fail<AtspiRole>(e);
    return role;
  }

  AtspiStateSet* states_of(AtspiAccessible* node, milliseconds timeout) {
    connections_.home(node);
    Call call(timeout);
    return atspi_accessible_get_state_set(node);
  }

  std::expected<std::string, AXError> name_of(AtspiAccessible* node, milliseconds timeout) {
    connections_.home(node);
    Call call(timeout);
    gchar* name = atspi_accessible_get_name(node, &call.error);
    std::string out = name ? name : "";
    g_free(name);
    if (auto e = call.verdict(out.empty(), node); e != AXError::Success) return fail<std::string>(e);
    return out;
  }

  std::expected<std::vector<AtspiAccessible*>, AXError> children_of(AtspiAccessible* node,
                                                                    milliseconds timeout) {
    connections_.home(node);
    Call count_call(timeout);
    int count = atspi_accessible_get_child_count(node, &count_call.error);
    if (auto e = count_call.verdict(count <= 0, node); e != AXError::Success)
      return fail<std::vector<AtspiAccessible*>>(e);
    std::vector<AtspiAccessible*> out;
    for (int i = 0; i < count; ++i) {
      Call call(timeout);
      AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, &call.error);
      if (auto e = call.verdict(child == nullptr); e == AXError::CannotComplete) {
        for (auto* c : out) g_object_unref(c);
        if (child) g_object_unref(child);
        return fail<std::vector<AtspiAccessible*>>(e);
      }
      if (child) out.push_back(child);
    }
    return out;
  }

  // The text of a node's text interface from code point `begin` to `end` (-1: its end).
  std::expected<std::string, AXError> text_between(AtspiText* text, std::int64_t begin, std::int64_t end,
                                                   milliseconds timeout) {
    connections_.home(ATSPI_ACCESSIBLE(text));
    Call call(timeout);
    gchar* part = atspi_text_get_text(text, static_cast<gint>(begin), static_cast<gint>(end), &call.error);
    std::string out = part ? part : "";
    g_free(part);
    if (auto e = call.verdict(out.empty(), ATSPI_ACCESSIBLE(text)); e != AXError::Success)
      return fail<std::string>(e);
    return out;
  }

  // What the offset conversions need of a node's text: its length, and the whole text only when
  // it is short (see kWholeTextLimit).
  struct TextIndex {
    std::int64_t count = 0;  // code points
    std::optional<std::string> whole;

    // The bus counts code points, the layer's callers UTF-16 units.
    std::int64_t units_before(std::int64_t cp) const {
      const auto clamped = std::clamp<std::int64_t>(cp, 0, count);
      if (!whole) return clamped;
      return static_cast<std::int64_t>(
          zarn::text::utf16_offset_of_code_point(*whole, static_cast<std::size_t>(clamped)).value_or(0));
    }
    std::int64_t unit_count() const { return units_before(count); }
    // A boundary between the halves of a surrogate pair leaves that character out.
    std::optional<std::pair<std::int64_t, std::int64_t>> code_points(Range range) const {
      if (range.location < 0 || range.length < 0) return std::nullopt;
      if (whole) {
        auto inside = zarn::text::code_points_inside_utf16(*whole, static_cast<std::size_t>(range.location),
                                                           static_cast<std::size_t>(range.length));
        if (!inside) return std::nullopt;
        return std::pair{static_cast<std::int64_t>(inside->first), static_cast<std::int64_t>(inside->second)};
      }
      if (range.location + range.length > count) return std::nullopt;
      return std::pair{range.location, range.location + range.length};
    }
  };

  std::expected<TextIndex, AXError> index_of(AtspiText* text, milliseconds timeout) {
    connections_.home(ATSPI_ACCESSIBLE(text));
    TextIndex index;
    {
      Call call(timeout);
      const int count = atspi_text_get_character_count(text, &call.error);
      if (auto e = call.verdict(count <= 0, ATSPI_ACCESSIBLE(text)); e != AXError::Success)
        return fail<TextIndex>(e);
      index.count = std::max(count, 0);
    }
    if (index.count <= kWholeTextLimit) {
      auto all = text_between(text, 0, -1, timeout);
      if (!all) return fail<TextIndex>(all.error());
      index.count = static_cast<std::int64_t>(zarn::text::code_point_count(*all));
      index.whole = std::move(*all);
    }
    return index;
  }

  // Code points `begin` to `end` of a text the index describes.
  std::expected<std::string, AXError> slice_of(AtspiText* text, const TextIndex& index, std::int64_t begin,
                                               std::int64_t end, milliseconds timeout) {
    if (end <= begin) return std::string();
    if (index.whole) {
      auto from = zarn::text::first_code_points(*index.whole, static_cast<std::size_t>(begin)).size();
      auto to = zarn::text::first_code_points(*index.whole, static_cast<std::size_t>(end)).size();
      return index.whole->substr(from, to - from);
    }
    return text_between(text, begin, end, timeout);
  }

  // The selected range in code points: the first selection, else the caret.
  std::expected<std::pair<std::int64_t, std::int64_t>, AXError> selection_of(AtspiText* text,
                                                                             milliseconds timeout) {
    connections_.home(ATSPI_ACCESSIBLE(text));
    using Out = std::pair<std::int64_t, std::int64_t>;
    Call count_call(timeout);
    int selections = atspi_text_get_n_selections(text, &count_call.error);
    if (auto e = count_call.verdict(selections <= 0); e != AXError::Success) return fail<Out>(e);
    if (selections > 0) {
      Call call(timeout);
      AtspiRange* range = atspi_text_get_selection(text, 0, &call.error);
      if (auto e = call.verdict(range == nullptr); e != AXError::Success) {
        if (range) g_free(range);
        return fail<Out>(e);
      }
      if (range) {
        Out out{std::min(range->start_offset, range->end_offset),
                std::max(range->start_offset, range->end_offset)};
        g_free(range);
        if (out.second > out.first) return out;
      }
    }
    Call caret_call(timeout);
    int caret = atspi_text_get_caret_offset(text, &caret_call.error);
    if (auto e = caret_call.verdict(caret < 0, ATSPI_ACCESSIBLE(text)); e != AXError::Success)
      return fail<Out>(e);
    if (caret < 0) return fail<Out>(AXError::NoValue);
    return Out{caret, caret};
  }

  Copied node_attribute(AtspiAccessible* node, std::string_view name, milliseconds timeout) {
    connections_.home(node);
    auto ok = [](Value v) { return Copied{AXError::Success, std::move(v)}; };
    auto failed = [](AXError e) { return Copied{e, std::nullopt}; };
    if (name == "AXRole" || name == "AXSubrole") {
      auto role = role_of(node, timeout);
      if (!role) return failed(role.error());
      if (name == "AXSubrole") {
        if (*role == ATSPI_ROLE_PASSWORD_TEXT) return ok(std::string("AXSecureTextField"));
        return failed(AXError::NoValue);
      }
      AtspiStateSet* states = states_of(node, timeout);
      auto text = ax_role(*role, states);
      if (states) g_object_unref(states);
      return ok(std::move(text));
    }
    if (name == "AXRoleDescription") {
      Call call(timeout);
      gchar* description = atspi_accessible_get_localized_role_name(node, &call.error);
      std::string out = description ? description : "";
      g_free(description);
      if (auto e = call.verdict(out.empty()); e != AXError::Success) return failed(e);
      return ok(std::move(out));
    }
    if (name == "AXTitle") {
      auto title = name_of(node, timeout);
      if (!title) return failed(title.error());
      return ok(std::move(*title));
    }
    if (name == "AXChildren") {
      auto kids = children_of(node, timeout);
      if (!kids) return failed(kids.error());
      ElementList list;
      for (auto* k : *kids) list.items.push_back(node_element(k));
      return ok(std::move(list));
    }
    if (name == "AXFrame") {
      auto found = interface_of(node, atspi_accessible_get_component_iface, timeout);
      if (!found) return failed(found.error());
      AtspiComponent* component = *found;
      if (!component) return failed(AXError::AttributeUnsupported);
      Call call(timeout);
      AtspiRect* r = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &call.error);
      g_object_unref(component);
      auto e = call.verdict(r == nullptr);
      if (e != AXError::Success || !r) {
        if (r) g_free(r);
        return failed(e != AXError::Success ? e : AXError::NoValue);
      }
      Rect out{double(r->x), double(r->y), double(r->width), double(r->height)};
      g_free(r);
      return ok(out);
    }
    if (name == "AXURL") {
      auto found = interface_of(node, atspi_accessible_get_document_iface, timeout);
      if (!found) return failed(found.error());
      AtspiDocument* document = *found;
      if (!document) return failed(AXError::AttributeUnsupported);
      std::string url;
      AXError e = AXError::Success;
      for (const char* key : {"DocURL", "URI", "URL"}) {
        Call call(timeout);
        gchar* v =
            atspi_document_get_document_attribute_value(document, const_cast<gchar*>(key), &call.error);
        if (v && *v) url = v;
        g_free(v);
        e = call.verdict(url.empty());
        if (!url.empty() || e == AXError::CannotComplete) break;
        e = AXError::Success;
      }
      g_object_unref(document);
      if (e != AXError::Success) return failed(e);
      if (url.empty()) return failed(AXError::NoValue);
      return ok(std::move(url));
    }
    if (name == "AXValue" || name == "AXSelectedText" || name == "AXSelectedTextRange" ||
        name == "AXNumberOfCharacters") {
      auto found = interface_of(node, atspi_accessible_get_text_iface, timeout);
      if (!found) return failed(found.error());
      AtspiText* text = *found;
      if (!text) {
        if (name != "AXValue") return failed(AXError::AttributeUnsupported);
        return value_without_text(node, timeout);
      }
      if (name == "AXValue") {
        // The value is the whole text by definition; readers that want a part ask for a range.
        auto all = text_between(text, 0, -1, timeout);
        g_object_unref(text);
        if (!all) return failed(all.error());
        return ok(std::move(*all));
      }
      auto index = index_of(text, timeout);
      if (!index) {
        g_object_unref(text);
        return failed(index.error());
      }
      if (name == "AXNumberOfCharacters") {
        g_object_unref(text);
        return ok(index->unit_count());
      }
      if (name == "AXSelectedTextRange") {
        auto role = role_of(node, timeout);
        AtspiStateSet* states = role ? states_of(node, timeout) : nullptr;
        const bool typing = role && takes_typing(*role, states);
        if (states) g_object_unref(states);
        if (!role || !typing) {
          g_object_unref(text);
          return failed(role ? AXError::AttributeUnsupported : role.error());
        }
      }
      auto selection = selection_of(text, timeout);
      if (!selection) {
        g_object_unref(text);
        return failed(selection.error());
      }
      auto begin = std::clamp<std::int64_t>(selection->first, 0, index->count);
      auto end = std::clamp<std::int64_t>(selection->second, begin, index->count);
      if (name == "AXSelectedText") {
        auto selected = slice_of(text, *index, begin, end, timeout);
        g_object_unref(text);
        if (!selected) return failed(selected.error());
        return ok(std::move(*selected));
      }
      g_object_unref(text);
      auto location = index->units_before(begin);
      return ok(Range{location, index->units_before(end) - location});
    }
    return failed(AXError::AttributeUnsupported);
  }

  // "AXValue" of an element without text: a value interface's number, or a label's name.
  Copied value_without_text(AtspiAccessible* node, milliseconds timeout) {
    connections_.home(node);
    auto found = interface_of(node, atspi_accessible_get_value_iface, timeout);
    if (!found) return {found.error(), std::nullopt};
    if (AtspiValue* value = *found) {
      Call call(timeout);
      double current = atspi_value_get_current_value(value, &call.error);
      g_object_unref(value);
      if (auto e = call.verdict(false); e != AXError::Success) return {e, std::nullopt};
      return {AXError::Success, Value(current)};
    }
    return {AXError::NoValue, std::nullopt};
  }

  Copied node_parameterized(AtspiAccessible* node, std::string_view name, const Value& parameter,
                            milliseconds timeout) {
    connections_.home(node);
    if (name != "AXStringForRange" && name != "AXBoundsForRange")
      return {AXError::ParameterizedAttributeUnsupported, std::nullopt};
    const Range* range = std::get_if<Range>(&parameter);
    if (!range) return {AXError::IllegalArgument, std::nullopt};
    auto found = interface_of(node, atspi_accessible_get_text_iface, timeout);
    if (!found) return {found.error(), std::nullopt};
    AtspiText* text = *found;
    if (!text) return {AXError::ParameterizedAttributeUnsupported, std::nullopt};
    auto index = index_of(text, timeout);
    if (!index) {
      g_object_unref(text);
      return {index.error(), std::nullopt};
    }
    auto points = index->code_points(*range);
    if (!points) {
      g_object_unref(text);
      return {AXError::IllegalArgument, std::nullopt};
    }
    if (name == "AXStringForRange") {
      auto part = slice_of(text, *index, points->first, points->second, timeout);
      g_object_unref(text);
      if (!part) return {part.error(), std::nullopt};
      return {AXError::Success, Value(std::move(*part))};
    }
    Call call(timeout);
    AtspiRect* r = nullptr;
    if (points->second > points->first) {
      r = atspi_text_get_range_extents(text, static_cast<gint>(points->first),
                                       static_cast<gint>(points->second), ATSPI_COORD_TYPE_SCREEN,
                                       &call.error);
    } else {
      r = atspi_text_get_character_extents(text, static_cast<gint>(points->first), ATSPI_COORD_TYPE_SCREEN,
                                           &call.error);
    }
    g_object_unref(text);
    auto e = call.verdict(r == nullptr);
    if (e != AXError::Success || !r) {
      if (r) g_free(r);
      return {e != AXError::Success ? e : AXError::NoValue, std::nullopt};
    }
    Rect out{double(r->x), double(r->y), points->second > points->first ? double(r->width) : 0.0,
             double(r->height)};
    g_free(r);
    return {AXError::Success, Value(out)};
  }

 private:
  Connections& connections_;
};

// An application's windows and where its focus lies in them, web documents included.
class Windows {
 public:
  Windows(Connections& connections, Nodes& nodes) : connections_(connections), nodes_(nodes) {}

  // The last focused match below `root`, owned, or none.
  std::expected<AtspiAccessible*, AXError> focused_below(AtspiAccessible* root, milliseconds timeout) {
    connections_.home(root);
    AtspiCollection* collection = TRY(interface_of(root, atspi_accessible_get_collection_iface, timeout));
    if (!collection) return static_cast<AtspiAccessible*>(nullptr);
    AtspiStateSet* wanted = atspi_state_set_new(nullptr);
    atspi_state_set_add(wanted, ATSPI_STATE_FOCUSED);
    AtspiMatchRule* rule = atspi_match_rule_new(
        wanted, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
        ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE);
    Call call(timeout);
    GArray* matches = atspi_collection_get_matches(collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 0,
                                                   TRUE, &call.error);
    auto verdict = call.verdict(matches == nullptr);
    g_object_unref(rule);
    g_object_unref(wanted);
    g_object_unref(collection);
    AtspiAccessible* found = nullptr;
    if (matches) {
      // An application may keep focus in windows the user does not see (a browser's hidden
      // background pages): the last match in its active window is the one being typed in, and
      // the last match at all only when none lies there.
      AtspiAccessible* in_active = nullptr;
      for (guint i = 0; i < matches->len; ++i) {
        auto* m = g_array_index(matches, AtspiAccessible*, i);
        if (verdict == AXError::Success && matches->len > 1 && in_active_window(m, timeout)) {
          if (in_active) g_object_unref(in_active);
          in_active = static_cast<AtspiAccessible*>(g_object_ref(m));
        }
        if (found) g_object_unref(found);
        found = m;
      }
      g_array_free(matches, TRUE);
      if (in_active) {
        if (found) g_object_unref(found);
        found = in_active;
      }
    }
    if (verdict != AXError::Success) {
      if (found) g_object_unref(found);
      return fail<AtspiAccessible*>(verdict);
    }
    return found;
  }

  // Whether the top-level window that holds `node` is its application's active one.
  bool in_active_window(AtspiAccessible* node, milliseconds timeout) {
    AtspiAccessible* current = static_cast<AtspiAccessible*>(g_object_ref(node));
    bool active = false;
    for (int depth = 0; depth < kMaxParentClimb && current; ++depth) {
      Call call(timeout);
      AtspiAccessible* parent = atspi_accessible_get_parent(current, &call.error);
      if (!parent || call.verdict(false) != AXError::Success) {
        if (parent) g_object_unref(parent);
        break;
      }
      auto role = nodes_.role_of(parent, timeout);
      if (role && *role == ATSPI_ROLE_APPLICATION) {
        AtspiStateSet* states = nodes_.states_of(current, timeout);
        active = has_state(states, ATSPI_STATE_ACTIVE);
        if (states) g_object_unref(states);
        g_object_unref(parent);
        break;
      }
      g_object_unref(current);
      current = parent;
    }
    if (current) g_object_unref(current);
    return active;
  }

  // Web documents embedded below `start`: their content answers from processes of its own, which
  // a search of the window's application does not enter.
  std::expected<std::vector<AtspiAccessible*>, AXError> documents_below(AtspiAccessible* start,
                                                                        milliseconds timeout) {
    std::vector<AtspiAccessible*> documents;
    std::vector<std::pair<AtspiAccessible*, int>> queue{
        {static_cast<AtspiAccessible*>(g_object_ref(start)), 0}};
    int visited = 0;
    AXError failure = AXError::Success;
    for (std::size_t i = 0; i < queue.size(); ++i) {
      auto [node, depth] = queue[i];
      if (failure != AXError::Success || ++visited > kMaxDocumentSearchNodes) continue;
      auto role = nodes_.role_of(node, timeout);
      if (!role) {
        if (role.error() == AXError::CannotComplete) failure = role.error();
        continue;
      }
      if (*role == ATSPI_ROLE_DOCUMENT_WEB) {
        documents.push_back(static_cast<AtspiAccessible*>(g_object_ref(node)));
        continue;
      }
      if (depth >= kMaxDocumentSearchDepth) continue;
      auto kids = nodes_.children_of(node, timeout);
      if (!kids) {
        if (kids.error() == AXError::CannotComplete) failure = kids.error();
        continue;
      }
      if (static_cast<int>(kids->size()) > kMaxChildrenSearched) {
        for (auto* k : *kids) g_object_unref(k);
        continue;
      }
      for (auto* k : *kids) queue.emplace_back(k, depth + 1);
    }
    for (auto& [node, depth] : queue) g_object_unref(node);
    if (failure != AXError::Success) {
      for (auto* d : documents) g_object_unref(d);
      return fail<std::vector<AtspiAccessible*>>(failure);
    }
    return documents;
  }

  // The application's active window, owned, or none.
  AtspiAccessible* active_window(AtspiAccessible* app, milliseconds timeout, AXError* error) {
    auto kids = nodes_.children_of(app, timeout);
    if (!kids) {
      *error = kids.error();
      return nullptr;
    }
    AtspiAccessible* active = nullptr;
    for (auto* k : *kids) {
      AtspiStateSet* states = active ? nullptr : nodes_.states_of(k, timeout);
      if (!active && has_state(states, ATSPI_STATE_ACTIVE)) {
        active = k;
      } else {
        g_object_unref(k);
      }
      if (states) g_object_unref(states);
    }
    *error = active ? AXError::Success : AXError::NoValue;
    return active;
  }

  Copied focused_element(AtspiAccessible* app, milliseconds timeout) {
    auto direct = focused_below(app, timeout);
    if (!direct) return {direct.error(), std::nullopt};
    if (*direct) return {AXError::Success, Value(node_element(*direct))};
    AXError window_error = AXError::Success;
    AtspiAccessible* window = active_window(app, timeout, &window_error);
    if (window_error == AXError::CannotComplete) return {window_error, std::nullopt};
    auto documents = documents_below(window ? window : app, timeout);
    if (window) g_object_unref(window);
    if (!documents) return {documents.error(), std::nullopt};
    AtspiAccessible* found = nullptr;
    AXError failure = AXError::Success;
    for (auto* doc : *documents) {
      if (!found && failure == AXError::Success) {
        auto inner = focused_below(doc, timeout);
        if (!inner) {
          failure = inner.error();
        } else if (*inner) {
          found = *inner;
        } else {
          AtspiStateSet* states = nodes_.states_of(doc, timeout);
          if (has_state(states, ATSPI_STATE_FOCUSED))
            found = static_cast<AtspiAccessible*>(g_object_ref(doc));
          if (states) g_object_unref(states);
        }
      }
      g_object_unref(doc);
    }
    if (found) return {AXError::Success, Value(node_element(found))};
    return {failure != AXError::Success ? failure : AXError::NoValue, std::nullopt};
  }

 private:
  Connections& connections_;
  Nodes& nodes_;
};

// How many screen pixels make one pixel of an application's geometry. An application that
// scales its windows reports its element geometry unscaled, and the bus does not say by how much:
// its top-level windows as it reports them are matched against the same windows as the window
// server has them. One that matches none counts as unscaled.
class Scales {
 public:
  Scales(Applications& applications, Nodes& nodes) : applications_(applications), nodes_(nodes) {}

  int scale_of(std::int32_t pid, workspace::Workspace& workspace, milliseconds timeout) {
    if (pid <= 0) return 1;
    const auto now = Clock::now();
    if (auto it = known_.find(pid); it != known_.end() && now < it->second.next_look) return it->second.scale;
    if (known_.size() >= kMaxKnownScales && !known_.contains(pid)) known_.clear();
    Known& known = known_[pid];
    if (const auto scale = find_scale(pid, workspace, timeout)) {
      known.scale = *scale;
      known.matched = true;
      known.retry = kFirstUnmatchedRetry;
      known.next_look = now + kWindowScaleRecheck;
    } else if (known.matched) {
      known.next_look = now + kWindowScaleRecheck;
    } else {
      known.next_look = now + known.retry;
      known.retry = std::min<milliseconds>(known.retry * 2, kWindowScaleRecheck);
    }
    return known.scale;
  }

 private:
  struct Known {
    int scale = 1;
    bool matched = false;
    milliseconds retry = kFirstUnmatchedRetry;
    Clock::time_point next_look;
  };

  std::optional<int> find_scale(std::int32_t pid, workspace::Workspace& workspace, milliseconds timeout) {
    const auto frames = workspace.window_frames(pid);
    if (frames.empty()) return std::nullopt;
    AXError error = AXError::Success;
    AtspiAccessible* app = applications_.find_application(pid, timeout, &error);
    if (!app) return std::nullopt;
    auto windows = nodes_.children_of(app, timeout);
    g_object_unref(app);
    if (!windows) return std::nullopt;
    std::optional<int> scale;
    for (auto* window : *windows) {
      if (!scale) scale = match(window, frames, timeout);
      g_object_unref(window);
    }
    return scale;
  }

  // The whole factor by which one of the frames is this window: the toolkit divides its frame by
  // the factor, rounding down, so each side may fall short by up to the factor.
  std::optional<int> match(AtspiAccessible* window, const std::vector<workspace::WindowFrame>& frames,
                           milliseconds timeout) {
    auto found = interface_of(window, atspi_accessible_get_component_iface, timeout);
    if (!found || !*found) return std::nullopt;
    Call call(timeout);
    AtspiRect* r = atspi_component_get_extents(*found, ATSPI_COORD_TYPE_SCREEN, &call.error);
    g_object_unref(*found);
    if (call.verdict(r == nullptr) != AXError::Success || !r) {
      if (r) g_free(r);
      return std::nullopt;
    }
    const AtspiRect bus = *r;
    g_free(r);
    if (bus.width <= 0 || bus.height <= 0) return std::nullopt;
    // A window the toolkit does not draw now reports no position.
    const bool placed = bus.x != G_MININT && bus.y != G_MININT;
    for (int s = 1; s <= kMaxWindowScale; ++s) {
      const auto near = [s](std::int64_t server, std::int64_t reported) {
        const std::int64_t gap = server - reported * s;
        return gap >= -s && gap <= s;
      };
      for (const auto& f : frames) {
        if (near(f.width, bus.width) && near(f.height, bus.height) &&
            (!placed || (near(f.x, bus.x) && near(f.y, bus.y))))
          return s;
      }
    }
    return std::nullopt;
  }

  Applications& applications_;
  Nodes& nodes_;
  std::unordered_map<std::int32_t, Known> known_;
};

// Elements found through an application belong to it, web content included, whose nodes answer
// from a process of their own.
Copied owned_by(Copied copied, std::int32_t pid) {
  if (pid <= 0 || !copied.value) return copied;
  const auto stamp = [pid](ElementRef& ref) {
    auto* e = static_cast<AtspiElement*>(ref.get());
    if (e && e->kind == Kind::Node && e->pid == 0) e->pid = pid;
  };
  if (auto* one = std::get_if<ElementRef>(&*copied.value)) stamp(*one);
  if (auto* list = std::get_if<ElementList>(&*copied.value))
    for (auto& ref : list->items) stamp(ref);
  return copied;
}

}  // namespace

// The bus's events, routed to the observers that asked for them as the layer's notifications.
class EventRouting {
 public:
  EventRouting(AccessibilityThread& thread, Connections& connections, Nodes& nodes,
               Applications& applications)
      : thread_(thread), connections_(connections), nodes_(nodes), applications_(applications) {}

  void on_event(AtspiEvent* event);
  void deliver(std::string type, int detail1, AtspiAccessible* source, std::optional<AtspiRect> bounds);

  // Registers for the events the notifications come from; on the layer's thread.
  void listen();
  // Ends the listening and forgets every observer; tasks still queued find the routing gone.
  void stop();

  std::set<AtspiObserver*> observers;

 private:
  AccessibilityThread& thread_;
  Connections& connections_;
  Nodes& nodes_;
  Applications& applications_;
  // Tasks this routing posts to the thread hold it weakly: the thread outlives the layer, and a
  // task still queued when the layer goes must find it gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  AtspiEventListener* listener_ = nullptr;
  std::map<std::string, AtspiRect> last_window_bounds_;
};

struct AtspiAccessibility::State {
  explicit State(AccessibilityThread& t)
      : thread(&t),
        connections(t),
        applications(connections),
        nodes(connections),
        windows(connections, nodes),
        scales(applications, nodes),
        events(t, connections, nodes, applications) {}

  AccessibilityThread* thread = nullptr;
  bool connected = false;
  bool enabled_requested = false;
  Connections connections;
  Applications applications;
  Nodes nodes;
  Windows windows;
  Scales scales;
  EventRouting events;
  GSource* homing = nullptr;

  // A rectangle the element's application reported, in screen pixels.
  Copied in_screen_pixels(const AtspiElement& e, Copied copied, workspace::Workspace& workspace) {
    Rect* r = copied.value ? std::get_if<Rect>(&*copied.value) : nullptr;
    if (!r) return copied;
    const std::int32_t pid = e.pid > 0 ? e.pid : applications.owner_of(e.node, e.timeout);
    const int s = scales.scale_of(pid, workspace, e.timeout);
    if (s != 1) *r = Rect{r->x * s, r->y * s, r->width * s, r->height * s};
    return copied;
  }

  // Asks the desktop to have every application build its accessibility tree (toolkits that do
  // so only while a screen reader runs, Chromium among them, read this switch).
  void request_enabled() {
    if (enabled_requested) return;
    enabled_requested = true;
    GError* error = nullptr;
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!session) {
      g_clear_error(&error);
      return;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        session, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    if (reply) g_variant_unref(reply);
    g_clear_error(&error);
    g_object_unref(session);
  }
};

namespace {

// Whether the session has an accessibility bus that answers. Connecting without one would end
// the process inside the bus library, so this is asked first.
bool accessibility_bus_reachable() {
  std::string address;
  if (const char* env = g_getenv("AT_SPI_BUS_ADDRESS"); env && *env) {
    address = env;
  } else {
    GError* error = nullptr;
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!session) {
      g_clear_error(&error);
      return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                  "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
    g_object_unref(session);
    if (!reply) {
      g_clear_error(&error);
      return false;
    }
    const gchar* a = nullptr;
    g_variant_get(reply, "(&s)", &a);
    address = a ? a : "";
    g_variant_unref(reply);
  }
  if (address.empty()) return false;
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return true;
}

bool process_exists(std::int32_t pid) {
  std::error_code ec;
  return pid > 0 && std::filesystem::exists("/proc/" + std::to_string(pid), ec);
}

}  // namespace

// ---- observers ----

class AtspiObserver final : public Observer {
 public:
  AtspiObserver(EventRouting& events, std::int32_t pid, ObserverCallback callback)
      : events_(events), pid_(pid), callback_(std::move(callback)) {}
  ~AtspiObserver() override { events_.observers.erase(this); }

  AXError add_notification(const Element&, std::string_view notification) override {
    static constexpr std::string_view kKnown[] = {
        "AXFocusedUIElementChanged", "AXSelectedTextChanged", "AXValueChanged", "AXWindowMoved",
        "AXWindowResized",           "AXLayoutChanged"};
    if (std::find(std::begin(kKnown), std::end(kKnown), notification) == std::end(kKnown))
      return AXError::NotificationUnsupported;
    if (!notifications_.insert(std::string(notification)).second)
      return AXError::NotificationAlreadyRegistered;
    return AXError::Success;
  }

  bool schedule_on_main_loop() override {
    if (notifications_.empty()) return false;
    events_.observers.insert(this);
    return true;
  }

  bool wants(std::int32_t pid, const std::string& notification) const {
    return pid == pid_ && notifications_.count(notification);
  }
  void notify(std::int32_t pid, const std::string& notification) {
    if (wants(pid, notification)) callback_(notification);
  }

 private:
  EventRouting& events_;
  std::int32_t pid_;
  ObserverCallback callback_;
  std::set<std::string> notifications_;
};

void EventRouting::on_event(AtspiEvent* event) {
  if (!event || !event->type || !event->source) return;
  connections_.home(event->source);
  std::optional<AtspiRect> bounds;
  if (G_VALUE_HOLDS(&event->any_data, ATSPI_TYPE_RECT)) {
    if (auto* r = static_cast<AtspiRect*>(g_value_get_boxed(&event->any_data))) bounds = *r;
  }
  // The event may arrive inside another call's wait; it is handled after that call instead.
  auto* source = static_cast<AtspiAccessible*>(g_object_ref(event->source));
  thread_.post([this, alive = std::weak_ptr<bool>(alive_), type = std::string(event->type),
                detail1 = event->detail1, source, bounds] {
    if (alive.lock()) deliver(type, detail1, source, bounds);
    g_object_unref(source);
  });
}

void EventRouting::deliver(std::string type, int detail1, AtspiAccessible* source,
                           std::optional<AtspiRect> bounds) {
  if (observers.empty()) return;
  std::vector<std::string> names;
  if (type.rfind("object:state-changed:focused", 0) == 0) {
    if (detail1 == 1) names.push_back("AXFocusedUIElementChanged");
  } else if (type.rfind("object:text-changed", 0) == 0) {
    names.push_back("AXValueChanged");
  } else if (type.rfind("object:text-caret-moved", 0) == 0 ||
             type.rfind("object:text-selection-changed", 0) == 0) {
    names.push_back("AXSelectedTextChanged");
  } else if (type.rfind("object:bounds-changed", 0) == 0) {
    auto role = nodes_.role_of(source, milliseconds(500));
    if (!role || (*role != ATSPI_ROLE_FRAME && *role != ATSPI_ROLE_WINDOW && *role != ATSPI_ROLE_DIALOG))
      return;
    AtspiElement probe(Kind::Node, 0, static_cast<AtspiAccessible*>(g_object_ref(source)));
    auto key = probe.identity();
    auto previous = last_window_bounds_.find(key);
    bool resized = bounds && previous != last_window_bounds_.end() &&
                   (previous->second.width != bounds->width || previous->second.height != bounds->height);
    if (bounds) last_window_bounds_[key] = *bounds;
    names.push_back(resized ? "AXWindowResized" : "AXWindowMoved");
  } else if (type.rfind("object:children-changed", 0) == 0) {
    names.push_back("AXLayoutChanged");
  }
  if (names.empty()) return;
  std::int32_t pid = applications_.owner_of(source, milliseconds(500));
  if (pid <= 0) return;
  if (names.front() == "AXLayoutChanged") {
    // WebKit may report content it laid out anew around the focus, the field's own text among
    // it, as children changing under the focused document instead of as a text change: the caret
    // may have moved all the same. Only changes under the focus count, and they are asked about
    // only for an application someone watches for them.
    const bool watched = std::any_of(observers.begin(), observers.end(),
                                     [&](AtspiObserver* o) { return o->wants(pid, names.front()); });
    if (!watched) return;
    AtspiStateSet* states = nodes_.states_of(source, milliseconds(500));
    const bool focused = has_state(states, ATSPI_STATE_FOCUSED);
    if (states) g_object_unref(states);
    if (!focused) return;
  }
  // A callback may drop observers; deliver to those still there.
  auto current = observers;
  for (auto* observer : current) {
    if (!observers.count(observer)) continue;
    for (const auto& name : names) observer->notify(pid, name);
  }
}

void EventRouting::listen() {
  listener_ = atspi_event_listener_new(
      [](AtspiEvent* event, void* data) {
        static_cast<EventRouting*>(data)->on_event(event);
        g_boxed_free(ATSPI_TYPE_EVENT, event);
      },
      this, nullptr);
  for (const char* type : kEventTypes) atspi_event_listener_register(listener_, type, nullptr);
}

void EventRouting::stop() {
  alive_.reset();
  if (listener_) {
    for (const char* type : kEventTypes) atspi_event_listener_deregister(listener_, type, nullptr);
    g_object_unref(listener_);
    listener_ = nullptr;
  }
  observers.clear();
}

// ---- the layer ----

AtspiAccessibility::AtspiAccessibility(AccessibilityThread& thread, workspace::Workspace& workspace)
    : thread_(thread), workspace_(workspace), state_(std::make_unique<State>(thread_)) {
  thread_.run_and_wait([this] {
    if (!accessibility_bus_reachable()) return;
    if (atspi_init() > 1) return;
    atspi_set_main_context(thread_.context());
    state_->connected = atspi_get_a11y_bus() != nullptr;
    if (!state_->connected) return;
    state_->events.listen();
    // Runs before every poll of this thread's loop, so right after each turn's dispatch.
    static GSourceFuncs kHoming = {
        [](GSource* source, gint* timeout) -> gboolean {
          *timeout = -1;
          (*reinterpret_cast<State**>(reinterpret_cast<char*>(source) + sizeof(GSource)))
              ->connections.home_all();
          return FALSE;
        },
        nullptr,
        [](GSource*, GSourceFunc, gpointer) -> gboolean { return G_SOURCE_CONTINUE; },
        nullptr,
        nullptr,
        nullptr};
    state_->homing = g_source_new(&kHoming, sizeof(GSource) + sizeof(State*));
    *reinterpret_cast<State**>(reinterpret_cast<char*>(state_->homing) + sizeof(GSource)) = state_.get();
    g_source_attach(state_->homing, thread_.context());
  });
}

AtspiAccessibility::~AtspiAccessibility() {
  thread_.run_and_wait([this] {
    state_->events.stop();
    if (state_->homing) {
      g_source_destroy(state_->homing);
      g_source_unref(state_->homing);
      state_->homing = nullptr;
    }
    state_->connections.release();
    // The bus connection stays open: the toolkit's own accessibility bridge in this process may
    // share it, and it ends with the process.
  });
}

void AtspiAccessibility::post_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  thread_.post_after(delay, std::move(fn));
}

ElementRef AtspiAccessibility::create_system_wide() {
  return std::make_unique<AtspiElement>(Kind::SystemWide, 0, nullptr);
}

ElementRef AtspiAccessibility::create_application(std::int32_t pid) {
  return std::make_unique<AtspiElement>(Kind::Application, pid, nullptr);
}

AXError AtspiAccessibility::set_messaging_timeout(Element& element, std::chrono::milliseconds timeout) {
  if (timeout.count() <= 0) return AXError::IllegalArgument;
  static_cast<AtspiElement&>(element).timeout = timeout;
  return AXError::Success;
}

Copied AtspiAccessibility::copy_attribute_value(const Element& element, std::string_view attribute) {
  if (!state_->connected) return {AXError::APIDisabled, std::nullopt};
  const auto& e = static_cast<const AtspiElement&>(element);
  auto& s = *state_;
  switch (e.kind) {
    case Kind::SystemWide: {
      if (attribute == "AXRole") return {AXError::Success, Value(std::string("AXSystemWide"))};
      if (attribute != "AXFocusedApplication" && attribute != "AXFocusedUIElement")
        return {AXError::AttributeUnsupported, std::nullopt};
      auto front = workspace_.frontmost_application();
      if (!front) return {AXError::NoValue, std::nullopt};
      AXError error = AXError::Success;
      AtspiAccessible* app = s.applications.find_application(front->pid, e.timeout, &error);
      // An application that is not on the bus has no element to hand out.
      if (!app) return {error == AXError::CannotComplete ? AXError::NoValue : error, std::nullopt};
      if (attribute == "AXFocusedApplication") {
        g_object_unref(app);
        return {AXError::Success,
                Value(ElementRef(std::make_unique<AtspiElement>(Kind::Application, front->pid, nullptr)))};
      }
      auto focused = s.windows.focused_element(app, e.timeout);
      g_object_unref(app);
      return owned_by(std::move(focused), front->pid);
    }
    case Kind::Application: {
      if (attribute == "AXRole") return {AXError::Success, Value(std::string("AXApplication"))};
      AXError error = AXError::Success;
      AtspiAccessible* app = s.applications.find_application(e.pid, e.timeout, &error);
      if (!app) {
        return {process_exists(e.pid) ? AXError::CannotComplete : AXError::InvalidUIElement, std::nullopt};
      }
      Copied out;
      if (attribute == "AXFocusedUIElement") {
        out = s.windows.focused_element(app, e.timeout);
      } else if (attribute == "AXFocusedWindow") {
        AtspiAccessible* window = s.windows.active_window(app, e.timeout, &error);
        out = window ? Copied{AXError::Success, Value(node_element(window))} : Copied{error, std::nullopt};
      } else if (attribute == "AXTitle" || attribute == "AXChildren") {
        out = s.nodes.node_attribute(app, attribute, e.timeout);
      } else {
        out = {AXError::AttributeUnsupported, std::nullopt};
      }
      g_object_unref(app);
      return owned_by(std::move(out), e.pid);
    }
    case Kind::Node: {
      auto out = owned_by(s.nodes.node_attribute(e.node, attribute, e.timeout), e.pid);
      if (attribute == "AXFrame") return s.in_screen_pixels(e, std::move(out), workspace_);
      return out;
    }
  }
  return {AXError::Failure, std::nullopt};
}

Copied AtspiAccessibility::copy_parameterized_attribute_value(const Element& element,
                                                              std::string_view attribute,
                                                              const Value& parameter) {
  if (!state_->connected) return {AXError::APIDisabled, std::nullopt};
  const auto& e = static_cast<const AtspiElement&>(element);
  if (e.kind != Kind::Node) return {AXError::ParameterizedAttributeUnsupported, std::nullopt};
  auto out = state_->nodes.node_parameterized(e.node, attribute, parameter, e.timeout);
  if (attribute == "AXBoundsForRange") return state_->in_screen_pixels(e, std::move(out), workspace_);
  return out;
}

AXError AtspiAccessibility::set_attribute_value(const Element& element, std::string_view attribute,
                                                const Value& value) {
  if (!state_->connected) return AXError::APIDisabled;
  // The desktop has one switch for every application's tree and none per application: the
  // per-application enhanced interface is not there to be set.
  if (attribute == kEnhancedUserInterface) return AXError::AttributeUnsupported;
  if (attribute == kManualAccessibility) {
    const bool* on = std::get_if<bool>(&value);
    if (!on) return AXError::IllegalArgument;
    if (*on) state_->request_enabled();
    return AXError::Success;
  }
  return AXError::AttributeUnsupported;
}

std::expected<std::int32_t, AXError> AtspiAccessibility::pid(const Element& element) {
  const auto& e = static_cast<const AtspiElement&>(element);
  switch (e.kind) {
    case Kind::SystemWide:
      return std::unexpected(AXError::IllegalArgument);
    case Kind::Application:
      return e.pid;
    case Kind::Node:
      break;
  }
  if (!state_->connected) return std::unexpected(AXError::APIDisabled);
  auto pid = state_->applications.owner_of(e.node, e.timeout);
  if (pid <= 0) return std::unexpected(AXError::InvalidUIElement);
  return pid;
}

bool AtspiAccessibility::is_process_trusted(Prompt prompt) {
  if (!state_->connected) return false;
  if (prompt == Prompt::Yes) state_->request_enabled();
  // Trusted when the desktop's registry answers for its applications.
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return false;
  Call call(milliseconds(1000));
  int count = atspi_accessible_get_child_count(desktop, &call.error);
  bool answered = call.verdict(count < 0) == AXError::Success && call.error == nullptr && count >= 0;
  g_object_unref(desktop);
  return answered;
}

std::expected<std::unique_ptr<Observer>, AXError> AtspiAccessibility::create_observer(
    std::int32_t pid, ObserverCallback callback) {
  if (!state_->connected) return std::unexpected(AXError::APIDisabled);
  if (pid <= 0 || !callback) return std::unexpected(AXError::IllegalArgument);
  return std::make_unique<AtspiObserver>(state_->events, pid, std::move(callback));
}

}  // namespace zarn::platform::accessibility
