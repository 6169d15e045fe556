/*
 * Keeps uploaded bodies in memory and serves them back through a loopback server. PUT and GET
 * under "/bucket/" share one handler, which runs the hook, records the upload, applies any
 * scripted failure and only then checks and stores or looks up the object. That handler runs on
 * the server's thread while tests call the other methods from theirs, so the mutex guards all the
 * state they share.
 */
#include "fakes/object_storage.hpp"

#include <cstring>

namespace zarn::fakes {

ObjectStorage::ObjectStorage(Transport transport) : server_(transport) {
  server_.route("PUT", "/bucket/*", [this](const RecordedRequest& r) { return answer(r); });
  server_.route("GET", "/bucket/*", [this](const RecordedRequest& r) { return answer(r); });
}

Reply ObjectStorage::answer(const RecordedRequest& request) {
  std::function<void(const RecordedRequest&)> hook;
  {
    // The hook is copied under the lock but called without it, so it may call `object` or `puts`,
    // which take the same non-recursive mutex.
    std::lock_guard lock(mutex_);
    hook = on_put_;
  }
  if (hook && request.method == "PUT") hook(request);
  std::lock_guard lock(mutex_);
  auto key = request.path().substr(std::strlen("/bucket/"));
  // Recorded before the failure check, so `puts` also lists uploads that were refused or failed.
  if (request.method == "PUT") puts_.push_back(request);
  // With count 2 and after 1, the first request is answered normally, the next two fail and the
  // fourth is normal again. GETs use up these counters as well.
  if (failures_left_ > 0 && failures_after_ > 0) {
    --failures_after_;
  } else if (failures_left_ > 0) {
    --failures_left_;
    return *failure_;
  }
  if (request.method == "PUT") {
    const auto length = request.header("Content-Length");
    if (!length || request.header("Transfer-Encoding")) return Reply::text(411, "MissingContentLength");
    if (*length != std::to_string(request.body.size())) return Reply::text(400, "IncompleteBody");
    // A missing header compares unequal to the signed value, so it is refused like a wrong one.
    if (auto found = signed_.find(key); found != signed_.end())
      for (const auto& [name, value] : found->second)
        if (request.header(name) != value) return Reply::text(403, "SignatureDoesNotMatch");
    objects_[key] = request.body;
    return Reply::text(put_status_, "");
  }
  auto it = objects_.find(key);
  if (it == objects_.end()) return Reply::text(404, "NoSuchKey");
  return Reply::text(200, it->second, "application/octet-stream");
}

void ObjectStorage::fail_next(Reply reply, std::size_t count, std::size_t after) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(reply);
  failures_left_ = count;
  failures_after_ = after;
}
void ObjectStorage::put_status(int status) {
  std::lock_guard lock(mutex_);
  put_status_ = status;
}
void ObjectStorage::sign(const std::string& key, HeaderList headers) {
  std::lock_guard lock(mutex_);
  signed_[key] = std::move(headers);
}
void ObjectStorage::on_put(std::function<void(const RecordedRequest&)> hook) {
  std::lock_guard lock(mutex_);
  on_put_ = std::move(hook);
}
std::optional<std::string> ObjectStorage::object(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = objects_.find(key);
  if (it == objects_.end()) return std::nullopt;
  return it->second;
}
void ObjectStorage::put_object(const std::string& key, std::string body) {
  std::lock_guard lock(mutex_);
  objects_[key] = std::move(body);
}
std::vector<RecordedRequest> ObjectStorage::puts() const {
  std::lock_guard lock(mutex_);
  return puts_;
}

}  // namespace zarn::fakes
