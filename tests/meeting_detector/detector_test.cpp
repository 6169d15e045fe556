// The confirmation table over injected time, one poll's signals over the simulated layers, and
// the detector's thread.

#include "meeting_detector/detector.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <thread>

#include "base/json/write.hpp"
#include "platform/audio/simulated_audio_system.hpp"
#include "support/event_recorder.hpp"
#include "support/log_capture.hpp"

namespace zarn::meeting_detector {
namespace {

using namespace std::chrono_literals;
using platform::workspace::ProcessInfo;
using platform::workspace::SimulatedProcessTable;
using platform::workspace::SimulatedWindowList;
using platform::workspace::WindowInfo;
using platform::workspace::WindowListError;
using Active = DetectorState::Active;
using Candidate = DetectorState::Candidate;

const MeetingApp kZoom = MeetingApp::zoom();
const MeetingApp kChrome{"Google Chrome", "com.google.Chrome"};
const MeetingApp kSlack{"Slack", "com.tinyspeck.slackmacgap"};

// Signals as a poll would see them.
DetectionSignals mic_app_and_running(MeetingApp app = kZoom) { return {app, true, true, true, 2}; }
// After the application come three flags, in order: a microphone is in use, that use belongs to a
// table application, and the signal is strong. The last member counts the signals. A browser
// counts once, for its microphone, because a running browser is no signal of its own.
DetectionSignals browser_mic() { return {kChrome, true, true, true, 1}; }
DetectionSignals running_only(MeetingApp app = kSlack) { return {app, false, false, false, 1}; }
DetectionSignals unknown_mic() { return {std::nullopt, true, false, false, 1}; }
// Two signals and none of them strong: enough to confirm a meeting, but one that the microphone
// alone can then keep alive.
DetectionSignals unknown_mic_and_running() { return {kSlack, true, false, false, 2}; }
// Strong through the window title although nobody knows who holds the microphone. The Ending tests
// use it to reach a meeting that an unattributed microphone cannot keep.
DetectionSignals window_and_unknown_mic() { return {kZoom, true, false, true, 2}; }
DetectionSignals nothing() { return {}; }

struct Seen {
  double at;  // seconds from the first poll
  std::string event;
  // Exact comparison of the times works because `at` is copied from the poll's argument, and the
  // expected times are whole seconds, which a double holds exactly.
  friend bool operator==(const Seen&, const Seen&) = default;
};

// Runs the polls (time in seconds, signals) from Idle; the events with their times.
struct Polls {
  // The times in the tests are offsets from here, so a started_at equal to t0 means the first
  // poll.
  Instant t0 = Instant{} + 1000s;
  DetectorState state;
  std::vector<Seen> seen;
  std::optional<MeetingDetectedEvent> detected;
  std::optional<MeetingEndedEvent> ended;

