/*
 * Answers the accessibility calls from a table of scripted nodes instead of a running desktop. The
 * setup methods fill that table, along with the delays, the trust flag and the scripted errors,
 * and elements are just node numbers looked up in it at the time of a call. A read finds its
 * script under mu_, lets go of the lock, waits out the application's delay and only then runs the
 * script. Notifications take the other direction: they are posted to the layer's thread and handed
 * to the observers scheduled for that pid. Writes and trust questions are recorded so that they
 * can be read back.
 */
#include "platform/accessibility/simulated_accessibility.hpp"

#include <algorithm>
#include <thread>

#include "base/text/utf16.hpp"
#include "base/text/utf8.hpp"

namespace zarn::platform::accessibility {

namespace {

// What an element starts with, including elements handed out as attribute values, which do not
// take over the time-out of the element they were read from.
constexpr std::chrono::milliseconds kDefaultMessagingTimeout{6000};

// Holds no state of the node itself, so references made before a script changes or a node is
// removed see the change on their next call. The time-out belongs to the reference: retain()
// copies its present value, and later changes to one reference leave the other alone. The API
// methods cast to this type unchecked, so they take only elements made here.
struct SimElement final : Element {
  SimElement(SimulatedAccessibility::NodeId n, std::chrono::milliseconds t) : node(n), timeout(t) {}
  std::string identity() const override { return "sim:" + std::to_string(node); }
  std::unique_ptr<Element> retain() const override { return std::make_unique<SimElement>(node, timeout); }
  SimulatedAccessibility::NodeId node;  // 0: the system-wide element
  std::chrono::milliseconds timeout;
};

std::int64_t utf16_size(const std::string& text) {
  return static_cast<std::int64_t>(zarn::text::utf16_length(text));
}

// The bytes of a UTF-16 range, as the desktop's text interface gives them (a character split
// between its surrogate halves left out); none outside the text.
std::optional<std::string> slice(const std::string& text, Range r) {
  // Must come before the casts below, which would turn a negative number into a huge unsigned one.
  if (r.location < 0 || r.length < 0) return std::nullopt;
  auto inside = zarn::text::code_points_inside_utf16(text, static_cast<std::size_t>(r.location),
                                                     static_cast<std::size_t>(r.length));
  if (!inside) return std::nullopt;
  // The pair holds a start and an end in code points, and the size of the prefix up to each is its
  // byte offset. In "aé😀b", the UTF-16 range {1, 3} covers code points 1 to 3, so bytes 1 to 7,
  // which is "é😀".
  const auto from = zarn::text::first_code_points(text, inside->first).size();
  const auto to = zarn::text::first_code_points(text, inside->second).size();
  return text.substr(from, to - from);
}

}  // namespace

class SimulatedAccessibility::SimObserver final : public Observer {
 public:
  SimObserver(SimulatedAccessibility& owner, std::int32_t pid, ObserverCallback cb)
      : owner_(owner), pid_(pid), callback_(std::move(cb)) {}
  // Takes the pointer out of the owner's list under its lock, so notify() no longer finds it. The
  // owner must therefore outlive its observers. For an observer that was never scheduled this
  // erases nothing.
  ~SimObserver() override {
    std::lock_guard lock(owner_.mu_);
    std::erase(owner_.observers_, this);
  }

  // The element is ignored: a name counts for the whole application of this observer. A scripted
  // error leaves the name unregistered, and adding the same name twice succeeds without a second
  // entry.
  AXError add_notification(const Element&, std::string_view notification) override {
    std::lock_guard lock(owner_.mu_);
    if (auto it = owner_.notification_errors_.find(std::string(notification));
        it != owner_.notification_errors_.end())
      return it->second;
    names_.insert(std::string(notification));
    return AXError::Success;
  }

