/*
 * Checks that a program path and its arguments survive being written into a desktop entry. The
 * first tests compare the generated text with exact strings; the last writes entries to disk and
 * has GIO launch a small script that records how it was called. Two layers of escaping are
 * involved, quoting for the command line and then backslash doubling for the key file, and the
 * launch shows that GIO undoes both.
 */
#include "platform/desktop_entry/desktop_entry.hpp"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/files.hpp"

namespace zarn::desktop_entry {
namespace {

namespace fs = std::filesystem;

TEST(DesktopEntry, arguments_are_quoted_for_the_exec_splitter) {
  // Quotes are added only where a character calls for them. A percent sign is doubled without
  // quotes and an apostrophe is quoted but not escaped, while a backslash, double quote, dollar or
  // backtick is quoted and also gets a backslash. An empty argument becomes a pair of quotes, or
  // it would vanish from the command line.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/usr/bin/zarn", "/usr/bin/zarn"},
      {"--hidden", "--hidden"},
      {"/opt/my apps/zarn", R"("/opt/my apps/zarn")"},
      {"/opt/100%/zarn", "/opt/100%%/zarn"},
      {R"(/opt/back\slash)", R"("/opt/back\\slash")"},
      {R"(/opt/say "hi")", R"("/opt/say \"hi\"")"},
      {"/opt/$HOME/`x`", R"("/opt/\$HOME/\`x\`")"},
      {"/opt/it's", R"("/opt/it's")"},
      {"", R"("")"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(quote_argument(in).value(), out) << in;
  EXPECT_FALSE(quote_argument("a\nb"));
  EXPECT_FALSE(quote_argument("a\tb\x7f"));
  EXPECT_FALSE(exec_line({}));
}

TEST(DesktopEntry, the_key_file_layer_doubles_backslashes_and_keeps_the_keys_in_order) {
  auto text = render({.name = "Zarn",
                      .exec = {R"(/opt/a\b c/zarn)"},
                      .field_code = "%u",
                      .extra = {{"NoDisplay", "true"}, {"MimeType", "x-scheme-handler/zarn;"}}});
  ASSERT_TRUE(text) << text.error();
  // The path's one backslash becomes two by quoting and four by the key file layer, written as
  // eight in this literal. The field code stays outside the quotes.
  EXPECT_EQ(*text,
            "[Desktop Entry]\nType=Application\nName=Zarn\nExec=\"/opt/a\\\\\\\\b c/zarn\" %u\n"
            "NoDisplay=true\nMimeType=x-scheme-handler/zarn;\n");
}

// The desktop's own launcher reads the entry back: the program it starts, from a folder whose
// name holds a character that needs care, gets exactly the link it was opened with. ("%" is
// covered by the quoting table only: GIO checks that the program exists before it turns "%%"
// back into "%", so it refuses such an entry whatever its quoting.)
TEST(DesktopEntry, the_desktops_launcher_runs_the_program_by_its_exact_path_with_the_link) {
  const fs::path base = fs::path(::testing::TempDir()) / ("desktop-entry-" + std::to_string(::getpid()));
  // A leftover argv.txt from an earlier run with the same process id would end the wait below too
  // early.
  fs::remove_all(base);
  const std::string folders[] = {"my apps", R"(back\slash)", R"(say "hi")", "$HOME `x`",
                                 "it's",    "a=b;c&d",       R"(q\"uote\)"};
  for (const auto& folder : folders) {
    SCOPED_TRACE(folder);
    const fs::path dir = base / folder;
    const fs::path program = dir / "run zarn";
    // The script writes its own path and then each argument on a line of its own, in a file beside
    // itself.
    zarn::testing::write_file(program,
                              "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$(dirname \"$0\")/argv.txt\"\n");
    fs::permissions(program, fs::perms::owner_all);
    auto text = render({.name = "Zarn", .exec = {program.string()}, .field_code = "%u", .extra = {}});
    ASSERT_TRUE(text) << text.error();
    zarn::testing::write_file(dir / "zarn.desktop", *text);

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename((dir / "zarn.desktop").c_str());
    ASSERT_NE(info, nullptr) << *text;
    GList* uris = g_list_append(nullptr, const_cast<char*>("zarn://open?x=1&y=%20"));
    GError* error = nullptr;
    const bool launched = g_app_info_launch_uris(G_APP_INFO(info), uris, nullptr, &error);
    // Frees only the list's nodes; the link is a string literal and must not be freed.
    g_list_free(uris);
    g_object_unref(info);
    ASSERT_TRUE(launched) << (error ? error->message : "");
    // The launch returns without waiting for the program, so its output file is polled for up to
    // 500 times 10 ms, about five seconds.
    for (int i = 0; i < 500 && !fs::exists(dir / "argv.txt"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The shell creates the file before printf fills it, so finding it does not yet mean the text
    // is there.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(zarn::testing::read_file(dir / "argv.txt"), program.string() + "\nzarn://open?x=1&y=%20\n");
  }
  fs::remove_all(base);
}

}  // namespace
}  // namespace zarn::desktop_entry