  // One step of the state machine: advance takes the state and the signals and returns the next
  // state with at most one event of each kind. The last event of each kind is kept whole for
  // checks on its members, while `seen` holds the order and the times.
  Polls& poll(double at, const DetectionSignals& s) {
    auto now = t0 + std::chrono::duration_cast<Instant::duration>(std::chrono::duration<double>(at));
    // The wall clock stands still at 1,700,000,000 s while the steady instant moves. Event
    // timestamps are therefore fixed at 1700000000000 ms, and a duration can come out right only
    // if it is computed from the steady instants.
    auto t = advance(state, s, now, runtime::Clock::System::time_point{} + 1700000000s);
    if (t.detected) {
      seen.push_back({at, "detected"});
      detected = t.detected;
    }
    if (t.ended) {
      seen.push_back({at, "ended"});
      ended = t.ended;
    }
    state = std::move(t.next);
    return *this;
  }
  Polls& every_2s(double from, double to, const DetectionSignals& s) {
    // Both ends are polled: 0 to 8 makes five polls, at 0, 2, 4, 6 and 8. The small tolerance
    // keeps the last one should the sum of the steps come out slightly above `to`.
    for (double at = from; at <= to + 1e-9; at += 2) poll(at, s);
    return *this;
  }
};

TEST(Confirmation, steady_signals_confirm_at_the_sixth_poll_from_the_first_sign) {
  Polls r;
  // Five polls cover eight seconds, which leaves a candidate. The sixth, at 10, is the first with
  // ten whole seconds behind it.
  r.every_2s(0, 8, mic_app_and_running());
  EXPECT_TRUE(r.seen.empty());
  EXPECT_TRUE(std::holds_alternative<Candidate>(r.state.v));
  r.poll(10, mic_app_and_running());
  EXPECT_EQ(r.seen, (std::vector<Seen>{{10, "detected"}}));
  EXPECT_EQ(r.detected->app_name, "Zoom");
  EXPECT_EQ(r.detected->bundle_id, "us.zoom.xos");
  EXPECT_EQ(r.detected->signal_count, 2);
  // Confidence follows the number of signals: two give 1.0 here, and the single signal of a
  // browser gives 0.5 in the next test.
  EXPECT_FLOAT_EQ(r.detected->confidence, 1.0f);
  EXPECT_EQ(r.detected->detected_at_ms, 1700000000000u);
  ASSERT_TRUE(std::holds_alternative<Active>(r.state.v));
  // The meeting starts at the first sign, not at the confirmation ten seconds later, so the
  // duration reported at its end includes the candidate time.
  EXPECT_EQ(std::get<Active>(r.state.v).started_at, r.t0);
}

TEST(Confirmation, what_confirms_and_when) {
  struct Case {
    const char* name;
    std::function<void(Polls&)> polls;
    std::vector<Seen> expected;
  };
  const Case cases[] = {
      {"a browser holding the microphone alone confirms",
       [](Polls& r) { r.every_2s(0, 12, browser_mic()); },
       {{10, "detected"}}},
      {"a call application running for minutes never does, and leaves silently",
       [](Polls& r) { r.every_2s(0, 300, running_only()).poll(302, nothing()); },
       {}},
      {"an unattributed microphone alone never does", [](Polls& r) { r.every_2s(0, 60, unknown_mic()); }, {}},
      {"a non-confirming poll restarts the ten seconds",
       [](Polls& r) {
         // The poll at 10 comes when the browser would have been confirmed, but a running
         // application does not confirm. The candidate survives and its ten seconds start again at
         // 12, hence 22. In the next case an empty poll at 10 drops the candidate, and the polls
         // from 12 to 20 span only eight seconds.
         r.every_2s(0, 8, browser_mic()).poll(10, running_only()).every_2s(12, 30, browser_mic());
       },
       {{22, "detected"}}},
      {"a poll without signals drops the candidate",
       [](Polls& r) { r.every_2s(0, 8, browser_mic()).poll(10, nothing()).every_2s(12, 20, browser_mic()); },
       {}},
      {"ten whole seconds: 9.9 is not yet",
       [](Polls& r) { r.poll(0, browser_mic()).poll(9.9, browser_mic()).poll(10.0, browser_mic()); },
       {{10.0, "detected"}}},
      {"a candidate is never confirmed by the poll that creates it",
       [](Polls& r) { r.poll(0, browser_mic()); },
       {}},
  };
  for (const auto& c : cases) {
    Polls r;
    c.polls(r);
    EXPECT_EQ(r.seen, c.expected) << c.name;
  }
  Polls browser;
  browser.every_2s(0, 10, browser_mic());
  EXPECT_FLOAT_EQ(browser.detected->confidence, 0.5f);
  EXPECT_EQ(browser.detected->app_name, "Google Chrome");
}

// An unattributed microphone is enough to create a candidate but does not start its ten seconds.
// They begin at 2, with the first browser poll, so the detection comes at 12 and not at 10.
TEST(Confirmation, an_unknown_candidate_takes_the_name_of_the_poll_that_names_one) {
  Polls r;
  r.poll(0, unknown_mic());
  ASSERT_TRUE(std::holds_alternative<Candidate>(r.state.v));
  EXPECT_EQ(std::get<Candidate>(r.state.v).app, (MeetingApp{"Unknown", ""}));
  EXPECT_FALSE(std::get<Candidate>(r.state.v).confirming_since.has_value());
  r.every_2s(2, 12, browser_mic());
  EXPECT_EQ(r.seen, (std::vector<Seen>{{12, "detected"}}));
  EXPECT_EQ(r.detected->app_name, "Google Chrome");
}

TEST(Ending, thirty_whole_seconds_without_presence_and_a_present_poll_restarts_them) {
  Polls quiet;
  // The thirty seconds run from the first poll without presence, not from the last one with it:
  // absent since 12, ended at 42.
  quiet.every_2s(0, 10, mic_app_and_running()).every_2s(12, 60, nothing());
  EXPECT_EQ(quiet.seen, (std::vector<Seen>{{10, "detected"}, {42, "ended"}}));
  // Counted from the first sign at 0 to the poll that ends the meeting at 42, so the thirty quiet
  // seconds are part of it.
  EXPECT_EQ(quiet.ended->duration_ms, 42000u);
  EXPECT_EQ(quiet.ended->app_name, "Zoom");
  EXPECT_TRUE(quiet.state.idle());

  Polls interrupted;
  // The absence that began at 12 would have ended the meeting at 42. The present poll at 32 clears
  // it, a new absence begins at 34, and 34 + 30 gives 64.
  interrupted.every_2s(0, 10, mic_app_and_running())
      .every_2s(12, 30, nothing())
      .poll(32, mic_app_and_running())
      .every_2s(34, 80, nothing());
  EXPECT_EQ(interrupted.seen, (std::vector<Seen>{{10, "detected"}, {64, "ended"}}));
}

TEST(Ending, after_a_strong_signal_only_strong_signals_keep_the_meeting) {
  // Confirmed through a window title: the microphone of a process outside the table is absence.
  Polls strong;
  // The microphone stays in use throughout, but without the strong flag it counts as absence in a
  // meeting that has had a strong signal. The end comes at 42, just as with no signals at all.
  strong.every_2s(0, 10, window_and_unknown_mic()).every_2s(12, 60, unknown_mic());
  EXPECT_EQ(strong.seen, (std::vector<Seen>{{10, "detected"}, {42, "ended"}}));

  // Confirmed without one: the microphone alone keeps it.
  Polls weak;
  // No poll here carries the strong flag, so use of the microphone by an unknown process is
  // presence enough, for as long as it lasts.
  weak.every_2s(0, 10, unknown_mic_and_running()).every_2s(12, 120, unknown_mic());
  EXPECT_EQ(weak.seen, (std::vector<Seen>{{10, "detected"}}));

  // A running call application alone is never presence; the CptHost mark is, being strong.
  Polls running;
  running.every_2s(0, 10, unknown_mic_and_running()).every_2s(12, 60, running_only());
  EXPECT_EQ(running.seen, (std::vector<Seen>{{10, "detected"}, {42, "ended"}}));
  Polls cpt;
  // From 12 on no microphone is in use and the strong flag stands alone, which is what the CptHost
  // mark looks like to the state machine.
  cpt.every_2s(0, 10, mic_app_and_running())
      .every_2s(12, 120, DetectionSignals{kZoom, false, false, true, 1});
  EXPECT_EQ(cpt.seen, (std::vector<Seen>{{10, "detected"}}));
}

TEST(Ending, the_meeting_ends_under_the_last_application_named) {
  Polls r;
  // The polls from 12 to 20 are presence under another name. They do not end the meeting or detect
  // a second one; the active meeting takes the new application over, and the silence from 22 ends
  // it under that name.
  r.every_2s(0, 10, mic_app_and_running())
      .every_2s(12, 20, mic_app_and_running(kSlack))
      .every_2s(22, 60, nothing());
  ASSERT_TRUE(r.ended.has_value());
  EXPECT_EQ(r.ended->app_name, "Slack");
  EXPECT_EQ(r.ended->bundle_id, "com.tinyspeck.slackmacgap");
}

// ---------------------------------------------------------------------------------------------
// One poll over the simulated layers.

constexpr std::int32_t kOwnPid = 100;

// The pointers refer to simulations owned by the layers that layers() returns. They are unset
// until it has been called, and valid only while whatever took those layers is alive. The counter
// of our own streams is shared, so the desk keeps a hold on it.
struct Desk {
  SimulatedProcessTable* processes;
  audio::SimulatedRecordStreams* streams;
  SimulatedWindowList* windows;
  audio::SimulatedAudioSystem* audio;
  std::shared_ptr<audio_devices::InputStreamCounter> own_streams =
      std::make_shared<audio_devices::InputStreamCounter>();