  // Until this succeeds notify() does not see the observer. Call it once, because notify() calls
  // back once per list entry.
  bool schedule_on_main_loop() override {
    std::lock_guard lock(owner_.mu_);
    if (owner_.unschedulable_) return false;
    owner_.observers_.push_back(this);
    return true;
  }

  std::int32_t pid() const { return pid_; }
  // Call with the owner's mu_ held, which guards names_ too.
  bool wants(const std::string& n) const { return names_.count(n) > 0; }
  // Call without the owner's mu_, so that the callback can use the API, whose methods lock it
  // themselves.
  void call(const std::string& n) { callback_(n); }

 private:
  SimulatedAccessibility& owner_;
  std::int32_t pid_;
  ObserverCallback callback_;
  std::set<std::string> names_;
};

SimulatedAccessibility::SimulatedAccessibility(AccessibilityThread& thread) : thread_(thread) {}

// Gives the same node for a pid on later calls, and makes an empty one on the first.
SimulatedAccessibility::NodeId SimulatedAccessibility::application(std::int32_t pid) {
  std::lock_guard lock(mu_);
  if (auto it = applications_.find(pid); it != applications_.end()) return it->second;
  NodeId id = next_++;
  nodes_[id].pid = pid;
  applications_[pid] = id;
  return id;
}

// The new node hangs under no parent; it is reached through a script that refers to it, such as
// one made by set_children().
SimulatedAccessibility::NodeId SimulatedAccessibility::add_element(std::int32_t pid) {
  std::lock_guard lock(mu_);
  NodeId id = next_++;
  nodes_[id].pid = pid;
  return id;
}

// Keeps the entry and only marks it, so calls on references still held answer InvalidUIElement. An
// application's pid stays mapped to its marked node.
void SimulatedAccessibility::remove(NodeId node) {
  std::lock_guard lock(mu_);
  nodes_[node].removed = true;
}

void SimulatedAccessibility::set(NodeId node, std::string attribute, Answer answer) {
  set(node, std::move(attribute), std::function<Answer()>([answer] { return answer; }));
}

// Replaces an earlier script for the same attribute. The function runs anew for each read that
// gets past the delay, outside the lock, so its answer may change between reads. Scripts on node 0
// take precedence over the built-in answers of the system-wide element.
void SimulatedAccessibility::set(NodeId node, std::string attribute, std::function<Answer()> answer) {
  std::lock_guard lock(mu_);
  nodes_[node].attributes[std::move(attribute)] = std::move(answer);
}

void SimulatedAccessibility::set_parameterized(NodeId node, std::string attribute,
                                               std::function<Answer(const Value&)> answer) {
  std::lock_guard lock(mu_);
  nodes_[node].parameterized[std::move(attribute)] = std::move(answer);
}

void SimulatedAccessibility::set_children(NodeId node, std::vector<NodeId> children) {
  set(node, "AXChildren", ok(NodeRefs{std::move(children)}));
}

// Affects only pid(); attribute reads go on using the node's real pid. Success clears the error.
void SimulatedAccessibility::set_pid_error(NodeId node, AXError error) {
  std::lock_guard lock(mu_);
  if (error == AXError::Success) {
    nodes_[node].pid_error.reset();
  } else {
    nodes_[node].pid_error = error;
  }
}

void SimulatedAccessibility::set_text(NodeId node, std::string utf8, Range selection) {
  // Shared by the closures below, which keep the text alive after this method returns.
  auto text = std::make_shared<std::string>(std::move(utf8));
  set(node, "AXValue", [text] { return ok(*text); });
  set(node, "AXNumberOfCharacters", [text] { return ok(utf16_size(*text)); });
  set(node, "AXSelectedTextRange", [selection] { return ok(selection); });
  set(node, "AXSelectedText", [text, selection] {
    // A selection outside the text gives NoValue here, while the same range asked for through
    // AXStringForRange is the caller's mistake and gives IllegalArgument.
    auto s = slice(*text, selection);
    return s ? ok(*s) : error(AXError::NoValue);
  });
  set_parameterized(node, "AXStringForRange", [text](const Value& p) {
    const Range* r = std::get_if<Range>(&p);
    if (!r) return error(AXError::IllegalArgument);
    auto s = slice(*text, *r);
    return s ? ok(*s) : error(AXError::IllegalArgument);
  });
  set_parameterized(node, "AXBoundsForRange", [](const Value& p) {
    const Range* r = std::get_if<Range>(&p);
    if (!r) return error(AXError::IllegalArgument);
    // Lays the text out on one line, 8 pixels per UTF-16 unit from x = 10. The range {3, 5} gives
    // x = 34 and width 40. The range is not checked against the text's length.
    return ok(Rect{10.0 + 8.0 * double(r->location), 20.0, 8.0 * double(r->length), 16.0});
  });
}

// The pid needs no node yet; until it has one, unscripted reads on the system-wide element answer
// NoValue.
void SimulatedAccessibility::set_focused_application(std::int32_t pid) {
  std::lock_guard lock(mu_);
  focused_application_ = pid;
}

// Slows attribute reads only. Zero makes the application answer at once again.
void SimulatedAccessibility::set_response_delay(std::int32_t pid, std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  delays_[pid] = delay;
}

void SimulatedAccessibility::set_trusted(bool trusted) {
  std::lock_guard lock(mu_);
  trusted_ = trusted;
}

// Looked up when an observer is created, so existing observers are not affected. Success clears
// the entry.
void SimulatedAccessibility::set_observer_error(std::int32_t pid, AXError error) {
  std::lock_guard lock(mu_);
  if (error == AXError::Success) {
    observer_errors_.erase(pid);
  } else {
    observer_errors_[pid] = error;
  }
}

void SimulatedAccessibility::set_notification_error(std::string notification, AXError error) {
  std::lock_guard lock(mu_);
  if (error == AXError::Success) {
    notification_errors_.erase(notification);
  } else {
    notification_errors_[std::move(notification)] = error;
  }
}

void SimulatedAccessibility::set_observer_unschedulable(bool unschedulable) {
  std::lock_guard lock(mu_);
  unschedulable_ = unschedulable;
}

// Returns before the callbacks have run, as they are posted to the layer's thread. The observers
// are chosen when the posted task runs, not at the time of this call.
void SimulatedAccessibility::notify(std::int32_t pid, const std::string& notification) {
  thread_.post([this, pid, notification] {
    std::vector<SimObserver*> targets;
    {
      std::lock_guard lock(mu_);
      for (auto* o : observers_)
        if (o->pid() == pid && o->wants(notification)) targets.push_back(o);
    }
    for (auto* o : targets) {
      // An earlier callback in this loop may have dropped this observer, so the pointer is only
      // compared with the list until it is found there. The lock is released before the call, so
      // observers have to be dropped on this same thread for the check to hold.
      bool alive = false;
      {
        std::lock_guard lock(mu_);
        alive = std::find(observers_.begin(), observers_.end(), o) != observers_.end();
      }
      if (alive) o->call(notification);
    }
  });
}

// Lists scheduled observers in the order they were scheduled, so a pid appears once per entry.
std::vector<std::int32_t> SimulatedAccessibility::observed_pids() const {
  std::lock_guard lock(mu_);
  std::vector<std::int32_t> out;
  for (auto* o : observers_) out.push_back(o->pid());
  return out;
}

std::vector<SimulatedAccessibility::Write> SimulatedAccessibility::writes() const {
  std::lock_guard lock(mu_);
  return writes_;
}

std::vector<bool> SimulatedAccessibility::trust_prompts() const {
  std::lock_guard lock(mu_);
  return prompts_;
}

void SimulatedAccessibility::post_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  thread_.post_after(delay, std::move(fn));
}

