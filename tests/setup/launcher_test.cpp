/*
 * Checks the desktop files the program writes for itself at start and takes away at uninstall:
 * icons drawn from an SVG, a menu entry, and a scheme association in mimeapps.list. Each test on
 * disk calls the code with folders under its own temporary root, then compares the returned lists
 * of files and failures with what is really there. Several tests call the writer twice on the same
 * folders, because the second result depends on what the first call left.
 */
#include "setup/launcher.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <set>

#include "setup/deep_links.hpp"
#include "setup/fixture.hpp"

namespace zarn::setup {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 8 8"><rect width="8" height="8" fill="#2f6f4f"/></svg>)";

// A PNG's width and height from its header; none when the bytes are no PNG.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::string& bytes) {
  // 24 bytes is the least that holds both numbers: 8 of signature, 4 of chunk length, the type
  // IHDR at offset 12, then the width at 16 and the height at 20. The length is tested first, so
  // the reads below stay inside the string.
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0)
    return std::nullopt;
  // PNG numbers have their high byte first: 00 00 00 30 in hex gives 48. The cast to unsigned char
  // keeps a byte of 0x80 or more from being sign-extended where char is signed.
  auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  return std::pair{be32(16), be32(20)};
}

// Every file under `dir`, as paths relative to it.
std::set<std::string> tree(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  // With the error code, a folder that is missing gives the end iterator and so an empty set.
  // Folders themselves are skipped, so an empty one left behind does not show when trees are
  // compared.
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it)
    if (!it->is_directory()) out.insert(fs::relative(it->path(), dir).string());
  return out;
}