  DetectorLayers layers(bool with_windows = true) {
    auto p = std::make_unique<SimulatedProcessTable>(kOwnPid);
    auto s = std::make_unique<audio::SimulatedRecordStreams>();
    auto w = std::make_unique<SimulatedWindowList>();
    auto a = std::make_unique<audio::SimulatedAudioSystem>();
    // Taken before the owners are moved into the result below; afterwards the local pointers are
    // null. Without windows the desk's pointer is null too, as the simulated list then goes away
    // with this function.
    processes = p.get();
    streams = s.get();
    windows = with_windows ? w.get() : nullptr;
    audio = a.get();
    return {std::move(p), std::move(s), with_windows ? std::move(w) : nullptr,
            std::move(a), own_streams,  kOwnPid};
  }
};

// The pid doubles as the stream's index, so two streams get different indices as long as their
// processes differ.
audio::RecordStreamInfo stream(std::int32_t pid, std::string binary = "", std::string app_id = "") {
  return {.index = static_cast<std::uint32_t>(pid),
          .pid = pid,
          .process_binary = std::move(binary),
          .application_id = std::move(app_id)};
}

TEST(Signals, the_microphone_holders_and_their_attribution) {
  struct Case {
    const char* name;
    std::vector<ProcessInfo> processes;
    std::vector<audio::RecordStreamInfo> streams;
    DetectionSignals expected;
  };
  // The sources complement each other. The Chrome stream is named by its application id with no
  // process in the table, while pid 52 is named by the process table although its stream says
  // "python3". The count is 2 where a call application is also running, and 1 for a browser, whose
  // running is no signal.
  const Case cases[] = {
      {"a renderer's stream identifier names its browser",
       {},
       {stream(50, "", "com.google.Chrome.renderer")},
       {kChrome, true, true, true, 1}},
      {"a holder of no table application is only use",
       {{.pid = 51, .name = "arecord"}},
       {stream(51, "arecord")},
       {std::nullopt, true, false, false, 1}},
      {"this process never counts", {}, {stream(kOwnPid, "zarn", "ai.zarn.desktop")}, {}},
      {"the process table names the holder",
       {{.pid = 52, .name = "zoom"}},
       {stream(52, "python3")},
       {kZoom, true, true, true, 2}},
      {"a call application wins over a browser, whatever their order",
       {{.pid = 53, .name = "firefox"}, {.pid = 54, .name = "discord"}},
       {stream(53), stream(54)},
       {MeetingApp{"Discord", "com.DiscordInc.Discord"}, true, true, true, 2}},
      {"the CptHost mark alone is Zoom, one strong signal",
       {{.pid = 55, .name = "CptHost"}},
       {},
       {kZoom, false, false, true, 1}},
  };
  for (const auto& c : cases) {
    Desk d;
    // The gatherer comes first, since layers() is what creates the simulations that the lines
    // below fill in.
    SignalGatherer g(d.layers());
    for (const auto& p : c.processes) d.processes->add(p);
    d.streams->set(c.streams);
    // The first argument says that no meeting is pending, the second whether we are capturing
    // ourselves. A pending meeting makes the gatherer scan windows even without other signals.
    EXPECT_EQ(g.gather(true, false), c.expected) << c.name;
  }
}

TEST(Signals, without_attribution_the_devices_say_whether_anyone_records_unless_we_do) {
  Desk d;
  SignalGatherer g(d.layers());
  d.streams->set({stream(60)});
  // The failure hides the stream set just above, so the answer has to come from the device: it is
  // running somewhere, though not in this process. That tells of use but not of the user, hence no
  // application and no strong flag.
  d.streams->fail(audio::AudioError{-6, "failed to read the record stream list"});
  d.audio->add_device(
      {.key = "mic", .name = "Mic", .running = {.running = false, .running_somewhere = true}});
  EXPECT_EQ(g.gather(true, false), (DetectionSignals{std::nullopt, true, false, false, 1}));
  // Our own capture: the device's state says nothing of others.
  EXPECT_EQ(g.gather(true, true), DetectionSignals{});
  // An open input stream of our own has the same effect as the capture flag: the device would be
  // running because of us.
  d.own_streams->count = 1;
  EXPECT_EQ(g.gather(true, false), DetectionSignals{});
  d.own_streams->count = 0;
  // With both sources failing a poll is simply empty; the error does not reach the caller.
  d.audio->fail_devices(audio::AudioError{-1, "gone"});
  EXPECT_EQ(g.gather(true, false), DetectionSignals{});
}

// Started where no sound server runs, both sources fail on every poll: each failure is said once,
// again when it changes and when the source answers again, and the sources are asked less often.
TEST(Signals, a_failing_source_is_logged_once_asked_less_often_and_its_recovery_said) {
  Desk d;
  SignalGatherer g(d.layers());
  zarn::testing::LogCapture log;
  // One failure (a sound server restarting) costs that poll only.
  d.streams->fail(audio::AudioError{6, "failed to reach the sound server"});
  (void)g.gather(true, false);
  d.streams->set({});
  (void)g.gather(true, false);
  // Two polls made two reads, so a single failure does not yet cause a pause.
  EXPECT_EQ(d.streams->reads(), 2u);
  EXPECT_EQ(log.matching("Per-process mic attribution available again").size(), 1u);

  d.streams->fail(audio::AudioError{6, "failed to reach the sound server"});
  d.audio->fail_devices(audio::AudioError{6, "failed to read device list"});
  constexpr int kPolls = 60;
  for (int i = 0; i < kPolls; ++i) EXPECT_EQ(g.gather(true, false), DetectionSignals{});
  EXPECT_EQ(log.matching("Failed to read input device statuses").size(), 1u);
  // One line from the single failure above and one for this whole run of sixty: the recovery in
  // between makes the same error news again.
  EXPECT_EQ(log.matching("Per-process mic attribution unavailable").size(), 2u);
  // The first 2 are the reads made before this run; of the sixty polls in it at most ten may have
  // asked the list.
  EXPECT_LE(d.streams->reads(), 2u + 10u) << "the failing list was asked on most polls";

  // The new error is noticed only when the source is next asked. Twice the longest pause leaves
  // room for at least one such poll, and the changed error then adds the second line.
  d.audio->fail_devices(audio::AudioError{7, "device list changed under us"});
  for (int i = 0; i < 2 * static_cast<int>(kMaxSkippedPolls); ++i) (void)g.gather(true, false);
  EXPECT_EQ(log.matching("Failed to read input device statuses").size(), 2u);

  // Back again: the microphone is seen within the longest pause, and the recovery said once.
  d.audio->fail_devices(std::nullopt);
  d.audio->add_device(
      {.key = "mic", .name = "Mic", .running = {.running = false, .running_somewhere = true}});
  // Counts the polls that miss the microphone. The stream list is still failing, so mic_active can
  // come only from the device, which may be skipped for up to kMaxSkippedPolls polls before it is
  // asked again. The limit also stops the loop if the recovery is never noticed.
  int polls = 0;
  while (polls <= static_cast<int>(kMaxSkippedPolls) && !g.gather(true, false).mic_active) ++polls;
  EXPECT_LE(polls, static_cast<int>(kMaxSkippedPolls));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(g.gather(true, false).mic_active);
  EXPECT_EQ(log.matching("Input device statuses readable again").size(), 1u);
  EXPECT_EQ(log.matching("Failed to read input device statuses").size(), 2u);
}

TEST(Signals, windows_are_scanned_only_when_something_justifies_it_and_the_window_wins) {
  Desk d;
  SignalGatherer g(d.layers());
  d.windows->set({{.id = 1, .window_class = "zoom", .title = "Zoom Meeting"}});
  // The Zoom window is there from the start, but with no pending meeting, no microphone in use and
  // no call application running, nobody looks for it.
  EXPECT_EQ(g.gather(true, false), DetectionSignals{});
  EXPECT_EQ(d.windows->scans(), 0u);
  // A pending meeting scans, and a title alone is one signal.
  EXPECT_EQ(g.gather(false, false), (DetectionSignals{kZoom, false, false, true, 1}));
  EXPECT_EQ(d.windows->scans(), 1u);
  // The window's application wins over the microphone's.
  d.processes->add({.pid = 70, .name = "firefox"});
  d.streams->set({stream(70)});
  // No meeting is pending here; the microphone in use is what justifies the scan. The title
  // supplies the application and the second signal, and Firefox shows again below as soon as the
  // scan fails.
  EXPECT_EQ(g.gather(true, false), (DetectionSignals{kZoom, true, true, true, 2}));
  // A scan that timed out, or no display, removes only the window signal.
  d.windows->fail(WindowListError::TimedOut);
  EXPECT_EQ(g.gather(true, false),
            (DetectionSignals{MeetingApp{"Firefox", "org.mozilla.firefox"}, true, true, true, 1}));
  d.windows->fail(WindowListError::NoDisplay);
  EXPECT_EQ(g.gather(true, false).signal_count, 1);

  Desk no_display;
  SignalGatherer headless(no_display.layers(/*with_windows=*/false));
  no_display.processes->add({.pid = 70, .name = "firefox"});
  no_display.streams->set({stream(70)});
  // A meeting is pending, yet a missing window list is no error: the microphone's signals come
  // through as they are.
  EXPECT_EQ(headless.gather(false, false),
            (DetectionSignals{MeetingApp{"Firefox", "org.mozilla.firefox"}, true, true, true, 1}));
}

TEST(Signals, window_owners_by_class_or_pid_and_titles_cut_before_matching) {
  struct Case {
    const char* name;
    std::vector<WindowInfo> windows;
    std::optional<MeetingApp> expected;
  };
  // `2 << 20` is 2,097,152 characters. In the first title the words come after them, far past the
  // cut, and must not match. In the second they come before a tail of bytes that are not valid
  // UTF-8, which must not spoil the match.
  const std::string huge_then_meeting = std::string(2 << 20, 'x') + " zoom meeting";
  const std::string meeting_then_huge = "Zoom Meeting " + std::string(2 << 20, '\xff');
  std::vector<WindowInfo> thousands(5000, WindowInfo{.window_class = "Google-chrome", .title = "Inbox"});
  thousands.push_back({.window_class = "Google-chrome", .title = "Meet - abc-defg-hij"});
  const MeetingApp meet{"Google Meet", "meet.google.com"};
  const Case cases[] = {
      {"by class", {{.window_class = "zoom", .title = "Zoom Meeting"}}, kZoom},
      {"by the owner's process", {{.pid = 80, .window_class = "Unknown", .title = "Zoom Meeting"}}, kZoom},
      {"an application whose windows are not read",
       {{.window_class = "Slack", .title = "Zoom Meeting call"}},
       std::nullopt},
      {"a window of no table application",
       {{.window_class = "xterm", .title = "Zoom Meeting"}},
       std::nullopt},
      {"owners in the table's order, not the manager's",
       {{.window_class = "firefox", .title = "Meet - x"}, {.window_class = "zoom", .title = "Zoom Meeting"}},
       kZoom},
      {"the title's first four kilobytes only",
       {{.window_class = "zoom", .title = huge_then_meeting}},
       std::nullopt},
      {"invalid text after a match", {{.window_class = "zoom", .title = meeting_then_huge}}, kZoom},
      {"the one match among thousands", thousands, meet},
      {"untitled", {{.window_class = "zoom", .title = ""}}, std::nullopt},
  };
  for (const auto& c : cases) {
    Desk d;
    // Kept in a variable because it owns the simulations that the desk points to; the scan below
    // uses them directly, without a gatherer.
    auto layers = d.layers();
    // Present in every case, but needed by the window whose class is unknown: its pid 80 leads to
    // this process and so to Zoom.
    d.processes->add({.pid = 80, .name = "zoom"});
    d.windows->set(c.windows);
    EXPECT_EQ(scan_window_titles(*d.windows, *d.processes), c.expected) << c.name;
  }
}

// Between the changes the desktop reports, a poll reads nothing again; every source is read once
// more at the full read, and a source that cannot report its changes is read at every poll.
TEST(Signals, a_quiet_desktop_is_not_read_again_until_the_full_read) {
  Desk d;
  SignalGatherer g(d.layers());
  constexpr std::size_t kProcesses = 41;
  for (int pid = 200; pid < 240; ++pid) d.processes->add({.pid = pid, .name = "worker"});
  d.processes->add({.pid = 52, .name = "zoom"});
  d.streams->set({stream(51, "arecord")});
  d.windows->set({{.id = 1, .window_class = "Google-chrome", .title = "Inbox"}});
  // Zoom is running and an unknown process holds the microphone: two signals, neither strong. The
  // Chrome window is scanned too, but "Inbox" adds nothing.
  const DetectionSignals expected{kZoom, true, false, false, 2};
  // The first poll reads everything; the second reads again only what had just started.
  EXPECT_EQ(g.gather(true, false), expected);
  EXPECT_EQ(g.gather(true, false), expected);
  const std::size_t process_reads = d.processes->reads();
  // 40 workers and Zoom make 41 processes. All are new at the first poll, so the second reads them
  // once more in case they have since changed their program: 82 reads.
  EXPECT_EQ(process_reads, 2 * kProcesses);
  EXPECT_EQ(d.streams->reads(), 1u);
  EXPECT_EQ(d.windows->scans(), 1u);
  // Counting the first poll as 0, this runs up to number kPollsPerFullRead - 1. The poll after the
  // loop is the full read, which adds one read of each of the 41 processes, one of the streams and
  // one scan.
  for (std::uint32_t poll = 2; poll < kPollsPerFullRead; ++poll) EXPECT_EQ(g.gather(true, false), expected);
  EXPECT_EQ(d.processes->reads(), process_reads);
  EXPECT_EQ(d.streams->reads(), 1u);
  EXPECT_EQ(d.windows->scans(), 1u);
  EXPECT_EQ(g.gather(true, false), expected);
  EXPECT_EQ(d.processes->reads(), process_reads + kProcesses);
  EXPECT_EQ(d.streams->reads(), 2u);
  EXPECT_EQ(d.windows->scans(), 2u);

  Desk unwatched;
  SignalGatherer polled(unwatched.layers());
  unwatched.streams->set({stream(51, "arecord")});
  unwatched.streams->set_watched(false);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(polled.gather(true, false).mic_active);
  EXPECT_EQ(unwatched.streams->reads(), 4u);
}

// What the desktop reports is in the very next poll, however long it was quiet before: the
// confirmation's timing is the same as when every poll read everything.
TEST(Signals, a_reported_change_is_in_the_next_poll) {
  struct Case {
    const char* name;
    std::function<void(Desk&)> change;
    DetectionSignals expected;
  };
  const MeetingApp firefox{"Firefox", "org.mozilla.firefox"};
  const Case cases[] = {
      {"a call application starts",
       [](Desk& d) { d.processes->add({.pid = 61, .name = "zoom"}); },
       {kZoom, true, false, false, 2}},
      {"a browser takes the microphone",
       [](Desk& d) {
         // Both the process and its stream appear. The unknown recorder still holds the microphone
         // as well, but the holder that can be named decides, and two holders are still one
         // signal.
         d.processes->add({.pid = 70, .name = "firefox"});
         d.streams->set({stream(51, "arecord"), stream(70)});
       },
       {firefox, true, true, true, 1}},
      {"a window shows a meeting",
       [](Desk& d) { d.windows->set({{.id = 1, .window_class = "Google-chrome", .title = "Meet - abc"}}); },
       {MeetingApp{"Google Meet", "meet.google.com"}, true, false, true, 2}},
      {"the recording process ends",
       [](Desk& d) {
         d.processes->remove(51);
         d.streams->set({});
       },
       {}},
      {"the stream list can no longer be read",
       [](Desk& d) { d.streams->fail(audio::AudioError{6, "failed to reach the sound server"}); },
       {}},
  };
  for (const auto& c : cases) {
    Desk d;
    SignalGatherer g(d.layers());
    d.processes->add({.pid = 51, .name = "arecord"});
    d.processes->add({.pid = 60, .name = "bash"});
    d.streams->set({stream(51, "arecord")});
    d.windows->set({{.id = 1, .window_class = "Google-chrome", .title = "Inbox"}});
    // Stops two polls short, so the poll after the change is not the full read. What it finds can
    // only come from the reported change, not from the periodic reading of everything. The
    // addition on the left avoids an unsigned subtraction.
    for (std::uint32_t poll = 0; poll + 2 < kPollsPerFullRead; ++poll)
      ASSERT_EQ(g.gather(true, false), (DetectionSignals{std::nullopt, true, false, false, 1})) << c.name;
    // In the last case the desk has no input device, so when the stream list fails the fallback
    // finds no use either and the poll is empty.
    c.change(d);
    EXPECT_EQ(g.gather(true, false), c.expected) << c.name;
  }
}

// A pid listing cannot tell a process that replaced its program: one just started is read again
// at the next poll (a fork that had not yet run its program then), a long-running one at the full
// read.
TEST(Signals, a_process_that_replaces_its_program_is_seen) {
  Desk d;
  SignalGatherer g(d.layers());
  d.processes->add({.pid = 60, .name = "bash"});
  EXPECT_EQ(g.gather(true, false), DetectionSignals{});
  d.processes->add({.pid = 61, .name = "bash"});
  EXPECT_EQ(g.gather(true, false), DetectionSignals{});
  // Adding pid 61 under another name stands for a process that runs a new program: the set of pids
  // is unchanged. It is noticed because the previous poll was the first to see that pid.
  d.processes->add({.pid = 61, .name = "zoom"});
  EXPECT_EQ(g.gather(true, false), running_only(kZoom));
  d.processes->remove(61);
  EXPECT_EQ(g.gather(true, false), DetectionSignals{});

  // Pid 60 has been known since the first poll, so the second look at new processes is long past
  // and it has to wait for the full read.
  d.processes->add({.pid = 60, .name = "discord"});
  // Starts at 1 so that it ends as the number of the poll that saw the change. Exactly 1 would
  // mean that long-running processes are read at every poll.
  std::uint32_t polls = 1;
  while (polls <= kPollsPerFullRead && !g.gather(true, false).app) ++polls;
  EXPECT_LE(polls, kPollsPerFullRead) << "never seen";
  EXPECT_GT(polls, 1u) << "the pid listing alone cannot see it; was every process read?";
}

// ---------------------------------------------------------------------------------------------
// The detector with its events, and its thread.

struct Detector {
  Desk desk;
  runtime::ManualClock clock;
  std::shared_ptr<test::EventRecorder> events = std::make_shared<test::EventRecorder>();
  std::unique_ptr<MeetingDetector> detector =
      std::make_unique<MeetingDetector>(desk.layers(), events, clock, nullptr);
};

TEST(Events, both_payloads_with_their_members_in_order) {
  Detector d;
  d.desk.processes->add({.pid = 90, .name = "zoom"});
  d.desk.streams->set({stream(90)});
  // Polls at 0, 2, up to 10 seconds; the sixth confirms. The clock then stands at 12, where the
  // first poll without the call will fall.
  for (int i = 0; i < 6; ++i, d.clock.advance(2s)) d.detector->poll_once();
  auto detected = d.events->named("meeting-detected");
  ASSERT_EQ(detected.size(), 1u);
  // Compared up to the timestamp, which depends on the clock. Were that member absent, find would
  // return npos, the whole payload would be compared and the check would fail.
  EXPECT_EQ(detected[0].payload.substr(0, detected[0].payload.find(",\"detectedAtMs\"")),
            R"({"appName":"Zoom","bundleId":"us.zoom.xos","confidence":1.0,"signalCount":2)");
  d.desk.processes->remove(90);
  d.desk.streams->set({});
  // Sixteen polls from 12 to 42 seconds: fifteen steps of two seconds make the thirty, and 42
  // seconds from the first sign make the duration below.
  for (int i = 0; i < 16; ++i, d.clock.advance(2s)) d.detector->poll_once();
  auto ended = d.events->named("meeting-ended");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].payload.substr(0, ended[0].payload.find(",\"endedAtMs\"")),
            R"({"appName":"Zoom","bundleId":"us.zoom.xos","durationMs":42000)");
}

