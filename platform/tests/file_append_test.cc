// The log file append: what it makes, what it refuses, and the copy-aside the logs rotate with.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/file_append.h"

namespace {

namespace fs = std::filesystem;

class FileAppendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/file_append_testXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    path = dir + "/a.log";
  }
  void TearDown() override { fs::remove_all(dir); }
  static std::string Read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Gives the permission bits alone, or 0 when the file cannot be examined, so a missing file
  // fails a comparison with 0600.
  static unsigned Mode(const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
  }
  std::string dir, path;
};

TEST_F(FileAppendTest, AppendsPrivatelyAndNarrowsAnOlderFile) {
  EXPECT_EQ(platform::FileSize(path), std::nullopt);
  const std::string big(200000, 'x');  // more than one write may take
  ASSERT_TRUE(platform::AppendToFile(path, "one\r\n"));
  ASSERT_TRUE(platform::AppendToFile(path, big));
  EXPECT_EQ(Read(path), "one\r\n" + big);
  EXPECT_EQ(platform::FileSize(path), 5 + big.size());
  EXPECT_EQ(Mode(path), 0600u);

  const std::string wide = dir + "/wide.log";
  // The temporary stream closes at the end of the statement, so the old text is on disk before the
  // append.
  std::ofstream(wide) << "old\n";
  // Set explicitly, so the starting mode does not depend on the umask of the test run.
  ASSERT_EQ(chmod(wide.c_str(), 0644), 0);
  ASSERT_TRUE(platform::AppendToFile(wide, "new\n"));
  EXPECT_EQ(Read(wide), "old\nnew\n");
  EXPECT_EQ(Mode(wide), 0600u);
}

// A symbolic link at the log's path must be refused by both ways of appending, with its target
// unchanged. After the failed Open, each further call on the object has to report failure too.
TEST_F(FileAppendTest, RefusesALinkInTheLogsPlace) {
  const std::string target = dir + "/elsewhere";
  std::ofstream(target) << "keep";
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  EXPECT_FALSE(platform::AppendToFile(path, "x"));
  platform::AppendFile file;
  EXPECT_FALSE(file.Open(path));
  EXPECT_FALSE(file.Append("x"));
  EXPECT_EQ(file.Size(), std::nullopt);
  EXPECT_FALSE(file.CopyTo(dir + "/copy"));
  EXPECT_FALSE(file.Truncate());
  EXPECT_EQ(Read(target), "keep");
  EXPECT_FALSE(platform::AppendToFile(dir + "/no/such/folder.log", "x"));
}

TEST_F(FileAppendTest, CopiesAsideAndStartsAgain) {
  platform::AppendFile file;
  ASSERT_TRUE(file.Open(path));
  ASSERT_TRUE(file.Append("first\n"));
  ASSERT_TRUE(file.Append("second\n"));
  // "first\n" is 6 bytes and "second\n" is 7.
  EXPECT_EQ(file.Size(), 13u);
  const std::string backup = dir + "/a1.log";
  // Longer than the 13 bytes copied over it, so a copy that did not cut the old file would leave a
  // tail for the comparison to catch.
  std::ofstream(backup) << "an older backup, longer than the log";
  ASSERT_TRUE(file.CopyTo(backup));
  EXPECT_EQ(Read(backup), "first\nsecond\n");
  EXPECT_EQ(Mode(backup), 0600u);
  ASSERT_TRUE(file.Truncate());
  EXPECT_EQ(file.Size(), 0u);
  // The next append must land at offset 0; writing on at the old offset would leave 13 zero bytes
  // in front of it.
  ASSERT_TRUE(file.Append("third\n"));
  EXPECT_EQ(Read(path), "third\n");
  file.Close();
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(file.Append("x"));
}

}  // namespace
