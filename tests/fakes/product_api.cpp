/*
 * Imitates the product's HTTP API for tests: a token exchange, upload intents, meeting records and
 * audio URLs. An upload runs through three steps that depend on each other: an intent signs an
 * object key at the attached storage, the client PUTs the file there, and creating a record then
 * checks that the object of each token it names has arrived. Handlers run on the server's thread
 * and share their state with the test's thread under `mu_`. The private helpers behind the POST
 * routes expect their caller to hold that mutex and do not lock it themselves.
 */
#include "fakes/product_api.hpp"

#include <nlohmann/json.hpp>

namespace zarn::fakes {

FakeProductApi::FakeProductApi() {
  server_.route("POST", "/v1/auth/central/exchange", [this](const RecordedRequest& request) {
    // The chosen reply and both tokens are copied in one locked block, so an answer never mixes
    // tokens from two `hand_out` calls, and the JSON work is done without the lock.
    ExchangeReply reply;
    std::string auth_token, refresh_token;
    {
      std::lock_guard lock(mu_);
      reply = reply_;
      auth_token = auth_token_;
      refresh_token = refresh_token_;
    }
    // Only a well-formed exchange earns a session: the two tokens, in this order, as JSON.
    const auto body = nlohmann::ordered_json::parse(request.body, nullptr, false);
    // Invalid JSON parses to a discarded value, which fails `is_object`. The size is checked
    // before the iterators are dereferenced, so both exist by then. The ordered JSON type keeps
    // the members as sent, so a body with "idToken" first gets 400.
    const bool well_formed = request.header("Content-Type").value_or("").starts_with("application/json") &&
                             !request.header("Authorization") && body.is_object() && body.size() == 2 &&
                             body.begin().key() == "accessToken" &&
                             std::next(body.begin()).key() == "idToken";
    if (!well_formed) return Reply::json(400, R"({"error":"malformed exchange request"})");
    switch (reply) {
      case ExchangeReply::Session:
        // The tokens are padded with white space, so a client that does not trim them ends up with
        // values that differ from `auth_token()` and `refresh_token()`.
        return Reply::json(200, nlohmann::json{{"authToken", " " + auth_token + "\n"},
                                               {"refreshToken", "\t" + refresh_token + " "},
                                               {"userId", "u1"}}
                                    .dump());
      case ExchangeReply::EmptyAuthToken:
        return Reply::json(200, nlohmann::json{{"authToken", ""}, {"refreshToken", refresh_token}}.dump());
      case ExchangeReply::NotJson:
        return Reply::text(200, "<html><body>Signed in</body></html>", "text/html");
      case ExchangeReply::BrokenOff: {
        // The whole JSON text is set as the body and the fault cuts it: the client is promised the
        // full length but receives half.
        auto broken = Reply::failing(Fault::DropMidBody);
        broken.body = nlohmann::json{{"authToken", auth_token}, {"refreshToken", refresh_token}}.dump();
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
    // Reached only when the value matches no case above; it keeps the handler returning a reply on
    // every path.
    return Reply::json(500, "{}");
  });
  server_.route("GET", "/v1/workspaces/*", [this](const RecordedRequest& request) {
    std::lock_guard lock(mu_);
    // Comes before the authorization check, so a fixed reply is sent even to a request without a
    // token.
    if (audio_urls_reply_) return *audio_urls_reply_;
    if (!request.header("Authorization").value_or("").starts_with("Bearer "))
      return Reply::json(401, R"({"error":"Unauthorized"})");
    const auto found = audio_urls_.find(request.path());
    if (found == audio_urls_.end()) return Reply::json(404, R"({"error":"Meeting not found"})");
    nlohmann::json body{{"micUrl", found->second.mic_url}, {"systemUrl", found->second.system_url}};
    // The member is present in either case, as null when there is no stereo URL.
    body["stereoUrl"] =
        found->second.stereo_url ? nlohmann::json(*found->second.stereo_url) : nlohmann::json();
    return Reply::json(200, body.dump());
  });
  server_.route("POST", "/v1/upload/intent", [this](const RecordedRequest& request) {
    std::lock_guard lock(mu_);
    if (auto reply = scripted(Route::Intent)) return *reply;
    // The intent is minted before `maybe_lost` runs, so a lost answer still leaves a valid intent
    // behind. A scripted failure returns earlier and mints nothing.
    return maybe_lost(Route::Intent, mint_intent(request));
  });
  server_.route("POST", "/v1/workspaces/*", [this](const RecordedRequest& request) {
    // "/v1/workspaces/{w}/meeting-transcriptions" or ".../meeting-transcriptions/{t}"
    const std::string prefix = "/v1/workspaces/";
    // For "/v1/workspaces/w1/meeting-transcriptions/tr_1" the rest is
    // "w1/meeting-transcriptions/tr_1", the workspace "w1" and the tail
    // "meeting-transcriptions/tr_1". Without a slash the tail is empty and the request ends in the
    // 404 below.
    const auto rest = request.path().substr(prefix.size());
    const auto slash = rest.find('/');
    const auto workspace = rest.substr(0, slash);
    const std::string collection = "meeting-transcriptions";
    const auto tail = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    std::optional<MeetingRecord> changed;
    std::function<void(const MeetingRecord&)> sink;
    // The lambda is called at once and limits the lock to the work on the records.
    Reply reply = [&] {
      std::lock_guard lock(mu_);
      sink = record_sink_;
      if (tail == collection) {
        if (auto failed = scripted(Route::Create)) return *failed;
        return maybe_lost(Route::Create, create_record(request, workspace, changed));
      }
      // The second search starts just past the collection's slash, so an id followed by a further
      // segment, such as "tr_1/audio-urls", is not taken for an update.
      if (tail.starts_with(collection + "/") && tail.find('/', collection.size() + 1) == std::string::npos) {
        if (auto failed = scripted(Route::Update)) return *failed;
        return maybe_lost(Route::Update,
                          update_record(request, workspace, tail.substr(collection.size() + 1), changed));
      }
      return Reply::json(404, R"({"error":"Not found"})");
    }();
    // Runs without the lock, so the sink may call `records()`. It also runs before the reply is
    // sent, and even when that reply is about to be lost, because the record did change.
    if (changed && sink) sink(*changed);
    return reply;
  });
}

// An empty result means that the request should be handled normally. The `after` count runs down
// first: with count 2 and after 1, the first request passes, the second and third get the reply,
// and the fourth passes again.
std::optional<Reply> FakeProductApi::scripted(Route route) {
  auto found = failures_.find(route);
  if (found == failures_.end() || found->second.count == 0) return std::nullopt;
  if (found->second.after > 0) {
    --found->second.after;
    return std::nullopt;
  }
  --found->second.count;
  return found->second.reply;
}

// Swaps a finished reply for a closed connection. The work behind it is already done, so the
// client cannot tell whether its request took effect, which is the case a retry has to handle.
Reply FakeProductApi::maybe_lost(Route route, Reply reply) {
  auto found = lost_.find(route);
  if (found == lost_.end() || found->second == 0) return reply;
  --found->second;
  return Reply::failing(Fault::CloseBeforeReply);
}

void FakeProductApi::lose_answers(Route route, std::size_t count) {
  std::lock_guard lock(mu_);
  lost_[route] = count;
}

Reply FakeProductApi::mint_intent(const RecordedRequest& request) {
  if (!request.header("Authorization").value_or("").starts_with("Bearer "))
    return Reply::json(401, R"({"error":"Unauthorized"})");
  const auto body = nlohmann::ordered_json::parse(request.body, nullptr, false);
  // Members may come in any order, but an extra one breaks the size check, and a negative or
  // fractional size is not an unsigned number.
  const bool well_formed =
      body.is_object() && body.size() == 5 && body.value("contentType", "") == "audio/ogg" &&
      body.value("purpose", "") == "meeting-transcription" && body["filename"].is_string() &&
      body["sizeBytes"].is_number_unsigned() && body["workspaceId"].is_string();
  // Without a prior `sign_uploads_at`, even a correct request gets this 400.
  if (!well_formed || !storage_) return Reply::json(400, R"({"error":"malformed intent request"})");
  // Numbering starts at 1 and goes into the key, so two uploads of "a.ogg" get "meetings/1/a.ogg"
  // and "meetings/2/a.ogg" and cannot overwrite each other.
  const auto n = intents_.size() + 1;
  Intent intent{
      .filename = body["filename"],
      .workspace_id = body["workspaceId"],
      .size_bytes = body["sizeBytes"],
      .blob_url = "https://blobs.test/meetings/" + std::to_string(n) + "/" + std::string(body["filename"]),
      .upload_token = "upl_" + std::to_string(n) + "_secret",
      .object_key = "meetings/" + std::to_string(n) + "/" + std::string(body["filename"])};
  const HeaderList headers{{"Content-Type", "audio/ogg"}, {"x-amz-meta-intent", std::to_string(n)}};
  // From here on the storage refuses a PUT to this key unless it carries both headers. The call
  // takes the storage's mutex while `mu_` is held; the storage must therefore not call back into
  // this class under its own mutex.
  storage_->sign(intent.object_key, headers);
  nlohmann::json signed_headers = nlohmann::json::object();
  for (const auto& [name, value] : headers) signed_headers[name] = value;
  // The client uploads to the nested URL, not to the blob URL beside it. The storage drops the
  // query when it derives the key, so the signature parameter does not affect where the body
  // lands.
  nlohmann::json answer{{"url", intent.blob_url},
                        {"uploadToken", intent.upload_token},
                        {"upload",
                         {{"url", storage_->url(intent.object_key) + "?X-Signature=sig" + std::to_string(n)},
                          {"headers", signed_headers}}}};
  // Moved only now, because the answer above still reads the intent's fields.
  intents_.push_back(std::move(intent));
  return Reply::json(200, answer.dump());
}

Reply FakeProductApi::create_record(const RecordedRequest& request, const std::string& workspace,
                                    std::optional<MeetingRecord>& changed) {
  if (!request.header("Authorization").value_or("").starts_with("Bearer "))
    return Reply::json(401, R"({"error":"Unauthorized"})");
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body["idempotencyKey"].is_string())
    return Reply::json(400, R"({"error":"malformed meeting request"})");
  const std::string key = body["idempotencyKey"];
  auto answer = [&](const MeetingRecord& record) {
    nlohmann::json out{{"transcription", {{"id", record.id}}}};
    if (note_id_) out["noteId"] = *note_id_;
    return Reply::json(200, out.dump());
  };
  // A known key returns the existing record and leaves `changed` empty, so a retry after a lost
  // answer gets the same id, adds no second record and does not reach the sink. This comes before
  // the token checks, so a repeat does not depend on its tokens.
  for (const auto& record : records_)
    if (record.idempotency_key == key) return answer(record);
  // Each token is optional; those present must belong to an intent minted here whose file has
  // already been stored.
  for (const char* member : {"micUploadToken", "systemUploadToken", "stereoUploadToken"}) {
    if (!body.contains(member)) continue;
    const auto token = body[member].get<std::string>();
    const Intent* intent = nullptr;
    for (const auto& i : intents_)
      if (i.upload_token == token) intent = &i;
    if (!intent) return Reply::json(400, R"({"error":"Invalid upload token"})");
    if (!storage_ || !storage_->object(intent->object_key))
      return Reply::json(400, R"({"error":"Failed to read R2 object metadata"})");
  }
  records_.push_back({.id = "tr_" + std::to_string(records_.size() + 1),
                      .workspace_id = workspace,
                      .idempotency_key = key,
                      .create_body = request.body,
                      .update_bodies = {}});
  // A copy, since the sink reads it after the lock is released, when `records_` may change again.
  changed = records_.back();
  return answer(records_.back());
}

// Both the id and the workspace must match, so a record addressed through another workspace gets
// 404. The body is kept as sent, without being parsed.
Reply FakeProductApi::update_record(const RecordedRequest& request, const std::string& workspace,
                                    const std::string& id, std::optional<MeetingRecord>& changed) {
  if (!request.header("Authorization").value_or("").starts_with("Bearer "))
    return Reply::json(401, R"({"error":"Unauthorized"})");
  for (auto& record : records_) {
    if (record.id != id || record.workspace_id != workspace) continue;
    record.update_bodies.push_back(request.body);
    changed = record;
    return Reply::json(200, R"({"ok":true})");
  }
  return Reply::json(404, R"({"error":"Meeting not found"})");
}

void FakeProductApi::on_record_change(std::function<void(const MeetingRecord&)> sink) {
  std::lock_guard lock(mu_);
  record_sink_ = std::move(sink);
}

// Only the address is kept, so the storage must outlive the requests that use it.
void FakeProductApi::sign_uploads_at(ObjectStorage& storage) {
  std::lock_guard lock(mu_);
  storage_ = &storage;
}

// Replaces whatever was still pending for this route; other routes keep their own counts.
void FakeProductApi::fail_next(Route route, Reply reply, std::size_t count, std::size_t after) {
  std::lock_guard lock(mu_);
  failures_[route] = {std::move(reply), count, after};
}

void FakeProductApi::answer_note_id(std::optional<std::string> note_id) {
  std::lock_guard lock(mu_);
  note_id_ = std::move(note_id);
}

std::vector<FakeProductApi::Intent> FakeProductApi::intents() const {
  std::lock_guard lock(mu_);
  return intents_;
}

std::vector<FakeProductApi::MeetingRecord> FakeProductApi::records() const {
  std::lock_guard lock(mu_);
  return records_;
}

// Sorts the server's own record by path alone, so requests that were refused, scripted to fail or
// left unanswered are included. A path that ends in the collection name is a create; one that goes
// on after it is an update.
std::vector<RecordedRequest> FakeProductApi::requests_of(Route route) const {
  std::vector<RecordedRequest> out;
  for (const auto& r : server_.requests()) {
    if (r.method != "POST") continue;
    const auto path = r.path();
    const bool intent = path == "/v1/upload/intent";
    const bool create = path.starts_with("/v1/workspaces/") && path.ends_with("/meeting-transcriptions");
    const bool update = path.starts_with("/v1/workspaces/") && !create &&
                        path.find("/meeting-transcriptions/") != std::string::npos;
    if ((route == Route::Intent && intent) || (route == Route::Create && create) ||
        (route == Route::Update && update))
      out.push_back(r);
  }
  return out;
}

// The key is the exact path that the GET handler looks up, without a query, so both must change
// together.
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

void FakeProductApi::hand_out(std::string auth_token, std::string refresh_token) {
  std::lock_guard lock(mu_);
  auth_token_ = std::move(auth_token);
  refresh_token_ = std::move(refresh_token);
}

std::string FakeProductApi::auth_token() const {
  std::lock_guard lock(mu_);
  return auth_token_;
}

std::string FakeProductApi::refresh_token() const {
  std::lock_guard lock(mu_);
  return refresh_token_;
}

// Includes the bodies of malformed exchanges that were answered with 400.
std::vector<std::string> FakeProductApi::exchange_bodies() const {
  std::vector<std::string> out;
  for (const auto& r : server_.requests()) {
    if (r.path() == "/v1/auth/central/exchange") out.push_back(r.body);
  }
  return out;
}

}  // namespace zarn::fakes
