#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/loopback_server.hpp"
#include "fakes/object_storage.hpp"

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
  // The session the exchange hands out from now on (one another fake accepts, say).
  void hand_out(std::string auth_token, std::string refresh_token);
  std::string auth_token() const;
  std::string refresh_token() const;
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

  // The meeting routes, each with a bearer token (401 without one):
  //   POST "/v1/upload/intent" mints an intent whose PUT URL and headers are signed at `storage`
  //     (given with `sign_uploads_at`);
  //   POST "/v1/workspaces/{w}/meeting-transcriptions" creates a meeting record once per
  //     idempotency key, refusing tokens it never minted (400 "Invalid upload token") and tokens
  //     whose object was never stored (400 "Failed to read R2 object metadata");
  //   POST "/v1/workspaces/{w}/meeting-transcriptions/{t}" completes that record.
  void sign_uploads_at(ObjectStorage& storage);
  enum class Route { Intent, Create, Update };
  // After `after` more requests of the route, the next `count` get this reply; the request is
  // still recorded.
  void fail_next(Route route, Reply reply, std::size_t count = 1, std::size_t after = 0);
  // The next `count` requests of the route are handled, then their connection is closed before
  // the answer: the client cannot tell whether its request took effect.
  void lose_answers(Route route, std::size_t count = 1);
  // The note identifier the create answer carries (none by default).
  void answer_note_id(std::optional<std::string> note_id);

  struct Intent {
    std::string filename;
    std::string workspace_id;
    std::uint64_t size_bytes = 0;
    std::string blob_url;
    std::string upload_token;
    std::string object_key;
  };
  struct MeetingRecord {
    std::string id;
    std::string workspace_id;
    std::string idempotency_key;
    std::string create_body;
    // Every update body received for the record, as sent.
    std::vector<std::string> update_bodies;
  };
  std::vector<Intent> intents() const;
  std::vector<MeetingRecord> records() const;
  // Called with a meeting record as it stands after each create or update took effect, on the
  // server's thread before the answer goes out (as a service would have stored it by then).
  void on_record_change(std::function<void(const MeetingRecord&)> sink);
  // The requests of a route, failed ones included, in order.
  std::vector<RecordedRequest> requests_of(Route route) const;

 private:
  LoopbackServer server_;
  mutable std::mutex mu_;
  std::string auth_token_ = "zarn-auth-7f3a91c4e2b8";
  std::string refresh_token_ = "zarn-refresh-52d6e0a9b1f7";
  ExchangeReply reply_ = ExchangeReply::Session;
  std::map<std::string, AudioUrls> audio_urls_;
  std::optional<Reply> audio_urls_reply_;
  ObjectStorage* storage_ = nullptr;
  struct Scripted {
    Reply reply;
    std::size_t count = 0;
    std::size_t after = 0;
  };
  std::map<Route, std::size_t> lost_;
  std::map<Route, Scripted> failures_;
  std::optional<std::string> note_id_;
  std::vector<Intent> intents_;
  std::vector<MeetingRecord> records_;
  std::function<void(const MeetingRecord&)> record_sink_;

  std::optional<Reply> scripted(Route route);
  Reply maybe_lost(Route route, Reply reply);
  Reply mint_intent(const RecordedRequest& request);
  // Each sets `changed` to the record it created or updated.
  Reply create_record(const RecordedRequest& request, const std::string& workspace,
                      std::optional<MeetingRecord>& changed);
  Reply update_record(const RecordedRequest& request, const std::string& workspace, const std::string& id,
                      std::optional<MeetingRecord>& changed);
};

}  // namespace zarn::fakes