// A desktop that was quiet for minutes: the call is confirmed at the sixth poll from its first
// sign and ended at the sixteenth without it, as from a fresh start.
TEST(Events, after_a_long_quiet_a_call_is_confirmed_and_ended_on_time) {
  Detector d;
  // 200 seconds of empty polls, after which the gatherer is used to skipping sources that report
  // no change. The call that follows must not be seen any later for it.
  for (int i = 0; i < 100; ++i, d.clock.advance(2s)) d.detector->poll_once();
  d.desk.processes->add({.pid = 90, .name = "zoom"});
  d.desk.streams->set({stream(90)});
  int polls = 0;
  // The limit of 20 lets a call that is never detected fail the check below instead of looping for
  // ever.
  while (polls < 20 && d.events->named("meeting-detected").empty()) {
    d.detector->poll_once();
    d.clock.advance(2s);
    ++polls;
  }
  EXPECT_EQ(polls, 6);
  d.desk.processes->remove(90);
  d.desk.streams->set({});
  polls = 0;
  while (polls < 40 && d.events->named("meeting-ended").empty()) {
    d.detector->poll_once();
    d.clock.advance(2s);
    ++polls;
  }
  EXPECT_EQ(polls, 16);
}

TEST(Events, a_refused_event_still_moves_the_state) {
  Detector d;
  d.events->refuse(true);
  d.desk.processes->add({.pid = 90, .name = "zoom"});
  d.desk.streams->set({stream(90)});
  for (int i = 0; i < 6; ++i, d.clock.advance(2s)) d.detector->poll_once();
  // The transition does not wait for the event to be accepted. Otherwise a refused event would
  // leave the detector a candidate that confirms again at the next poll.
  EXPECT_TRUE(std::holds_alternative<Active>(d.detector->state().v));
}

