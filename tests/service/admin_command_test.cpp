// The set-up options of the service against a fresh program folder: the files they leave, byte for
// byte as the window's dialogs write them for the same steps, and a refused step leaves no trace.
#include "service/admin_command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fault_support.h"
#include "service/daemon.h"

namespace fs = std::filesystem;

namespace tessel {
namespace {

using TempHome = fault::TempDir;

std::optional<std::string> FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One record of TreeNode.dat at a position of the list (from 1): the node index the window's tree
// gives it (three nodes a device), the address, the GBK name padded with CR to 40 bytes.
std::string Record(int pos, int addr, const std::string& gbkName) {
  std::string rec(2, '\0');
  rec[0] = static_cast<char>((pos - 1) * 3);
  rec[1] = static_cast<char>(addr);
  rec += gbkName;
  rec.resize(kEquipRecSize, '\r');
  return rec;
}

int RunCommand(const std::string& home, std::vector<std::string> args) {
  args.insert(args.begin(), {"tesseld", "--home", home});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return RunDaemon(static_cast<int>(args.size()), argv.data());
}

// The settings file the software parameter dialog saves on a folder that had none.
std::string FreshSettings(const std::string& comName, int baud, int protocol) {
  return "[CommPort]\nComName=" + comName + "\nBaudRate=" + std::to_string(baud) +
         "\nStopBits=1\nReadIntervalTimeout=200\nAutoStart=0\nProtocol=" +
         std::to_string(protocol) +
         "\n[CommMast]\nWaitTimer=15\nMaxReSend=2\nCommErrCnt=5\nCommLostCnt=10\n"
         "[Language]\nLanguage=0\n[DataLog]\nRecInterval=600\n";
}

const std::string kGbkMainRoom = "\xD6\xF7\xBB\xFA\xB7\xBF";  // "主机房"

TEST(AdminCommand, CommandLinesLeaveTheFilesTheWindowWrites) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> steps;  // each a command line, all accepted
    std::optional<std::string> tree;              // TreeNode.dat; nothing: no file
    std::optional<std::string> settings;          // UserParaIni.ini; nothing: no file
  };
  const std::vector<Case> cases = {
      {"add with names, Chinese in GBK",
       {{"--add", "1", "主机房UPS", "--add", "42", "Line B"}},
       Record(1, 1, kGbkMainRoom + "UPS") + Record(2, 42, "Line B"),
       std::nullopt},
      {"add without a name: named by its address, as the search names them",
       {{"--add", "5"}, {"--add", "17", "--units"}},
       Record(1, 5, "5") + Record(2, 17, "17"),
       std::nullopt},
      {"remove keeps the order of the others",
       {{"--add", "1", "A", "--add", "2", "B", "--add", "3", "C"}, {"--remove", "2"}},
       Record(1, 1, "A") + Record(2, 3, "C"),
       std::nullopt},
      {"remove the last unit leaves an empty file",
       {{"--add", "9", "x"}, {"--remove", "9"}},
       std::string(),
       std::nullopt},
      {"rename keeps the position",
       {{"--add", "7", "A", "--add", "8", "B"}, {"--rename", "7", "主机房"}},
       Record(1, 7, kGbkMainRoom) + Record(2, 8, "B"),
       std::nullopt},
      {"a name of exactly 40 bytes",
       {{"--add", "3", std::string(40, 'n')}},
       Record(1, 3, std::string(40, 'n')),
       std::nullopt},
      {"port, protocol and speed on a fresh folder",
       {{"--port", "/dev/ttyUSB0", "--protocol", "2", "--baud", "4800"}},
       std::nullopt,
       FreshSettings("/dev/ttyUSB0", 4800, 2)},
      {"one option alone keeps the defaults of the others",
       {{"--port", "COM3"}},
       std::nullopt,
       FreshSettings("COM3", 9600, 0)},
      {"a bare device name is stored as its path",
       {{"--port", "ttyACM0"}},
       std::nullopt,
       FreshSettings("/dev/ttyACM0", 9600, 0)},
      {"settings and units in one command line",
       {{"--protocol", "3", "--add", "2", "B"}},
       Record(1, 2, "B"),
       FreshSettings("COM1", 9600, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home;
    for (const auto& step : c.steps) ASSERT_EQ(RunCommand(home.Path(), step), 0);
    EXPECT_EQ(FileText(home / "Record/TreeNode.dat"), c.tree);
    EXPECT_EQ(FileText(home / "UserParaIni.ini"), c.settings);
  }
}

TEST(AdminCommand, RefusedStepsChangeNothing) {
  const std::vector<std::vector<std::string>> refused = {
      {"--add", "0", "x"},
      {"--add", "253", "x"},
      {"--add", "3x", "x"},
      {"--add", "1", "again"},  // listed already
      {"--add", "2", ""},
      {"--add", "2", std::string(41, 'n')},
      {"--add", "2", "电池🔋"},  // no GBK code
      {"--add", "2", "a\nb"},
      {"--remove", "9"},
      {"--rename", "9", "x"},
      {"--rename", "1", ""},
      {"--protocol", "4"},
      {"--protocol", "Modbus"},
      {"--baud", "1200"},
      {"--port", "dev/ttyUSB0"},
      {"--port", ""},
      {"--port", "/dev/tty USB0"},
      {"--port", "COM0"},
      {"--add", "3", "fine", "--protocol", "9"},  // one refusal refuses the whole line
      {"--add"},
      {"--rename", "1"},
  };
  TempHome home;
  ASSERT_EQ(RunCommand(home.Path(), {"--add", "1", "one", "--baud", "2400"}), 0);
  const auto tree = FileText(home / "Record/TreeNode.dat");
  const auto settings = FileText(home / "UserParaIni.ini");
  for (const auto& step : refused) {
    SCOPED_TRACE(step.front() + (step.size() > 1 ? " " + step[1] : ""));
    EXPECT_EQ(RunCommand(home.Path(), step), 1);
    EXPECT_EQ(FileText(home / "Record/TreeNode.dat"), tree);
    EXPECT_EQ(FileText(home / "UserParaIni.ini"), settings);
  }
}

TEST(AdminCommand, SettingsChangeKeepsTheOtherLinesOfTheFile) {
  TempHome home;
  const std::string before =
      "; site settings\r\n[CommPort]\r\nComName=/dev/ttyS1\r\nBaudRate=2400\r\nStopBits=1\r\n"
      "ReadIntervalTimeout=200\r\nAutoStart=0\r\nProtocol=0\r\nFastPoll=1\r\n[CommMast]\r\n"
      "WaitTimer=15\r\nMaxReSend=2\r\nCommErrCnt=5\r\nCommLostCnt=10\r\n[Language]\r\n"
      "Language=1\r\n[DataLog]\r\nRecInterval=600\r\n[NutServer]\r\nEnabled=1\r\n";
  std::ofstream(home / "UserParaIni.ini", std::ios::binary) << before;
  ASSERT_EQ(RunCommand(home.Path(), {"--protocol", "1"}), 0);
  std::string after = before;
  after.replace(after.find("Protocol=0"), 10, "Protocol=1");
  EXPECT_EQ(FileText(home / "UserParaIni.ini"), after);
}

TEST(AdminCommand, LossyDeviceListIsCopiedBeforeItShrinks) {
  TempHome home;
  fs::create_directories(home / "Record");
  // A good record, then one whose address no bus carries, then half a record.
  const std::string held = Record(1, 1, "A") + Record(2, 0, "zero") + std::string(10, 'x');
  std::ofstream(home / "Record/TreeNode.dat", std::ios::binary) << held;
  ASSERT_EQ(RunCommand(home.Path(), {"--add", "2", "B"}), 0);
  EXPECT_EQ(FileText(home / "Record/TreeNode.dat"), Record(1, 1, "A") + Record(2, 2, "B"));
  std::vector<std::string> copies;
  for (const auto& e : fs::directory_iterator(home / "Backup")) copies.push_back(e.path().string());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(FileText(copies[0]), held);
}

}  // namespace
}  // namespace tessel

namespace tessel {
namespace {

// A folder that cannot be made (its parent is a file): each change says what it could not write
// and ends with its own status.
TEST(AdminCommand, FolderThatCannotBeWrittenGivesItsOwnStatus) {
  TempHome home;
  std::ofstream(home / "file") << "x";
  const std::string inside = home / "file/home";
  EXPECT_EQ(RunCommand(inside, {"--add", "1", "A"}), kExitNotWritten);
  EXPECT_EQ(RunCommand(inside, {"--port", "COM2"}), kExitNotWritten);
  EXPECT_FALSE(fs::exists(inside));
}

}  // namespace
}  // namespace tessel
