#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/loopback_server.hpp"

namespace zarn::fakes {

// The product API's loopback fake (HTTPS with the test CA). It serves the session exchange;
// others add routes to `server()`.
enum class ExchangeReply {
  Session,           // 200 with both tokens, padded with blanks
  EmptyAuthToken,    // 200 with authToken ""
  NotJson,           // 200 with an HTML page
  BrokenOff,         // 200 whose body stops halfway
  Unauthorized,      // 401 {"error":"Account disabled"}
  UnauthorizedBare,  // 401 with an empty body
  ConflictBare,      // 409 with no readable error
  Unavailable,       // 503 {"error":"maintenance"}
  ServerError,       // 500 {"error":" Database offline "}
  ServerErrorBare,   // 500 with an HTML page
};

class FakeProductApi {
 public:
  FakeProductApi();

  std::string base_url() const { return server_.base_url(); }
  LoopbackServer& server() { return server_; }

  void answer_exchange(ExchangeReply reply);
  const std::string& auth_token() const { return auth_token_; }
  const std::string& refresh_token() const { return refresh_token_; }
  // The bodies of the exchange requests received, as sent.
  std::vector<std::string> exchange_bodies() const;

  // GET "/v1/workspaces/{w}/meeting-transcriptions/{t}/audio-urls" with a bearer token: the
  // signed GET URLs of a meeting record's stored audio. A record not set answers 404, a request
  // without "Authorization: Bearer …" 401; `answer_audio_urls` replaces every answer.
  struct AudioUrls {
    std::string mic_url;
    std::string system_url;
    std::optional<std::string> stereo_url;
  };
  void serve_audio_urls(const std::string& workspace, const std::string& transcription, AudioUrls urls);
  void answer_audio_urls(Reply reply);
  std::vector<RecordedRequest> audio_url_requests() const;

 private:
  const std::string auth_token_;
  const std::string refresh_token_;
  LoopbackServer server_;
  mutable std::mutex mu_;
  ExchangeReply reply_ = ExchangeReply::Session;
  std::map<std::string, AudioUrls> audio_urls_;
  std::optional<Reply> audio_urls_reply_;
};

}  // namespace zarn::fakes
