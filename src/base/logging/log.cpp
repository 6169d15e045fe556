/*
 * Formats each record once and sends the line to standard output, to a queue for the web sink and
 * to the log file, all through a single Logger. Lines that cannot reach the file yet wait in a
 * bounded queue and are written, oldest first, before newer ones. A detached thread takes web
 * records and calls the sink with no lock held. mu_ guards the file side and web_mu_ the web side;
 * where both are needed, mu_ is taken first.
 */
#include "base/logging/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "base/logging/text.hpp"
#include "base/paths/paths.hpp"
#include "base/result/result.hpp"

namespace zarn::logging {

namespace detail {
// Starts at Trace, so no record is dropped for its level until set_max_level is called.
std::atomic<std::uint8_t> g_max_level{static_cast<std::uint8_t>(LevelFilter::Trace)};

bool target_capped(std::string_view target) {
  for (const auto& cap : kCappedTargets) {
    // The "::" test keeps the match on whole path segments: "curl" and "curl::http" are capped,
    // "curly" is not.
    if (target.starts_with(cap.target) &&
        (target.size() == cap.target.size() || target.substr(cap.target.size()).starts_with("::"))) {
      return true;
    }
  }
  return false;
}
}  // namespace detail

namespace {

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere to report a failing log target
    }
    // write may accept only part of the data, so the loop goes on with the rest.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Keeps a line that alone exceeds the file limit within it, cut on a character boundary.
std::string_view fit_line(std::string_view line, std::string& storage) {
  if (line.size() <= kMaxLogFileBytes) return line;
  // One byte is left for the line feed, so the result is at most exactly the limit and still fits
  // an empty file.
  storage.assign(text::first_bytes(line, kMaxLogFileBytes - 1));
  storage += '\n';
  return storage;
}

struct WebRecord {
  std::string message;
  int level;
};

// Set for good on the web thread, so it marks records logged by the sink and a sink that removes
// itself.
thread_local bool t_in_web_sink = false;

class Logger {
 public:
  void emit(Level level, std::string_view target, std::string_view message) {
    std::string line = format_line(level, target, message, std::chrono::system_clock::now());
    line += '\n';
    {
      // One lock covers all three outputs, so concurrent records appear in the same order in each.
      // Waiting lines are flushed before this one; if that fails, this line joins the back of the
      // queue and the order holds.
      std::lock_guard lock(mu_);
      write_all(STDOUT_FILENO, line);
      queue_web(line, level);
      // Until the file target is installed, or while its file cannot be opened, lines wait.
      if (path_.empty() || !flush_pending_locked() || !write_file_locked(line))
        keep_pending_locked(std::move(line));
    }
  }

