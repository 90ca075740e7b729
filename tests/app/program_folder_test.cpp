/*
 * Checks how ResolveProgramFolder picks the data folder from a FolderChoice, the first usable
 * entry winning in this order: HomeOption, HomeEnv, an existing ExeDir, XdgDataHome plus tessel,
 * then UserHome's .local/share/tessel. It also checks how MakeProgramPaths derives the settings
 * file and the Record and Backup folders, and what CreateProgramFolders reports. Each test works
 * in its own temporary folder, named by the process id and removed afterwards.
 */
#include "app/program_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace tessel {
namespace {

class ProgramFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart, and remove_all first clears whatever an aborted
    // run left.
    root_ = fs::temp_directory_path() / ("tessel-folder-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "bin");
  }
  void TearDown() override {
    // Owner rights are restored first, so remove_all can enter bin.
    fs::permissions(root_ / "bin", fs::perms::owner_all);
    fs::remove_all(root_);
  }
  fs::path root_;
};

TEST_F(ProgramFolderTest, PrecedenceOfTheChoices) {
  FolderChoice c;
  c.HomeOption = (root_ / "opt").string();
  c.HomeEnv = (root_ / "env").string();
  c.ExeDir = (root_ / "bin").string();
  c.XdgDataHome = (root_ / "xdg").string();
  EXPECT_EQ(ResolveProgramFolder(c), (root_ / "opt").string());
  c.HomeOption.clear();
  EXPECT_EQ(ResolveProgramFolder(c), (root_ / "env").string());
  c.HomeEnv.clear();
  EXPECT_EQ(ResolveProgramFolder(c), (root_ / "bin").string());
  // An ExeDir that does not exist is skipped, not created.
  c.ExeDir = (root_ / "missing").string();
  EXPECT_EQ(ResolveProgramFolder(c), (root_ / "xdg" / "tessel").string());
  c.XdgDataHome.clear();
  c.UserHome = root_.string();
  EXPECT_EQ(ResolveProgramFolder(c), (root_ / ".local/share/tessel").string());
}

// An installed copy keeps its data with the user even where it may write (as root).
TEST_F(ProgramFolderTest, FoldersOfInstalledProgramsAreNeverTheProgramFolder) {
  // Skipped unless /usr/bin is writable, which is the only case where an installed folder could
  // otherwise qualify.
  if (access("/usr/bin", W_OK) != 0) GTEST_SKIP() << "needs a writable /usr/bin (root)";
  FolderChoice c;
  c.XdgDataHome = (root_ / "xdg").string();
  for (const char* dir : {"/usr/bin", "/usr/bin/", "/usr/local/bin", "/bin"}) {
    c.ExeDir = dir;
    EXPECT_EQ(ResolveProgramFolder(c), (root_ / "xdg" / "tessel").string()) << dir;
  }
}

TEST_F(ProgramFolderTest, RelativeHomeBecomesAbsolute) {
  FolderChoice c;
  c.HomeOption = "some/dir/..";
  // some/dir/.. is resolved against the working directory and keeps a trailing slash.
  EXPECT_EQ(ResolveProgramFolder(c), (fs::current_path() / "some").string() + "/");
}

TEST_F(ProgramFolderTest, PathsAndFolders) {
  ProgramPaths p = MakeProgramPaths((root_ / "home").string());
  EXPECT_EQ(p.SettingsFile, (root_ / "home/UserParaIni.ini").string());
  EXPECT_EQ(p.RecordDir, (root_ / "home/Record/").string());
  EXPECT_EQ(p.BackupDir, (root_ / "home/Backup/").string());
  EXPECT_EQ(p.TreeFile, (root_ / "home/Record/TreeNode.dat").string());
  // An empty list means every folder exists or was made.
  EXPECT_EQ(CreateProgramFolders(p), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_directory(p.RecordDir));
  EXPECT_TRUE(fs::is_directory(p.BackupDir));
  EXPECT_EQ(CreateProgramFolders(p), std::vector<std::string>{});  // existing folders are fine
}

TEST_F(ProgramFolderTest, FolderThatCannotBeMadeIsSaidWithItsReason) {
  // A file where Record/ should be: no user may make the folder.
  ProgramPaths p = MakeProgramPaths((root_ / "home").string());
  fs::create_directories(root_ / "home");
  std::ofstream(root_ / "home/Record") << "x";
  const std::vector<std::string> said = CreateProgramFolders(p);
  ASSERT_EQ(said.size(), 1u);
  // The note starts with the folder and its path, and the system's reason follows the last colon.
  EXPECT_EQ(said[0].rfind("Record folder: cannot write " + p.RecordDir + ": ", 0), 0u) << said[0];
  EXPECT_NE(said[0].find("events are printed but not logged"), std::string::npos) << said[0];
  // Backup is still made when Record fails.
  EXPECT_TRUE(fs::is_directory(p.BackupDir));
}

}  // namespace
}  // namespace tessel
