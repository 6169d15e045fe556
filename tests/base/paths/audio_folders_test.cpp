#include "base/paths/audio_folders.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using zarn::paths::check_audio_folders;
using zarn::paths::strictly_inside;

namespace {

TEST(StrictlyInside, compares_whole_components_and_never_the_folder_itself) {
  struct Case {
    const char* inner;
    const char* outer;
    bool inside;
  };
  const Case cases[] = {
      {"/a/zarn/x", "/a/zarn", true}, {"/a/zarn/x", "/a/zarn/", true},  {"/a/zarn", "/a/zarn", false},
      {"/a/zarn/", "/a/zarn", false}, {"/a/zarnx/y", "/a/zarn", false}, {"/a", "/a/zarn", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(strictly_inside(c.inner, c.outer), c.inside) << c.inner << " in " << c.outer;
}

class AudioFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("zarn-audio-folders-" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_ / "tmp" / "zarn");
    fs::create_directories(base_ / "data" / "meeting-audio" / "s1");
    fs::create_directories(base_ / "elsewhere");
  }
  void TearDown() override { fs::remove_all(base_); }
  fs::path base_;
};

TEST_F(AudioFolders, admit_only_paths_inside_the_temporary_or_meeting_audio_folder) {
  const fs::path temp = base_ / "tmp" / "zarn", data = base_ / "data";
  struct Case {
    fs::path path;
    bool inside;
  };
  const Case cases[] = {
      {temp / "take.wav", true},
      {data / "meeting-audio" / "s1" / "mic.ogg", true},
      {temp, false},
      {data / "meeting-audio", false},
      {data / "settings.json", false},
      {base_ / "elsewhere" / "x.ogg", false},
  };
  for (const auto& c : cases) {
    auto check = check_audio_folders(temp, data, fs::weakly_canonical(c.path));
    ASSERT_TRUE(check) << check.error();
    EXPECT_EQ(check->inside, c.inside) << c.path;
    EXPECT_FALSE(check->escaped);
  }
  // A data folder that does not exist holds nothing; a temporary folder that does not is an error.
  auto none = check_audio_folders(temp, base_ / "absent", fs::weakly_canonical(temp / "t.wav"));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->inside);
  EXPECT_FALSE(check_audio_folders(base_ / "absent", data, base_ / "x"));
}

TEST_F(AudioFolders, a_meeting_audio_link_out_of_the_data_folder_is_named_and_never_used) {
  fs::remove_all(base_ / "data" / "meeting-audio");
  fs::create_directory_symlink(base_ / "elsewhere", base_ / "data" / "meeting-audio");
  std::ofstream(base_ / "elsewhere" / "x.ogg") << "x";
  auto check = check_audio_folders(base_ / "tmp" / "zarn", base_ / "data",
                                   fs::canonical(base_ / "elsewhere" / "x.ogg"));
  ASSERT_TRUE(check);
  EXPECT_FALSE(check->inside);
  ASSERT_TRUE(check->escaped);
  EXPECT_EQ(*check->escaped, fs::canonical(base_ / "elsewhere"));
}

}  // namespace
