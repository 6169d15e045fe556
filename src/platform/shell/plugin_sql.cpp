// "plugin:sql|load/execute/select/close": the pages' SQL access, answered off the main thread
// because every call blocks on SQLite (busy waits of up to five seconds included). Each page
// document has connections of its own, which end with the document.

#include <boost/asio/post.hpp>
#include <memory>
#include <string>

#include "base/runtime/runtime.hpp"
#include "platform/shell/sql.hpp"

namespace zarn::shell::sql {
namespace {

class Sql final : public Plugin {
 public:
  explicit Sql(std::shared_ptr<SqlCore> core) : core_(std::move(core)) {}
  std::string_view name() const override { return "sql"; }

  bool handle(std::string_view command, Invoke& call, AppHandle&) override {
    if (command != "load" && command != "execute" && command != "select" && command != "close") return false;
    if (call.payload.kind != InvokePayload::Kind::Json) return call.responder->reject("invalid args"), true;
    boost::asio::post(runtime::blocking_executor(),
                      [core = core_, owner = call.document, command = std::string(command),
                       payload = std::move(call.payload.data), responder = call.responder] {
                        auto answer = core->handle(owner, command, payload);
                        if (answer) {
                          responder->resolve(std::move(*answer));
                        } else {
                          responder->reject(std::move(answer.error()));
                        }
                      });
    return true;
  }

  // At once, on the main thread: the new document's first call comes after this, and the back end
  // finds the old document's transaction rolled back. Ending only drops the document's hold: a
  // call of it still running keeps its connection until it returns, and rolls back then.
  void document_ended(std::string_view, std::uint64_t document) override { core_->end_owner(document); }

 private:
  std::shared_ptr<SqlCore> core_;
};

}  // namespace

std::unique_ptr<Plugin> plugin(std::shared_ptr<SqlCore> core) {
  return std::make_unique<Sql>(std::move(core));
}

}  // namespace zarn::shell::sql
