/*
 * Runs signed uploads, downloads and exports against real files in a temporary directory and local
 * fake storage servers. A fixture supplies the directory, a fake set of app folders beneath it and
 * an HTTP client that is given the test CA's file. Paths first pass the containment check, then
 * the transfer functions move the bytes, and TransferCommands joins those steps and reveals some
 * of the results. Besides the returned text, the tests look at what a failure leaves behind: the
 * objects the server holds, the old content of the destination and stray files.
 */
#include "transfers/transfers.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/text/utf8.hpp"
#include "fakes/object_storage.hpp"
#include "fakes/test_ca.hpp"
#include "support/failing_transport.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace zarn::transfers {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// Puts every app folder under one base directory, so no test touches the user's real ones. The
// base must outlive the use of this object, as only its path is kept.
class TestFolders final : public Folders {
 public:
  // The data and Downloads folders are made once here because their getters only return paths. The
  // meeting-audio folder is left out on purpose of setup: a test may need to create it as a link
  // instead.
  explicit TestFolders(const stdfs::path& base) : base_(base) {
    stdfs::create_directories(base / "data");
    stdfs::create_directories(base / "home" / "Downloads");
  }
  Result<stdfs::path> temp_root() override {
    // Made on each call, so a test can write below the returned path at once; an existing
    // directory is no error.
    stdfs::create_directories(base_ / "tmp" / "zarn");
    return base_ / "tmp" / "zarn";
  }
  Result<stdfs::path> app_data_dir() override { return base_ / "data"; }
  Result<stdfs::path> downloads_dir() override { return base_ / "home" / "Downloads"; }
  Result<void> reveal(const stdfs::path& path) override {
    // Recorded before the error is returned, so a test can see which path was asked for even when
    // revealing fails.
    revealed.push_back(path);
    if (reveal_error) return std::unexpected(*reveal_error);
    return {};
  }
  std::vector<stdfs::path> revealed;
  std::optional<std::string> reveal_error;

 private:
  stdfs::path base_;
};

