// Which source names file_cam plays from its recordings folder, and how the folder is listed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "file_cam_test_util.h"
#include "virtual_cam_device.h"

namespace {

using namespace file_cam_test;

TEST(FileCamSourceNames, OnlyListedFileNamesAreRecordings) {
  struct Case {
    const char* name;
    bool recording;
  } cases[] = {
      {"a.qve", true},        {"A.QVE", true},          {"with space.qve", true}, {".qve", true},
      {"a.qve.txt", false},   {"a.mp4", false},         {"", false},              {"../a.qve", false},
      {"sub/a.qve", false},   {"/tmp/a.qve", false},    {"sub\\a.qve", false},    {"a..qve", false},
      {"..", false},          {"Screen_FPS_5", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsRecordingName(c.name), c.recording) << c.name;
  EXPECT_FALSE(IsRecordingName(nullptr));
}

TEST(FileCamSourceNames, ListingLeavesOutDirectoriesAndOtherNames) {
  TempFolder t;
  const std::string f = t.Path();
  for (const char* name : {"one.qve", "TWO.QVE", "three.mp4", ".hidden.qve", "rec_x.qve"}) WriteText(f + name, "x");
  std::filesystem::create_directory(f + "dir.qve");
  std::filesystem::create_directory(f + "rec");
  // Links named as recordings, to a file outside the folder and to one inside it.
  WriteText(f + "rec/outside.mp4", "x");
  std::filesystem::create_symlink(f + "rec/outside.mp4", f + "link_out.qve");
  std::filesystem::create_symlink("one.qve", f + "link_in.qve");
  std::vector<std::string> got = ListRecordings(f);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{".hidden.qve", "TWO.QVE", "one.qve", "rec_x.qve"}));
  // Without its "/", the folder's last part begins the names, in its parent.
  EXPECT_EQ(ListRecordings(f + "rec"), (std::vector<std::string>{"rec_x.qve"}));
  EXPECT_TRUE(ListRecordings(f + "missing/").empty());
}

}  // namespace