// Shows whether a file was written again even when its bytes are the same: renaming a new file
// into place changes the inode, and writing in place moves the modification time.
struct Identity {
  ino_t inode;
  std::int64_t mtime_ns;
  bool operator==(const Identity&) const = default;
};
Identity identity(const fs::path& p) {
  struct stat st{};
  // A function that returns a value cannot use ASSERT, so a failed stat marks the test as failed
  // and goes on with the zeroed struct.
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return {st.st_ino, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
}

// Works out the expected paths from the temporary root, using the same places() that is handed to
// the code under test. For example, png(48) is 48x48/apps/zarn.png under the icon theme folder.
class Launcher : public testing::SetupTest {
 protected:
  DesktopPlaces places() const { return {.data_home = root_ / "data", .config_home = root_ / "config"}; }
  fs::path entry() const { return places().applications() / "zarn.desktop"; }
  fs::path png(int size) const {
    return places().icon_theme() / (std::to_string(size) + "x" + std::to_string(size)) / "apps" / "zarn.png";
  }
  fs::path svg() const { return places().icon_theme() / "scalable" / "apps" / "zarn.svg"; }
};

TEST_F(Launcher, a_start_writes_the_icons_of_each_size_and_an_entry_starting_the_program) {
  const DesktopChanges first = write_launcher(places(), "/opt/My Apps/zarn", kSvg);
  EXPECT_EQ(first.failures, std::vector<std::string>{});
  EXPECT_EQ(read(svg()), kSvg);
  for (int size : kIconSizes) {
    SCOPED_TRACE(size);
    EXPECT_EQ(png_size(read(png(size))), (std::pair<std::uint32_t, std::uint32_t>(size, size)));
  }
  const std::string text = read(entry());
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\nName=Zarn\n")) << text;
  // The program by its absolute path, quoted as the desktop's splitter reads it back.
  EXPECT_NE(text.find("\nExec=\"/opt/My Apps/zarn\"\n"), std::string::npos) << text;
  // The line break in front of each key makes it match only at the start of a line. Categories is
  // left open at the end, so its value is not pinned down.
  for (const char* line : {"\nIcon=zarn\n", "\nTerminal=false\n", "\nStartupWMClass=Zarn\n", "\nCategories="})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  // The entry comes last, so the menu never shows it before its icons exist.
  ASSERT_EQ(first.files.size(), kIconSizes.size() + 2);
  EXPECT_EQ(first.files.back(), entry());
  // Written through temporary files renamed into place: none is left beside them.
  for (const auto& file : tree(root_ / "data"))
    EXPECT_NE(fs::path(file).filename().string().front(), '.') << file;
}

// A quit asks the drawing to stop: nothing more is drawn, and no entry names icons that are not there.
TEST_F(Launcher, a_stop_ends_the_drawing_before_the_next_icon_and_writes_no_entry) {
  std::stop_source quit;
  // The stop is asked for before the call, so the outcome does not hang on timing: the token is
  // already set when the first icon would be drawn.
  quit.request_stop();
  const DesktopChanges stopped = write_launcher(places(), "/usr/bin/zarn", kSvg, quit.get_token());
  // Being stopped does not count as a failure, so the list stays empty although files are lacking.
  EXPECT_EQ(stopped.failures, std::vector<std::string>{});
  for (int size : kIconSizes) EXPECT_FALSE(fs::exists(png(size))) << size;
  EXPECT_FALSE(fs::exists(entry()));
  // The next start writes the rest.
  const DesktopChanges next = write_launcher(places(), "/usr/bin/zarn", kSvg);
  ASSERT_FALSE(next.files.empty());
  EXPECT_EQ(next.files.back(), entry());
  for (int size : kIconSizes) EXPECT_TRUE(fs::exists(png(size))) << size;
}

TEST_F(Launcher, a_later_start_rewrites_only_what_differs_from_what_it_would_write) {
  ASSERT_EQ(write_launcher(places(), "/usr/bin/zarn", kSvg).failures, std::vector<std::string>{});
  // Taken between the two calls, so that any rewrite by the second one shows as a difference.
  const Identity entry_before = identity(entry()), small_before = identity(png(16));

  const DesktopChanges same = write_launcher(places(), "/usr/bin/zarn", kSvg);
  // The report says nothing was written; the two identities below confirm it on the disk itself.
  EXPECT_TRUE(same.files.empty());
  EXPECT_EQ(identity(entry()), entry_before);
  EXPECT_EQ(identity(png(16)), small_before);

  // A damaged icon and a moved program: exactly those two files are written again.
  write(png(48), "not a png");
  const DesktopChanges moved = write_launcher(places(), "/home/u/Zarn.AppDir/AppRun", kSvg);
  // Vectors compare in order, so this also requires the icon to come before the entry.
  EXPECT_EQ(moved.files, (std::vector<fs::path>{png(48), entry()}));
  EXPECT_EQ(png_size(read(png(48))), (std::pair<std::uint32_t, std::uint32_t>(48, 48)));
  // This path has no space and stands without quotes, unlike /opt/My Apps/zarn in the first test.
  EXPECT_NE(read(entry()).find("\nExec=/home/u/Zarn.AppDir/AppRun\n"), std::string::npos);
  EXPECT_EQ(identity(png(16)), small_before);
}

TEST_F(Launcher, what_cannot_be_written_is_reported_and_the_rest_is_still_written) {
  // The applications folder is taken by a file; the icons are not in its way.
  write(places().applications(), "a file");
  const DesktopChanges broken_folder = write_launcher(places(), "/usr/bin/zarn", kSvg);
  ASSERT_EQ(broken_folder.failures.size(), 1u);
  EXPECT_NE(broken_folder.failures[0].find(places().applications().native()), std::string::npos)
      << broken_folder.failures[0];
  // Every size and the SVG were written; only the entry, whose folder is blocked, is lacking.
  EXPECT_EQ(broken_folder.files.size(), kIconSizes.size() + 1);

  // An SVG that does not draw: each size says so, the SVG file and the entry are still written.
  fs::remove(places().applications());
  // The file that blocked the folder is gone, so this call has to create the folder before it can
  // write the entry.
  const DesktopChanges bad_svg = write_launcher(places(), "/usr/bin/zarn", "<svg");
  EXPECT_EQ(bad_svg.failures.size(), kIconSizes.size());
  // A drawing that fails does not hold the entry back, whereas a requested stop does.
  EXPECT_TRUE(fs::exists(entry()));
  // The first byte of a PNG is 0x89, so the letters start at offset 1.
  EXPECT_EQ(read(png(16)).substr(1, 3), "PNG") << "the icon drawn before stays";
}

TEST_F(Launcher, an_entry_cannot_start_a_program_whose_path_holds_a_control_character) {
  // An entry is read line by line, so a line break inside the path would end the Exec value early.
  const DesktopChanges changes = write_launcher(places(), "/opt/zarn\n/evil", kSvg);
  ASSERT_EQ(changes.failures.size(), 1u);
  EXPECT_NE(changes.failures[0].find("control character"), std::string::npos) << changes.failures[0];
  EXPECT_FALSE(fs::exists(entry()));
}

struct ListCase {
  const char* name;
  std::string before;
  std::optional<std::string> after;  // none: left as it is
};

// When our handler is the only value, its whole line goes but the section header stays, even if
// nothing is left under it. When others share the line, it is written again without ours and
// without spaces round the equals sign. The key has to match in full, so zarnx is left alone, and
// so is anything under Removed Associations.
TEST(SchemeAssociation, only_the_handlers_own_association_is_taken_out_of_a_mimeapps_list) {
  const std::vector<ListCase> cases{
      {"the line xdg-mime writes",
       "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/zarn=zarn-url-handler.desktop\n",
       "[Default Applications]\ntext/html=firefox.desktop\n"},
      {"our handler among others keeps the others",
       "[Added Associations]\nx-scheme-handler/zarn = other.desktop;zarn-url-handler.desktop;\n",
       "[Added Associations]\nx-scheme-handler/zarn=other.desktop;\n"},
      {"comments, blank lines and the last line without an end stay",
       "# mine\n\n[Default Applications]\nx-scheme-handler/zarn=zarn-url-handler.desktop\n\n[Other]\nk=v",
       "# mine\n\n[Default Applications]\n\n[Other]\nk=v"},
      {"line ends of another system stay",
       "[Default "
       "Applications]\r\nx-scheme-handler/zarn=zarn-url-handler.desktop\r\ntext/plain=ed.desktop\r\n",
       "[Default Applications]\r\ntext/plain=ed.desktop\r\n"},
      {"another handler of our scheme is the user's choice",
       "[Default Applications]\nx-scheme-handler/zarn=other.desktop\n", std::nullopt},
      {"a removed association is the user's",
       "[Removed Associations]\nx-scheme-handler/zarn=zarn-url-handler.desktop\n", std::nullopt},
      {"our handler under another type was not written by us",
       "[Default Applications]\nx-scheme-handler/zarnx=zarn-url-handler.desktop\n", std::nullopt},
      {"an empty list", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(without_scheme_association(c.before), c.after);
  }
}

TEST_F(Launcher, uninstall_removes_exactly_what_was_written_and_keeps_data_settings_and_foreign_files) {
  ASSERT_EQ(write_launcher(places(), "/usr/bin/zarn", kSvg).failures, std::vector<std::string>{});
  // These two files do not come from write_launcher, so the test puts them in place by hand for
  // the uninstall to find.
  const fs::path handler = places().applications() / kSchemeHandlerEntry;
  const fs::path autostart = root_ / "config" / "autostart" / "Zarn.desktop";
  const fs::path list = root_ / "config" / "mimeapps.list";
  write(handler, "[Desktop Entry]\n");
  write(autostart, "[Desktop Entry]\n");
  write(
      list,
      "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/zarn=zarn-url-handler.desktop\n");
  // What is not ours, in the same folders, and the user's data and settings.
  write(places().applications() / "firefox.desktop", "[Desktop Entry]\n");
  // Lies in the same folder as our 48-pixel icon and starts with the same letters, so removing by
  // prefix instead of by exact name would fail the test.
  write(places().icon_theme() / "48x48" / "apps" / "zarn-notes.png", "other");
  write(root_ / "config" / "autostart" / "other.desktop", "[Desktop Entry]\n");
  write(config_dir() / "settings.json", "{}");
  write(data_dir() / "zarn.db", "db");
  ::chmod(list.c_str(), 0600);

  const DesktopChanges removed = uninstall_desktop_integration(places(), autostart);
  EXPECT_EQ(removed.failures, std::vector<std::string>{});
  // Besides the icon sizes, the four are the SVG, the entry, the scheme handler and the autostart
  // file. The mimeapps.list is edited and not removed, so it is counted apart.
  EXPECT_EQ(removed.files.size(), kIconSizes.size() + 4);
  EXPECT_EQ(removed.edited_lists, std::vector<fs::path>{list});
  // The whole tree is compared, so both a leftover of ours and a lost foreign file would show.
  EXPECT_EQ(tree(root_ / "data"),
            (std::set<std::string>{"applications/firefox.desktop", "icons/hicolor/48x48/apps/zarn-notes.png",
                                   "ai.zarn.desktop/zarn.db"}));
  EXPECT_EQ(tree(root_ / "config"),
            (std::set<std::string>{"autostart/other.desktop", "Zarn/settings.json", "mimeapps.list"}));
  EXPECT_EQ(read(list), "[Default Applications]\ntext/html=firefox.desktop\n");
  struct stat st{};
  ASSERT_EQ(::stat(list.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions, which were set to 0600 before
  // the uninstall rewrote the list.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the list keeps its mode";

  // A second uninstall finds nothing left and fails at nothing.
  const DesktopChanges again = uninstall_desktop_integration(places(), autostart);
  EXPECT_TRUE(again.files.empty());
  EXPECT_TRUE(again.edited_lists.empty());
  EXPECT_TRUE(again.failures.empty());
}

}  // namespace
}  // namespace zarn::setup