  Result<void> install_file(const std::filesystem::path& file) {
    std::error_code ec;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    if (ec)
      return std::unexpected("Failed to create log directory " + file.parent_path().string() + ": " +
                             ec.message());
    // Opened before the lock is taken and before anything is replaced, so a failure leaves an
    // earlier file target working.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
      return std::unexpected("Failed to open log file " + file.string() + ": " + std::strerror(errno));
    std::lock_guard lock(mu_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    path_ = file;
    // Lines that cannot be written now stay queued, and the next emit tries them again.
    flush_pending_locked();
    return {};
  }

  void set_web_sink(WebSink sink) {
    std::unique_lock lock(web_mu_);
    // Shared ownership lets web_loop keep its own reference to a sink while it calls it unlocked,
    // even if another sink is installed meanwhile.
    web_sink_ = sink ? std::make_shared<const WebSink>(std::move(sink)) : nullptr;
    if (!web_sink_) {
      web_queue_.clear();
      // What the sink refers to may go away as soon as this returns (the shell removes it on its
      // way down), so a call still running is waited for; the sink's own thread cannot wait for
      // itself.
      if (!t_in_web_sink) web_idle_cv_.wait(lock, [&] { return !web_busy_; });
      // The queue was just cleared, so threads in wait_web_idle must look at their condition
      // again.
      web_idle_cv_.notify_all();
      return;
    }
    if (!web_thread_started_) {
      web_thread_started_ = true;
      // The logger is never destroyed, so this thread can never outlive it.
      std::thread([this] { web_loop(); }).detach();
    }
  }

  void wait_web_idle() {
    std::unique_lock lock(web_mu_);
    web_idle_cv_.wait(lock, [&] { return web_queue_.empty() && !web_busy_; });
  }

  void reset() {
    {
      std::lock_guard lock(mu_);
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
      path_.clear();
      pending_.clear();
      pending_bytes_ = 0;
      dropped_pending_ = 0;
    }
    // Must come before the sink is removed, since removal clears the queue and would discard
    // undelivered records.
    wait_web_idle();
    set_web_sink(nullptr);
  }

 private:
  void queue_web(const std::string& line, Level level) {
    if (t_in_web_sink) return;  // a sink that logs must not feed itself
    // Taken while emit holds mu_. The web thread calls the sink with neither lock held, so a slow
    // sink does not hold up logging.
    std::lock_guard lock(web_mu_);
    if (!web_sink_) return;
    if (web_queue_.size() >= kMaxWebQueue) web_queue_.pop_front();
    // Drops the line feed that emit appended.
    web_queue_.push_back({line.substr(0, line.size() - 1), web_level_number(level)});
    web_cv_.notify_one();
  }

  void web_loop() {
    t_in_web_sink = true;
    std::unique_lock lock(web_mu_);
    for (;;) {
      web_cv_.wait(lock, [&] { return !web_queue_.empty(); });
      WebRecord record = std::move(web_queue_.front());
      web_queue_.pop_front();
      std::shared_ptr<const WebSink> sink = web_sink_;
      // Set under the same lock as the pop; otherwise wait_web_idle could see an empty queue and
      // return while this record is still on its way.
      web_busy_ = true;
      lock.unlock();
      if (sink) (*sink)(std::move(record.message), record.level);
      // Releases the sink before web_busy_ is cleared, so a removal waiting for idle returns only
      // after this reference is gone.
      sink.reset();
      lock.lock();
      web_busy_ = false;
      web_idle_cv_.notify_all();
    }
  }

  void keep_pending_locked(std::string line) {
    pending_bytes_ += line.size();
    pending_.push_back(std::move(line));
    // The oldest lines go first. With 1000 KiB waiting, a 100 KiB line makes 1100 KiB, and lines
    // leave the front until at most 1024 KiB remain. A single line over the limit empties the
    // queue, itself included.
    while (pending_bytes_ > kMaxPendingBytes && !pending_.empty()) {
      pending_bytes_ -= pending_.front().size();
      pending_.pop_front();
      ++dropped_pending_;
    }
  }

  // Writes the waiting lines into the file; false when some are still waiting.
  bool flush_pending_locked() {
    if (dropped_pending_ > 0) {
      std::string note = format_line(
          Level::Warn, "zarn_lib::logging",
          fmt::format("{} earlier log lines were dropped before the log file was opened", dropped_pending_),
          std::chrono::system_clock::now());
      note += '\n';
      // The count is cleared only after the note is written, so a failed attempt reports the loss
      // again later.
      if (!write_file_locked(note)) return false;
      dropped_pending_ = 0;
    }
    while (!pending_.empty()) {
      if (!write_file_locked(pending_.front())) return false;
      pending_bytes_ -= pending_.front().size();
      pending_.pop_front();
    }
    return true;
  }

  bool write_file_locked(std::string_view raw) {
    std::string storage;
    std::string_view line = fit_line(raw, storage);
    // Someone may have deleted or moved the file: write to the one at the path, not a ghost.
    struct stat at_path{}, open_file{};
    // Device and inode together identify a file. With fd_ at -1 fstat fails, so an earlier failed
    // open is retried here too.
    if (::stat(path_.c_str(), &at_path) != 0 || ::fstat(fd_, &open_file) != 0 ||
        at_path.st_ino != open_file.st_ino || at_path.st_dev != open_file.st_dev) {
      reopen_locked(O_APPEND);
      if (fd_ < 0 || ::fstat(fd_, &open_file) != 0) return false;
    }
    if (static_cast<std::uint64_t>(open_file.st_size) + line.size() > kMaxLogFileBytes) {
      // Only ever one file: a full one is replaced by an empty one, never archived.
      reopen_locked(O_TRUNC);
      // The descriptor now refers to an emptied file; the size read above is stale and is not used
      // again.
      if (fd_ < 0) return false;
    }
    write_all(fd_, line);
    return true;
  }

  void reopen_locked(int extra_flags) {
    if (fd_ >= 0) ::close(fd_);
    // On failure fd_ becomes -1, which makes the next write_file_locked try to open the path
    // again.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | extra_flags, 0644);
  }

  std::mutex mu_;
  int fd_ = -1;
  std::filesystem::path path_;
  std::deque<std::string> pending_;
  std::size_t pending_bytes_ = 0;
  std::size_t dropped_pending_ = 0;

  std::mutex web_mu_;
  std::condition_variable web_cv_;
  std::condition_variable web_idle_cv_;
  std::deque<WebRecord> web_queue_;
  std::shared_ptr<const WebSink> web_sink_;
  bool web_busy_ = false;
  bool web_thread_started_ = false;
};

Logger& logger() {
  static Logger* instance = new Logger();  // never destroyed: records may come during exit
  return *instance;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "INFO";
}

// Reverses the scale: Error is 1 and becomes 5, Trace is 5 and becomes 1.
int web_level_number(Level level) { return 6 - static_cast<int>(level); }

void set_max_level(LevelFilter filter) {
  detail::g_max_level.store(static_cast<std::uint8_t>(filter), std::memory_order_relaxed);
}

LevelFilter max_level() {
  return static_cast<LevelFilter>(detail::g_max_level.load(std::memory_order_relaxed));
}

std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::chrono::system_clock::time_point when) {
  // Rounds down to whole seconds, also for times before the epoch.
  std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(when));
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  // tm_year counts from 1900 and tm_mon from 0, so 100 and 0 print as 2000-01.
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, to_valid_utf8(target), level_name(level),
                     to_valid_utf8(message));
}

namespace detail {
void emit(Level level, std::string_view target, std::string_view message) {
  logger().emit(level, target, message);
}
}  // namespace detail

Result<void> install_file_target(const std::filesystem::path& file) { return logger().install_file(file); }

Result<std::filesystem::path> install_file_target() {
  std::filesystem::path file = TRY(paths::log_dir()) / kLogFileName;
  TRY(logger().install_file(file));
  return file;
}

void set_web_sink(WebSink sink) { logger().set_web_sink(std::move(sink)); }

#ifdef ZARN_TEST_SEAMS
namespace test_seams {
void reset() {
  logger().reset();
  set_max_level(LevelFilter::Trace);
}
void wait_web_idle() { logger().wait_web_idle(); }
}  // namespace test_seams
#endif

}  // namespace zarn::logging
