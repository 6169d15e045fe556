#include "fakes/product_api.hpp"

#include <nlohmann/json.hpp>

namespace zarn::fakes {

FakeProductApi::FakeProductApi()
    : auth_token_("zarn-auth-7f3a91c4e2b8"), refresh_token_("zarn-refresh-52d6e0a9b1f7") {
  server_.route("POST", "/v1/auth/central/exchange", [this](const RecordedRequest& request) {
    ExchangeReply reply;
    {
      std::lock_guard lock(mu_);
      reply = reply_;
    }
    // Only a well-formed exchange earns a session: the two tokens, in this order, as JSON.
    const auto body = nlohmann::ordered_json::parse(request.body, nullptr, false);
    const bool well_formed = request.header("Content-Type").value_or("").starts_with("application/json") &&
                             !request.header("Authorization") && body.is_object() && body.size() == 2 &&
                             body.begin().key() == "accessToken" &&
                             std::next(body.begin()).key() == "idToken";
    if (!well_formed) return Reply::json(400, R"({"error":"malformed exchange request"})");
    switch (reply) {
      case ExchangeReply::Session:
        return Reply::json(200, nlohmann::json{{"authToken", " " + auth_token_ + "\n"},
                                               {"refreshToken", "\t" + refresh_token_ + " "},
                                               {"userId", "u1"}}
                                    .dump());
      case ExchangeReply::EmptyAuthToken:
        return Reply::json(200, nlohmann::json{{"authToken", ""}, {"refreshToken", refresh_token_}}.dump());
      case ExchangeReply::NotJson:
        return Reply::text(200, "<html><body>Signed in</body></html>", "text/html");
      case ExchangeReply::BrokenOff: {
        auto broken = Reply::failing(Fault::drop_mid_body);
        broken.body = nlohmann::json{{"authToken", auth_token_}, {"refreshToken", refresh_token_}}.dump();
        return broken;
      }
      case ExchangeReply::Unauthorized:
        return Reply::json(401, R"({"error":"Account disabled"})");
      case ExchangeReply::UnauthorizedBare:
        return Reply::json(401, "");
      case ExchangeReply::ConflictBare:
        return Reply::json(409, R"({"message":"duplicate"})");
      case ExchangeReply::Unavailable:
        return Reply::json(503, R"({"error":"maintenance"})");
      case ExchangeReply::ServerError:
        return Reply::json(500, R"({"error":" Database offline "})");
      case ExchangeReply::ServerErrorBare:
        return Reply::text(500, "<html><body>Internal error</body></html>", "text/html");
    }
    return Reply::json(500, "{}");
  });
  server_.route("GET", "/v1/workspaces/*", [this](const RecordedRequest& request) {
    std::lock_guard lock(mu_);
    if (audio_urls_reply_) return *audio_urls_reply_;
    if (!request.header("Authorization").value_or("").starts_with("Bearer "))
      return Reply::json(401, R"({"error":"Unauthorized"})");
    const auto found = audio_urls_.find(request.path());
    if (found == audio_urls_.end()) return Reply::json(404, R"({"error":"Meeting not found"})");
    nlohmann::json body{{"micUrl", found->second.mic_url}, {"systemUrl", found->second.system_url}};
    body["stereoUrl"] =
        found->second.stereo_url ? nlohmann::json(*found->second.stereo_url) : nlohmann::json();
    return Reply::json(200, body.dump());
  });
}

void FakeProductApi::serve_audio_urls(const std::string& workspace, const std::string& transcription,
                                      AudioUrls urls) {
  std::lock_guard lock(mu_);
  audio_urls_["/v1/workspaces/" + workspace + "/meeting-transcriptions/" + transcription + "/audio-urls"] =
      std::move(urls);
}

void FakeProductApi::answer_audio_urls(Reply reply) {
  std::lock_guard lock(mu_);
  audio_urls_reply_ = std::move(reply);
}

std::vector<RecordedRequest> FakeProductApi::audio_url_requests() const {
  std::vector<RecordedRequest> out;
  for (const auto& r : server_.requests())
    if (r.path().ends_with("/audio-urls")) out.push_back(r);
  return out;
}

void FakeProductApi::answer_exchange(ExchangeReply reply) {
  std::lock_guard lock(mu_);
  reply_ = reply;
}

std::vector<std::string> FakeProductApi::exchange_bodies() const {
  std::vector<std::string> out;
  for (const auto& r : server_.requests()) {
    if (r.path() == "/v1/auth/central/exchange") out.push_back(r.body);
  }
  return out;
}

}  // namespace zarn::fakes