ElementRef SimulatedAccessibility::create_system_wide() {
  return std::make_unique<SimElement>(0, kDefaultMessagingTimeout);
}

ElementRef SimulatedAccessibility::create_application(std::int32_t pid) {
  return std::make_unique<SimElement>(application(pid), kDefaultMessagingTimeout);
}

// Changes this reference only; zero and negative times are refused and leave the old value.
AXError SimulatedAccessibility::set_messaging_timeout(Element& element, std::chrono::milliseconds timeout) {
  if (timeout.count() <= 0) return AXError::IllegalArgument;
  static_cast<SimElement&>(element).timeout = timeout;
  return AXError::Success;
}

// Blocks the calling thread for the shorter of delay and time-out, and so must be called without
// mu_. With a delay of 200 ms and a time-out of 100 ms it sleeps 100 ms and gives CannotComplete;
// with a delay of 50 ms it sleeps 50 ms and succeeds. A delay equal to the time-out counts as too
// late.
AXError SimulatedAccessibility::respond(std::int32_t pid, std::chrono::milliseconds timeout) {
  std::chrono::milliseconds delay{0};
  {
    std::lock_guard lock(mu_);
    if (auto it = delays_.find(pid); it != delays_.end()) delay = it->second;
  }
  if (delay.count() == 0) return AXError::Success;
  std::this_thread::sleep_for(std::min(delay, timeout));
  return delay >= timeout ? AXError::CannotComplete : AXError::Success;
}

