#pragma once

// The updater: checks a release feed, downloads the package it names and verifies its minisign
// signature, and installs a verified package over the running AppDir. Built from the updater
// configuration of the application context (its public key; its default feed list is replaced
// on every use) through a builder, as the update commands use it:
//
//   UpdaterBuilder builder(context.updater, services);
//   TRY(builder.set_endpoints({feed_url}));
//   Updater updater = TRY(builder.build());
//   std::optional<Update> update = TRY(updater.check());
//   PackageFile package = TRY(updater.download(*update, temp_dir, on_chunk, on_finished));
//
// Every call blocks (callers put it on the blocking pool). Every wait of the network ends: a
// connect time-out, an idle limit that aborts a transfer which stops delivering bytes, and an
// overall cap, so a stalled feed or package cannot hold an installation for ever.
//
// A download checks the signature's key id before it fetches anything, refuses a package larger
// than a fixed bound (on its Content-Length, and on the bytes received when there is none), and
// writes the package to an unnamed file rather than memory. The signature is then verified
// over that file, and a trusted comment that names a version ("version:1.2.0") must name the
// version the feed offers, so an older signed package cannot be passed off as a newer release.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/net/transport.hpp"
#include "base/net/url.hpp"
#include "base/result/result.hpp"
#include "updater/minisign.hpp"
#include "updater/package_file.hpp"

namespace zarn::updater {

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  // Base64 of the minisign public key file.
  std::string pubkey;
};

struct NetworkLimits {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // A transfer that receives no byte for this long is aborted.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
  std::chrono::milliseconds feed_cap{std::chrono::minutes(1)};
  std::chrono::milliseconds download_cap{std::chrono::minutes(30)};
  // A package past this is refused; real ones are a fraction of it.
  std::uint64_t max_package_bytes = std::uint64_t{512} << 20;
};

struct UpdaterServices {
  net::Transport& http;
  // The running application's version.
  std::string current_version;
  std::string platform;
  NetworkLimits limits;
};

struct Update {
  std::string current_version;
  std::string version;
  std::optional<std::string> date;  // the feed's publication date, as written
  std::optional<std::string> body;
  std::string download_url;
  std::string signature;  // base64 of the signature file
  json::Value raw_json;   // the whole feed document
};

// Called per received chunk with its size and the Content-Length, when the response has one.
using OnChunk = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;
using OnFinished = std::function<void()>;

class Updater {
 public:
  // Nothing when no feed offers a version above the running one. Feeds are tried in order; the
  // first that answers decides.
  Result<std::optional<Update>> check() const;
  // The package, in an unnamed file created in `into` and verified against the configured key;
  // "Download request failed with status: {}" for a failing status.
  Result<PackageFile> download(const Update& update, const std::filesystem::path& into,
                               const OnChunk& on_chunk, const OnFinished& on_finished) const;

 private:
  friend class UpdaterBuilder;
  Updater(UpdaterServices services, MinisignPublicKey key, std::vector<net::Url> endpoints)
      : services_(std::move(services)), key_(key), endpoints_(std::move(endpoints)) {}
  Result<std::optional<Update>> check_feed(const net::Url& feed) const;

  UpdaterServices services_;
  MinisignPublicKey key_;
  std::vector<net::Url> endpoints_;
};

class UpdaterBuilder {
 public:
  UpdaterBuilder(UpdaterConfig config, UpdaterServices services);
  // Replaces the feed list; refuses an empty list and any address that is not https.
  Result<void> set_endpoints(std::vector<net::Url> endpoints);
  // Fails on a public key that does not parse, or no feed.
  Result<Updater> build() const;

 private:
  UpdaterConfig config_;
  UpdaterServices services_;
  std::vector<net::Url> endpoints_;
};

}  // namespace zarn::updater
