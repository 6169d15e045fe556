#pragma once

// A fake object store behind pre-signed URLs, on loopback over HTTPS with the test CA: a PUT to
// any path stores the body under that path and keeps the request; a GET answers a stored body.
// `fail_next` answers the next requests with a status or a fault.

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/loopback_server.hpp"

namespace zarn::fakes {

class ObjectStorage {
 public:
  explicit ObjectStorage(Transport transport = Transport::https);

  LoopbackServer& server() { return server_; }
  std::string url(const std::string& key) const { return server_.url("/bucket/" + key); }

  // The next `count` requests get this reply instead of the normal answer.
  void fail_next(Reply reply, std::size_t count = 1);
  // The status of successful PUTs (200 by default; 204 is common).
  void put_status(int status);

  std::optional<std::string> object(const std::string& key) const;
  void put_object(const std::string& key, std::string body);
  std::vector<RecordedRequest> puts() const;

 private:
  Reply answer(const RecordedRequest& request);

  mutable std::mutex mutex_;
  std::map<std::string, std::string> objects_;
  std::vector<RecordedRequest> puts_;
  std::optional<Reply> failure_;
  std::size_t failures_left_ = 0;
  int put_status_ = 200;
  LoopbackServer server_;
};

}  // namespace zarn::fakes
