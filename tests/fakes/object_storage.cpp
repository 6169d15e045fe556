#include "fakes/object_storage.hpp"

#include <cstring>

namespace zarn::fakes {

ObjectStorage::ObjectStorage(Transport transport) : server_(transport) {
  server_.route("PUT", "/bucket/*", [this](const RecordedRequest& r) { return answer(r); });
  server_.route("GET", "/bucket/*", [this](const RecordedRequest& r) { return answer(r); });
}

Reply ObjectStorage::answer(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  auto key = request.path().substr(std::strlen("/bucket/"));
  if (request.method == "PUT") puts_.push_back(request);
  if (failures_left_ > 0) {
    --failures_left_;
    return *failure_;
  }
  if (request.method == "PUT") {
    objects_[key] = request.body;
    return Reply::text(put_status_, "");
  }
  auto it = objects_.find(key);
  if (it == objects_.end()) return Reply::text(404, "NoSuchKey");
  return Reply::text(200, it->second, "application/octet-stream");
}

void ObjectStorage::fail_next(Reply reply, std::size_t count) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(reply);
  failures_left_ = count;
}
void ObjectStorage::put_status(int status) {
  std::lock_guard lock(mutex_);
  put_status_ = status;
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