// Counts the polls, which each read the process table once for the running applications.
class CountingTable final : public platform::workspace::ProcessTable {
 public:
  explicit CountingTable(std::vector<ProcessInfo> p) : processes_(std::move(p)) {}
  std::vector<ProcessInfo> running_processes() override {
    ++*polls;
    return processes_;
  }
  // Not counted: a lookup of a single pid, such as the holder of a stream, can happen within a
  // poll, and counting it would make one poll look like several.
  std::optional<ProcessInfo> process(std::int32_t pid) override {
    for (auto& p : processes_)
      if (p.pid == pid) return p;
    return std::nullopt;
  }
  // Outlives the table, which goes with the detector when its thread ends.
  std::shared_ptr<std::atomic<int>> polls = std::make_shared<std::atomic<int>>(0);

 private:
  std::vector<ProcessInfo> processes_;
};

TEST(Thread, polls_on_its_interval_and_shuts_down_without_ending_the_meeting) {
  runtime::ManualClock clock;
  auto events = std::make_shared<test::EventRecorder>();
  auto table = std::make_unique<CountingTable>(std::vector<ProcessInfo>{{.pid = 90, .name = "zoom"}});
  // The counter is shared with the test before the table moves into the layers. It is atomic
  // because the detector's thread raises it while the test reads it.
  auto polls = table->polls;
  auto streams = std::make_unique<audio::SimulatedRecordStreams>();
  streams->set({stream(90)});
  // The window list, the audio system and the counter of our own streams are all null here; the
  // stream list alone has to supply the microphone's signals.
  DetectorLayers layers{std::move(table), std::move(streams), nullptr, nullptr, nullptr, kOwnPid};
  auto handle = MeetingDetector::spawn(
      std::make_unique<MeetingDetector>(std::move(layers), events, clock, nullptr), 20ms);
  // Each poll sees two more seconds on the detector's clock.
  int seen = 0;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (events->named("meeting-detected").empty() && std::chrono::steady_clock::now() < deadline) {
    // Time moves only once a new poll has been seen, so the ten seconds need about six polls.
    // Should the thread poll twice between two looks, the clock still moves once, which delays the
    // confirmation but cannot bring it early.
    if (*polls > seen) {
      seen = *polls;
      clock.advance(2s);
    }
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(events->named("meeting-detected").size(), 1u);
  // Shut down while the meeting is active, then let time pass that would have ended it.
  boost::asio::io_context io;
  boost::asio::co_spawn(io, handle->shutdown(), boost::asio::detached);
  // Returns when the shutdown coroutine has finished, as no other work is queued on this context.
  io.run();
  const int at_shutdown = *polls;
  clock.advance(120s);
  std::this_thread::sleep_for(200ms);
  // The 200 ms of real time are ten intervals of 20 ms, so a thread still polling would add far
  // more than one. The one allowed leaves room for a poll already under way when the count was
  // taken.
  EXPECT_LE(*polls, at_shutdown + 1);
  EXPECT_TRUE(events->named("meeting-ended").empty());
}

}  // namespace
}  // namespace zarn::meeting_detector