Value SimulatedAccessibility::to_value(const ScriptValue& v, std::chrono::milliseconds timeout) {
  (void)timeout;
  // Node numbers become fresh elements on each read, so two reads of one attribute give separate
  // references with equal identities. The other alternatives pass through as they are.
  return std::visit(
      [](const auto& x) -> Value {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, NodeRef>) {
          return ElementRef(std::make_unique<SimElement>(x.id, kDefaultMessagingTimeout));
        } else if constexpr (std::is_same_v<T, NodeRefs>) {
          ElementList list;
          for (auto id : x.ids)
            list.items.push_back(std::make_unique<SimElement>(id, kDefaultMessagingTimeout));
          return list;
        } else {
          return x;
        }
      },
      v);
}

Copied SimulatedAccessibility::copy_attribute_value(const Element& element, std::string_view attribute) {
  const auto& e = static_cast<const SimElement&>(element);
  // The script is copied out under the lock and run after it is released, so it may call the setup
  // methods itself and a slow application does not hold up other threads.
  std::function<Answer()> answer;
  std::int32_t pid = 0;
  {
    std::lock_guard lock(mu_);
    if (!trusted_) return {AXError::APIDisabled, std::nullopt};
    if (auto scripted = nodes_.find(0);
        e.node == 0 && scripted != nodes_.end() && scripted->second.attributes.count(attribute)) {
      answer = scripted->second.attributes.find(attribute)->second;
    } else if (e.node == 0) {
      // The system-wide element answers for the focused application.
      auto app = applications_.find(focused_application_);
      if (app == applications_.end()) return {AXError::NoValue, std::nullopt};
      if (attribute == "AXFocusedApplication")
        return {AXError::Success,
                Value(ElementRef(std::make_unique<SimElement>(app->second, kDefaultMessagingTimeout)))};
      if (attribute != "AXFocusedUIElement") return {AXError::AttributeUnsupported, std::nullopt};
      // The focused element is whatever the application's own node has scripted under the same
      // attribute name, and the application's delay applies to it.
      auto& node = nodes_[app->second];
      pid = node.pid;
      if (auto it = node.attributes.find(attribute); it != node.attributes.end()) answer = it->second;
    } else {
      auto it = nodes_.find(e.node);
      if (it == nodes_.end() || it->second.removed) return {AXError::InvalidUIElement, std::nullopt};
      pid = it->second.pid;
      if (auto a = it->second.attributes.find(attribute); a != it->second.attributes.end())
        answer = a->second;
    }
  }
  // Comes before the check for a missing script, so an application that is too slow gives
  // CannotComplete even for an attribute it does not have.
  if (auto delayed = respond(pid, e.timeout); delayed != AXError::Success) return {delayed, std::nullopt};
  if (!answer) return {AXError::AttributeUnsupported, std::nullopt};
  Answer a = answer();
  // Code and value are passed on separately: a script may give success without a value, or an
  // error with one.
  Copied out{a.error, std::nullopt};
  if (a.value) out.value = to_value(*a.value, e.timeout);
  return out;
}