// A file that cannot be opened reads as an empty string, so a comparison with non-empty text also
// proves that the file exists.
std::string read(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
stdfs::path write(const stdfs::path& p, const std::string& bytes) {
  stdfs::create_directories(p.parent_path());
  // The stream is a temporary that is destroyed at the end of this statement, so the bytes are
  // flushed and the file is closed before its path is returned. Existing content is truncated.
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

class TransfersTest : public ::testing::Test {
 protected:
  stdfs::path tmp() { return *folders.temp_root(); }
  // Must stay declared before folders, which is built from its path: members are initialised in
  // declaration order.
  testing::TempDir dir;
  TestFolders folders{dir.path()};
  net::CurlTransport curl{fakes::TestCa::shared().ca_file()};
};

TEST_F(TransfersTest, containment_accepts_only_files_strictly_inside_the_two_roots) {
  const auto inside = write(tmp() / "take.ogg", "x");
  const auto meeting = write(dir / "data" / "meeting-audio" / "m1" / "mic.ogg", "x");
  const auto sibling = write(dir / "tmp" / "zarn-other" / "a.ogg", "x");
  const auto home_file = write(dir / "home" / "secret.txt", "x");
  // The link lies inside the temp root but its target does not, and containment is judged by the
  // target.
  stdfs::create_symlink(home_file, tmp() / "link.ogg");
  // Results are compared in canonical form because the temporary directory may itself be reached
  // through a link.
  const auto canonical_inside = stdfs::canonical(inside);

  const auto canonical_meeting = stdfs::canonical(meeting);
  const auto refused =
      std::string("Refusing to upload file outside the Zarn temp or meeting-audio directories");
  struct Case {
    std::string path;
    std::optional<stdfs::path> accepted;
    std::string error;
  };
  const Case cases[] = {
      {inside.string(), canonical_inside, ""},
      {"  file://" + inside.string() + "\n", canonical_inside, ""},
      {(tmp() / "." / ".." / "zarn" / "take.ogg").string(), canonical_inside, ""},
      {meeting.string(), canonical_meeting, ""},
      {(dir / "data" / "meeting-audio" / "m1").string(), canonical_meeting.parent_path(),
       ""},  // folders pass too
      {tmp().string(), std::nullopt, refused},
      {(dir / "data" / "meeting-audio").string(), std::nullopt, refused},
      {sibling.string(), std::nullopt, refused},
      {(tmp() / "link.ogg").string(), std::nullopt, refused},
      {(dir / "data" / "other.ogg").string(), std::nullopt, "Failed to resolve upload file: "},
  };
  for (const auto& c : cases) {
    auto r = canonical_zarn_upload_file(folders, c.path);
    if (c.accepted) {
      ASSERT_TRUE(r) << c.path << ": " << r.error();
      EXPECT_EQ(*r, *c.accepted) << c.path;
    } else {
      ASSERT_FALSE(r) << c.path;
      // Only the start is compared, since the resolve error goes on with further detail.
      EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << c.path << ": " << r.error();
    }
  }
  EXPECT_EQ(canonical_zarn_upload_file(folders, inside.string()).value(), canonical_inside);
  // For reading, a missing file gets the same refusal as one outside the roots, unlike the upload
  // check, which reports that it could not resolve the path.
  EXPECT_EQ(canonical_zarn_audio_file(folders, (tmp() / "missing.ogg").string()).error(),
            "Refusing to read audio file outside the Zarn temp or meeting-audio directories");
}

TEST_F(TransfersTest, a_meeting_audio_link_out_of_app_data_is_ignored_and_logged) {
  const auto outside = write(dir / "elsewhere" / "mic.ogg", "x");
  // Here the root itself is the link. Resolving both root and file would put the file neatly
  // inside the root, so the root must also prove to lie in the app data folder.
  stdfs::create_directory_symlink(dir / "elsewhere", dir / "data" / "meeting-audio");
  testing::LogCapture logs;
  auto r = canonical_zarn_upload_file(folders, (dir / "data" / "meeting-audio" / "mic.ogg").string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Refusing to upload file outside the Zarn temp or meeting-audio directories");
  EXPECT_EQ(logs.matching("[zarn] Ignoring meeting-audio dir outside app data dir (symlink escape?): " +
                          stdfs::canonical(dir / "elsewhere").string())
                .size(),
            1u);
  // Only the bad root is dropped; the temp root keeps working.
  EXPECT_TRUE(canonical_zarn_upload_file(folders, write(tmp() / "t.ogg", "x").string()));
}

TEST(FileNames, are_sanitised_for_downloads_and_exports) {
  // Blank names fall back to a default, yet blanks around a real name stay. The limit of 128
  // counts code points, not bytes. Each lone C3 byte is invalid UTF-8 and becomes its own U+FFFD,
  // so 130 of them are cut to 128 replacements.
  const std::pair<std::string, std::string> names[] = {
      {"", "recording.opus"},
      {"  \t", "recording.opus"},
      {"a\\b/c", "a_b_c"},
      {" x ", " x "},
      {std::string(200, 'n'), std::string(128, 'n')},
      {std::string(130, '\xC3'),
       [] {
         std::string replaced;
         for (int i = 0; i < 128; ++i) replaced += "\uFFFD";
         return replaced;
       }()},
  };
  for (const auto& [in, out] : names) EXPECT_EQ(sanitize_download_filename(in), out) << in;
  std::string accents;
  for (int i = 0; i < 130; ++i) accents += "é";
  EXPECT_EQ(text::code_point_count(sanitize_download_filename(accents)), 128u);

  // Each run of other characters collapses into one dash, and dashes at either end go. In "Café
  // Bar" the é and the space form a single run, giving "caf-bar". If nothing is left, the fallback
  // is "meeting".
  const std::pair<const char*, const char*> parts[] = {
      {"  Team Sync: Q3/Plan!!  ", "team-sync-q3-plan"},
      {"!!!", "meeting"},
      {"Café Bar", "caf-bar"},
      {"--a--b--", "a-b"},
  };
  for (const auto& [in, out] : parts) EXPECT_EQ(sanitize_download_file_part(in), out) << in;
}

TEST_F(TransfersTest, a_signed_upload_streams_the_file_with_its_length_and_checked_headers) {
  fakes::ObjectStorage storage;
  std::string content(200000, '\0');
  // As 31 is odd, the pattern passes through all 256 byte values, so NUL bytes and line ends are
  // covered too.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = char(i * 31);
  const auto file = write(tmp() / "big.ogg", content);
  // The set holds a padded name, a value with an inner tab, a repeated name and a value with bytes
  // above ASCII; the upload must accept them all.
  HeaderPairs headers{
      {"  x-amz-meta-a  ", "  spaced\tvalue "}, {"x-dup", "1"}, {"x-dup", "2"}, {"x-high", "caf\xC3\xA9"}};
  auto r = stream_put_signed_file(curl, file, storage.url("big.ogg"), headers, 30s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(storage.object("big.ogg"), content);
  auto put = storage.puts().at(0);
  // The length is known in advance, so the body is framed by it and not sent in chunks.
  EXPECT_EQ(put.header("Content-Length"), "200000");
  EXPECT_EQ(put.header("Transfer-Encoding"), std::nullopt);
  EXPECT_EQ(put.header("Content-Type"), std::nullopt);  // a signature may cover it: only the caller's
  // Sent untrimmed; the server's parser drops the surrounding blanks, as HTTP allows.
  EXPECT_EQ(put.header("x-amz-meta-a"), "spaced\tvalue");
  EXPECT_EQ(put.header("Host"), "127.0.0.1:" + std::to_string(storage.server().port()));
  // The raw header list is walked because both values of the repeated name must arrive, in the
  // order given.
  std::vector<std::string> dups;
  for (const auto& [k, v] : put.headers)
    if (k == "x-dup") dups.push_back(v);
  EXPECT_EQ(dups, (std::vector<std::string>{"1", "2"}));

  // An empty file still needs an explicit length of 0, and a 204 counts as success just as a 200
  // does.
  const auto empty = write(tmp() / "empty.ogg", "");
  storage.put_status(204);
  ASSERT_TRUE(stream_put_signed_file(curl, empty, storage.url("empty.ogg"), {}, 30s));
  EXPECT_EQ(storage.puts().back().header("Content-Length"), "0");
}

// Drains a streamed body with a buffer far larger than a piece, as a client may, and keeps the
// size of each piece the body gave.
class DrainingTransport final : public net::Transport {
 public:
  std::expected<net::Response, net::Error> perform(const net::Request& request) override {
    // Throws if the body is not a stream, so an upload that loaded the file into memory would fail
    // the test here.
    const auto& body = std::get<net::StreamBody>(request.body);
    length = body.length;
    // At 1 MiB the buffer never limits a read, so the piece sizes recorded are the body's own
    // choice.
    std::vector<char> buf(1 << 20);
    while (true) {
      auto n = body.read(buf);
      if (!n) return std::unexpected(net::Error{net::ErrorKind::Body, n.error()});
      // A read of zero bytes marks the end of the body, which is why it is not recorded as a
      // piece.
      if (*n == 0) break;
      pieces.push_back(*n);
    }
    return net::Response{.status = 200};
  }
  std::optional<std::uint64_t> length;
  std::vector<std::size_t> pieces;
};

TEST_F(TransfersTest, a_signed_upload_reads_the_file_in_pieces_of_at_most_64_kib) {
  const auto file = write(tmp() / "big.ogg", std::string(200000, 'x'));
  DrainingTransport http;
  ASSERT_TRUE(stream_put_signed_file(http, file, "https://storage.invalid/big.ogg", {}, 30s));
  EXPECT_EQ(http.length, 200000u);
  // 200000 is three pieces of 65536, which make 196608, and a rest of 3392.
  EXPECT_EQ(http.pieces, (std::vector<std::size_t>{65536, 65536, 65536, 3392}));
}

TEST_F(TransfersTest, a_signed_upload_refuses_bad_input_with_its_texts_before_sending) {
  fakes::ObjectStorage storage;
  const auto file = write(tmp() / "a.ogg", "abc");
  const auto url = storage.url("a.ogg");
  struct Case {
    std::string url;
    stdfs::path path;
    HeaderPairs headers;
    std::string error;
  };
  // The rows also fix the order of the checks. The first has a missing file as well, yet the URL
  // error wins; the third has an empty header name as well, yet the file error wins. The scheme
  // must be lower-case https. Header names are trimmed before they are checked and quoted, and the
  // forbidden ones match in any letter case, though the message keeps the caller's spelling.
  const Case cases[] = {
      {"HTTPS://x/y", dir / "none", {}, "Only HTTPS signed uploads are allowed"},
      {"http://127.0.0.1/", file, {}, "Only HTTPS signed uploads are allowed"},
      {url, tmp() / "missing.ogg", {{"", ""}}, "Failed to open upload file: "},
      {url, file, {{"ok", "1"}, {"   ", "v"}}, "Signed upload header name was empty"},
      {url, file, {{"bad name", "v"}}, "Invalid signed upload header name: bad name"},
      {url, file, {{"x-a", "line\nfeed"}}, "Invalid signed upload header value for x-a"},
      {url, file, {{" x-b ", "del\x7f"}}, "Invalid signed upload header value for x-b"},
      // The framing and the peer are the client's own: a signature may not redirect or cut them.
      {url,
       file,
       {{"x-ok", "1"}, {" CONTENT-length ", "1"}},
       "Signed upload header not allowed: CONTENT-length"},
      {url, file, {{"Transfer-Encoding", "chunked"}}, "Signed upload header not allowed: Transfer-Encoding"},
      {url, file, {{"host", "evil.example"}}, "Signed upload header not allowed: host"},
  };
  for (const auto& c : cases) {
    auto r = stream_put_signed_file(curl, c.path, c.url, c.headers, 30s);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
  }
  // None of the refused rows may have reached the server, including those whose URL was valid.
  EXPECT_TRUE(storage.puts().empty());

  TransferCommands commands(curl, folders);
  // The method matches in any letter case but is not trimmed: "put" passes below, while " PUT" is
  // refused.
  EXPECT_EQ(commands.upload_signed_file(url, " PUT", {}, file.string()).error(),
            "Only PUT signed uploads are supported");
  EXPECT_EQ(commands.upload_signed_file(url, "POST", {}, file.string()).error(),
            "Only PUT signed uploads are supported");
  // The file does not exist either, so this shows that the URL is checked before the path is
  // resolved.
  EXPECT_EQ(commands.upload_signed_file("http://x/", "put", {}, "/nowhere").error(),
            "Only HTTPS signed uploads are allowed");
  EXPECT_EQ(commands.upload_signed_file(url, "put", {}, (dir / "home" / "x").string())
                .error()
                .rfind("Failed to resolve", 0),
            0u);
  ASSERT_TRUE(commands.upload_signed_file(url, "put", {{"x-k", "v"}}, file.string()));
  EXPECT_EQ(storage.object("a.ogg"), "abc");
}

TEST_F(TransfersTest, upload_failures_are_classified_and_lose_nothing) {
  fakes::ObjectStorage storage;
  const auto file = write(tmp() / "a.ogg", "abc");
  storage.fail_next(fakes::Reply::text(403, "AccessDenied"));
  // The error carries the status but not the server's reply text.
  EXPECT_EQ(stream_put_signed_file(curl, file, storage.url("a.ogg"), {}, 30s).error(), "Upload failed: 403");
  storage.fail_next(fakes::Reply::failing(fakes::Fault::Stall));
  EXPECT_EQ(stream_put_signed_file(curl, file, storage.url("a.ogg"), {}, 500ms).error(),
            "Upload network error: request timed out");
  // Relies on nothing listening on port 1 of the local machine.
  EXPECT_EQ(stream_put_signed_file(curl, file, "https://127.0.0.1:1/x", {}, 5s).error(),
            "Upload network error: connection failed");
  // The unclosed bracket gets past the scheme check and fails later as a malformed URL, which has
  // no more precise text than the general one.
  EXPECT_EQ(stream_put_signed_file(curl, file, "https://[::1/x", {}, 5s).error(), "Upload network error");
  EXPECT_EQ(storage.object("a.ogg"), std::nullopt);

  // Each pass moves the injected failure one step further, until a run finishes without meeting
  // it. The loop therefore needs no fixed count of the transport calls an upload makes. After each
  // failure no object may exist and the source file must be intact.
  for (std::size_t n = 0;; ++n) {
    testing::FailingTransport http(curl, n);
    auto r = stream_put_signed_file(http, file, storage.url("loop.ogg"), {}, 30s);
    if (!http.failed()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(storage.object("loop.ogg"), "abc");
      break;
    }
    EXPECT_EQ(r.error(), "Upload network error: connection failed");
    EXPECT_EQ(storage.object("loop.ogg"), std::nullopt);
    EXPECT_EQ(read(file), "abc");
  }
}

TEST_F(TransfersTest, downloads_land_whole_or_not_at_all_and_never_through_a_link) {
  fakes::ObjectStorage storage;
  storage.put_object("a.ogg", std::string(300000, 'a'));
  // The folder "sub" does not exist yet, so the download has to create the missing parents.
  const auto dest = dir / "home" / "Downloads" / "sub" / "a.ogg";
  ASSERT_TRUE(download_http_url_to_path(curl, storage.url("a.ogg"), dest));
  EXPECT_EQ(read(dest), std::string(300000, 'a'));
  // Names up to the file-name limit, whose staged file must fit beside them.
  for (const std::size_t length : {233u, 255u}) {
    const auto longest = dir / "home" / "Downloads" / std::string(length, 'n');
    ASSERT_TRUE(download_http_url_to_path(curl, storage.url("a.ogg"), longest)) << length;
    EXPECT_EQ(read(longest), std::string(300000, 'a'));
    // Removed so that the count of files at the end of the downloads is not thrown off.
    stdfs::remove(longest);
  }

  const auto victim = write(dir / "home" / "victim.txt", "keep me");
  const auto linked = dir / "home" / "Downloads" / "linked.ogg";
  // A destination that is a link must be replaced by a regular file. Writing through it would
  // overwrite the victim outside Downloads.
  stdfs::create_symlink(victim, linked);
  ASSERT_TRUE(download_http_url_to_path(curl, storage.url("a.ogg"), linked));
  EXPECT_FALSE(stdfs::is_symlink(linked));
  EXPECT_EQ(read(victim), "keep me");

  storage.put_object("b.ogg", "new");
  write(dest, "old");
  // The status is 200 and only the body breaks off, so a good status alone must not be enough to
  // replace the old file.
  auto cut = fakes::Reply::text(200, "new content that the peer cuts half way");
  cut.fault = fakes::Fault::DropMidBody;
  storage.fail_next(cut);
  auto dropped = download_http_url_to_path(curl, storage.url("b.ogg"), dest);
  ASSERT_FALSE(dropped);
  EXPECT_EQ(read(dest), "old");
  EXPECT_EQ(download_http_url_to_path(curl, storage.url("missing"), dest).error(),
            "Failed to download file: HTTP status 404");
  // The scheme is compared as written: capitals are refused and a leading blank is not trimmed.
  for (const char* url : {"ftp://x/a", "HTTP://x/a", " https://x/a"})
    EXPECT_EQ(download_http_url_to_path(curl, url, dest).error(), "Only http(s) URLs are allowed") << url;
  EXPECT_EQ(read(dest), "old");
  std::size_t files = 0;
  for (auto& e : stdfs::recursive_directory_iterator(dir / "home" / "Downloads"))
    files += e.is_regular_file() || e.is_symlink();
  EXPECT_EQ(files, 2u);  // a.ogg and linked.ogg; no partial file left

  for (std::size_t n = 0;; ++n) {
    testing::FailingTransport http(curl, n);
    auto r = download_http_url_to_path(http, storage.url("b.ogg"), dest);
    if (!http.failed()) {
      ASSERT_TRUE(r);
      EXPECT_EQ(read(dest), "new");
      break;
    }
    // Downloads pass the transport's own message on, whereas uploads map the same failure to a
    // fixed text.
    EXPECT_EQ(r.error(), "Failed to download file: injected transport failure");
    EXPECT_EQ(read(dest), "old");
  }
}

TEST_F(TransfersTest, redirected_downloads_follow_to_the_file_within_bounds_and_never_to_plain_http) {
  fakes::ObjectStorage storage;
  fakes::ObjectStorage plain(fakes::Transport::Http);
  storage.put_object("a.ogg", "the audio");
  plain.put_object("a.ogg", "plain audio");
  // An empty target leaves the Location header out. The reply has a body of its own, which must
  // never end up in the downloaded file.
  const auto redirect = [](std::string to, int status = 302) {
    auto r = fakes::Reply::text(status, "<a href>moved</a>");
    if (!to.empty()) r.headers = {{"Location", std::move(to)}};
    return r;
  };
  struct Row {
    const char* name;
    // A reference, because the planned replies must go to the very server that the row then
    // contacts.
    fakes::ObjectStorage& server;
    fakes::Reply reply;
    std::size_t times;
    std::string error;  // empty: the file holds the target's body
  };
  // The hop rows redirect the URL to itself. After ten redirects the eleventh request gets the
  // file; with eleven the limit is passed. A repeated address is thus no error in itself, only the
  // count is. The up_to_https row starts on the plain server, whose own object has different text,
  // so reading "the audio" proves that the redirect was followed.
  const Row rows[] = {
      {"absolute", storage, redirect(storage.url("a.ogg")), 1, ""},
      {"relative", storage, redirect("/bucket/a.ogg", 307), 1, ""},
      {"ten_hops", storage, redirect(storage.url("a.ogg")), 10, ""},
      {"eleven_hops", storage, redirect(storage.url("a.ogg")), 11,
       "Failed to download file: more than 10 redirects"},
      {"up_to_https", plain, redirect(storage.url("a.ogg")), 1, ""},
      {"down_to_http", storage, redirect(plain.url("a.ogg")), 1,
       "Failed to download file: redirect from https to http refused"},
      {"no_location", storage, redirect(""), 1, "Failed to download file: HTTP status 302"},
      {"not_modified", storage, redirect("", 304), 1, "Failed to download file: HTTP status 304"},
  };
  const auto dest = dir / "home" / "Downloads" / "moved.ogg";
  for (const auto& row : rows) {
    // Reset for each row, so content left by an earlier success cannot pass for this row's result.
    write(dest, "old");
    row.server.fail_next(row.reply, row.times);
    auto r = download_http_url_to_path(curl, row.server.url("a.ogg"), dest);
    if (row.error.empty()) {
      ASSERT_TRUE(r) << row.name << ": " << r.error();
      EXPECT_EQ(read(dest), "the audio") << row.name;
    } else {
      ASSERT_FALSE(r) << row.name;
      EXPECT_EQ(r.error(), row.error) << row.name;
      EXPECT_EQ(read(dest), "old") << row.name;
      // Plans zero further replies, so a redirect that a refused row did not use up cannot answer
      // the next row.
      row.server.fail_next(fakes::Reply::text(200, ""), 0);
    }
  }
}

TEST_F(TransfersTest, export_copies_contained_audio_checks_names_and_replaces_links) {
  const auto audio = write(tmp() / "take.ogg", "OggS audio");
  const auto downloads = dir / "home" / "Downloads";
  // Exports refuse separators, where the download sanitiser replaces them with underscores. A name
  // that is merely too long is shortened to 128 characters instead, as the 200-character one below
  // shows.
  for (const char* bad : {"a/b.opus", "a:b.opus", "a\\b", ".", "..", "   ", ""})
    EXPECT_EQ(copy_contained_audio_to_downloads(folders, audio.string(), bad).error(),
              "Invalid download filename")
        << bad;
  // This path does not exist, and the answer is still the refusal rather than a resolve error.
  EXPECT_EQ(copy_contained_audio_to_downloads(folders, (dir / "home" / "x").string(), "x.ogg").error(),
            "Refusing to export audio from outside the Zarn temp or meeting-audio directories");

  auto long_name = copy_contained_audio_to_downloads(folders, audio.string(), std::string(200, 'n'));
  ASSERT_TRUE(long_name) << long_name.error();
  EXPECT_EQ(long_name->filename(), std::string(128, 'n'));

  const auto victim = write(dir / "home" / "victim.txt", "keep me");
  stdfs::create_symlink(victim, downloads / "link.ogg");
  // Longer than the audio that replaces it, so a copy that failed to truncate would leave a tail
  // behind.
  write(downloads / "plain.ogg", "older and longer content");
  for (const char* name : {"link.ogg", "plain.ogg"}) {
    auto r = copy_contained_audio_to_downloads(folders, audio.string(), name);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(stdfs::is_symlink(*r));
    EXPECT_EQ(read(*r), "OggS audio");
  }
  EXPECT_EQ(read(victim), "keep me");

  TransferCommands commands(curl, folders);
  // Revealing comes after the copy, so its failure is reported while the finished file stays in
  // Downloads.
  folders.reveal_error = "no file manager";
  EXPECT_EQ(commands.save_audio_file_to_downloads(audio.string(), "shown.ogg").error(),
            "Failed to open Finder: no file manager");
  EXPECT_EQ(read(downloads / "shown.ogg"), "OggS audio");
  EXPECT_EQ(folders.revealed.back(), downloads / "shown.ogg");
}

TEST_F(TransfersTest, download_commands_name_their_destinations) {
  fakes::ObjectStorage storage;
  storage.put_object("m.ogg", "meeting");
  TransferCommands commands(curl, folders);
  auto path = commands.download_audio_to_temp(storage.url("m.ogg"), "a/b.ogg");
  ASSERT_TRUE(path) << path.error();
  // The separator becomes an underscore, so the name cannot lead into a subfolder of the temp
  // root.
  EXPECT_EQ(*path, (tmp() / "a_b.ogg").string());
  EXPECT_EQ(read(*path), "meeting");
  // A download to temp is not shown to the user; only the one to Downloads below is revealed.
  EXPECT_TRUE(folders.revealed.empty());
  ASSERT_TRUE(commands.download_audio_file(storage.url("m.ogg"), ""));
  EXPECT_EQ(read(dir / "home" / "Downloads" / "recording.opus"), "meeting");
  EXPECT_EQ(folders.revealed.back(), dir / "home" / "Downloads" / "recording.opus");
}

}  // namespace
}  // namespace zarn::transfers
