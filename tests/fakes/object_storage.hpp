#pragma once

// A fake object store behind pre-signed URLs, on loopback over HTTPS with the test CA: a PUT to
// any path stores the body under that path and keeps the request; a GET answers a stored body.
// `fail_next` answers the next requests with a status or a fault (a stall that never answers,
// a connection reset). A key given signed headers with `sign` accepts a PUT only with exactly
// those headers and a Content-Length that matches the body, as a real store checks a signature.

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/loopback_server.hpp"

namespace zarn::fakes {

class ObjectStorage {
 public:
  explicit ObjectStorage(Transport transport = Transport::Https);

  LoopbackServer& server() { return server_; }
  std::string url(const std::string& key) const { return server_.url("/bucket/" + key); }

  // After `after` more requests, the next `count` get this reply instead of the normal answer.
  void fail_next(Reply reply, std::size_t count = 1, std::size_t after = 0);
  // The status of successful PUTs (200 by default; 204 is common).
  void put_status(int status);

  // A PUT to `key` must carry these headers with these values (403 otherwise).
  void sign(const std::string& key, HeaderList headers);
  // Called with every PUT before it is answered, on the server's thread (to look at what the
  // client had written down by the time its bytes arrived).
  void on_put(std::function<void(const RecordedRequest&)> hook);

  std::optional<std::string> object(const std::string& key) const;
  void put_object(const std::string& key, std::string body);
  std::vector<RecordedRequest> puts() const;

 private:
  Reply answer(const RecordedRequest& request);

  mutable std::mutex mutex_;
  std::map<std::string, std::string> objects_;
  std::map<std::string, HeaderList> signed_;
  std::function<void(const RecordedRequest&)> on_put_;
  std::vector<RecordedRequest> puts_;
  std::optional<Reply> failure_;
  std::size_t failures_left_ = 0;
  std::size_t failures_after_ = 0;
  int put_status_ = 200;
  LoopbackServer server_;
};

}  // namespace zarn::fakes
