#pragma once

// The end-to-end command channel of test builds. With ZARN_TEST_CONTROL_SOCKET naming a path,
// the running application listens there (a Unix socket, mode 0600, only peers of our own user)
// for line-delimited JSON:
//   {"id":1,"cmd":"get_audio_devices","args":{}}  ->  {"id":1,"ok":true,"value":…}
//                                                  or {"id":1,"ok":false,"error":"…"}
//   {"id":2,"listen":"paste-outcome"}              ->  {"id":2,"ok":true}, then for every event
//                                                      of that name {"event":"paste-outcome","payload":…}
//   {"id":3,"eval":"location.pathname","window":"app"}  ->  {"id":3,"ok":true,"value":"/sign-in"}
//                                                  or {"id":3,"ok":false,"error":"…"} (the script's
//                                                      exception); run in that window's page
// Calls go through the pages' dispatcher and argument reader, on the main thread as the pages'
// calls do. Release builds have no channel: `from_environment` answers none there.

#include <memory>

namespace zarn {

class Dispatcher;
class ObservedApp;

class ControlChannel {
 public:
  // None when the variable is unset or empty, when the socket cannot be opened (logged), and
  // always in release builds. `dispatcher` and `app` must outlive the channel.
  static std::unique_ptr<ControlChannel> from_environment(Dispatcher& dispatcher, ObservedApp& app);

  virtual ~ControlChannel() = default;
};

}  // namespace zarn