Copied SimulatedAccessibility::copy_parameterized_attribute_value(const Element& element,
                                                                  std::string_view attribute,
                                                                  const Value& parameter) {
  const auto& e = static_cast<const SimElement&>(element);
  std::function<Answer(const Value&)> answer;
  std::int32_t pid = 0;
  {
    std::lock_guard lock(mu_);
    if (!trusted_) return {AXError::APIDisabled, std::nullopt};
    // Node 0 has no built-in answers here, so the system-wide element is invalid unless something
    // has been scripted on it.
    auto it = nodes_.find(e.node);
    if (it == nodes_.end() || it->second.removed) return {AXError::InvalidUIElement, std::nullopt};
    pid = it->second.pid;
    if (auto a = it->second.parameterized.find(attribute); a != it->second.parameterized.end())
      answer = a->second;
  }
  if (auto delayed = respond(pid, e.timeout); delayed != AXError::Success) return {delayed, std::nullopt};
  if (!answer) return {AXError::ParameterizedAttributeUnsupported, std::nullopt};
  Answer a = answer(parameter);
  Copied out{a.error, std::nullopt};
  if (a.value) out.value = to_value(*a.value, e.timeout);
  return out;
}

// Records the write without changing what later reads of the attribute answer, and without the
// application's delay.
AXError SimulatedAccessibility::set_attribute_value(const Element& element, std::string_view attribute,
                                                    const Value& value) {
  const auto& e = static_cast<const SimElement&>(element);
  std::lock_guard lock(mu_);
  if (!trusted_) return AXError::APIDisabled;
  const bool* b = std::get_if<bool>(&value);
  // Recorded before the node is looked up, so writes to removed nodes are listed too, but those
  // refused for lack of trust are not. Only a true bool is kept as true; a value of another type
  // is recorded as false.
  writes_.push_back({e.node, std::string(attribute), b && *b});
  auto it = nodes_.find(e.node);
  if (it == nodes_.end() || it->second.removed) return AXError::InvalidUIElement;
  return AXError::Success;
}

// Depends on neither trust nor delay. A removed node is reported before a scripted pid error.
std::expected<std::int32_t, AXError> SimulatedAccessibility::pid(const Element& element) {
  const auto& e = static_cast<const SimElement&>(element);
  std::lock_guard lock(mu_);
  if (e.node == 0) return std::unexpected(AXError::IllegalArgument);
  auto it = nodes_.find(e.node);
  if (it == nodes_.end() || it->second.removed) return std::unexpected(AXError::InvalidUIElement);
  if (it->second.pid_error) return std::unexpected(*it->second.pid_error);
  return it->second.pid;
}

// Adds one entry per call, true when the prompt was asked for; asking does not change the answer.
bool SimulatedAccessibility::is_process_trusted(Prompt prompt) {
  std::lock_guard lock(mu_);
  prompts_.push_back(prompt == Prompt::Yes);
  return trusted_;
}

std::expected<std::unique_ptr<Observer>, AXError> SimulatedAccessibility::create_observer(
    std::int32_t pid, ObserverCallback callback) {
  {
    std::lock_guard lock(mu_);
    if (auto it = observer_errors_.find(pid); it != observer_errors_.end())
      return std::unexpected(it->second);
  }
  // The observer keeps a reference to this object and reports nothing until names are added and it
  // is scheduled.
  return std::make_unique<SimObserver>(*this, pid, std::move(callback));
}

}  // namespace zarn::platform::accessibility
