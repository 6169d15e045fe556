// Not part of any program: check_discards.cmake compiles it and expects a warning on every line
// marked "discarded" and on no other.

#include <boost/asio/awaitable.hpp>
#include <string>

#include "base/result/result.hpp"

namespace zarn {

Result<int> count();
Result<> save();
boost::asio::awaitable<Result<std::string>> fetch();

struct Store {
  Result<> write();
  virtual Result<int> size() = 0;
};

boost::asio::awaitable<void> steps(Store& store) {
  count();           // discarded
  save();            // discarded
  store.write();     // discarded
  store.size();      // discarded
  co_await fetch();  // discarded
  (void)save();
  if (auto saved = save(); !saved) co_return;
  auto fetched = co_await fetch();
  (void)fetched;
}

}  // namespace zarn
