/*
 * Checks how ReadUserParaIni, WriteUserParaIni and UserParaIniNotes handle the settings file. The
 * reader fills each value from its section and falls back to defaults and limits, and the writer
 * changes only its own keys and leaves the rest of the file as it was. The notes name each value
 * that was not taken as written. Each test gets its own folder from mkdtemp, removed afterwards,
 * and Put and Get move the file's bytes unchanged.
 */
#include "app/settings_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace tessel {
namespace {

namespace fs = std::filesystem;

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tessel_settings_XXXXXX").string();
    // mkdtemp fills in the XXXXXX of the writable buffer in place and returns null on failure.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    path_ = (dir_ / kSettingsFileName).string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Binary mode keeps CR LF line ends byte for byte in both directions.
  void Put(const std::string& content) const { std::ofstream(path_, std::ios::binary) << content; }
  std::string Get() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  fs::path dir_;
  std::string path_;
};

Settings Defaults() {
  Settings s;
  // The fields in order are ComName, BaudRate, StopBits, AutoStart, Protocol, ReadIntervalTimeout,
  // WaitTimer, MaxReSend, CommErrCnt and CommLostCnt, as the all-values case maps them.
  s.PortInfo = {"COM1", 9600, 1, false, 0, 200, 15, 2, 5, 10};
  s.Language = 0;
  s.RecInterval = 600;
  return s;
}

// Compares field by field, FastPoll included, so a failure names both the field and the case.
void ExpectSame(const Settings& got, const Settings& want, const std::string& where) {
  const TPortInfo& g = got.PortInfo;
  const TPortInfo& w = want.PortInfo;
  EXPECT_EQ(g.ComName, w.ComName) << where;
  EXPECT_EQ(g.BaudRate, w.BaudRate) << where;
  EXPECT_EQ(g.StopBits, w.StopBits) << where;
  EXPECT_EQ(g.AutoStart, w.AutoStart) << where;
  EXPECT_EQ(g.Protocol, w.Protocol) << where;
  EXPECT_EQ(g.ReadIntervalTimeout, w.ReadIntervalTimeout) << where;
  EXPECT_EQ(g.WaitTimer, w.WaitTimer) << where;
  EXPECT_EQ(g.MaxReSend, w.MaxReSend) << where;
  EXPECT_EQ(g.CommErrCnt, w.CommErrCnt) << where;
  EXPECT_EQ(g.CommLostCnt, w.CommLostCnt) << where;
  EXPECT_EQ(g.FastPoll, w.FastPoll) << where;
  EXPECT_EQ(got.Language, want.Language) << where;
  EXPECT_EQ(got.RecInterval, want.RecInterval) << where;
}

// Each row: the file content (none = no file) and how the expected values differ from the
// defaults; every one of the twelve values is compared.
struct ReadCase {
  const char* name;
  std::optional<std::string> content;
  std::function<void(Settings&)> change;
};

TEST_F(SettingsFile, ReadsValuesAndAppliesDefaultsAndRules) {
  // 3000 characters, longer than the 2047 the reader keeps.
  const std::string longName(3000, 'X');
  // Worked rules in the table: RecInterval 0 stays 0, while 1 to 49 and negatives become 50;
  // Protocol 260 keeps 260 - 256 = 4; StopBits -1 becomes 255; 0x2580 is 9600, 0X12C0 is 4800 and
  // $64 is 100; $FFFFFFFF is -1 as a 32-bit pattern and so becomes 50; trailing text, no digits, a
  // fraction or more than 32 bits give the default.
  const ReadCase cases[] = {
      {"no file gives every default", std::nullopt, [](Settings&) {}},
      {"empty file gives every default", "", [](Settings&) {}},
      {"all twelve values",
       "[CommPort]\nComName=COM7\nBaudRate=4800\nStopBits=2\nReadIntervalTimeout=350\n"
       "AutoStart=1\nProtocol=3\n[CommMast]\nWaitTimer=20\nMaxReSend=4\nCommErrCnt=6\n"
       "CommLostCnt=12\n[Language]\nLanguage=1\n[DataLog]\nRecInterval=1200\n",
       [](Settings& s) {
         // AutoStart=1 becomes true; Protocol 3 and ReadIntervalTimeout 350 sit in the struct in
         // the opposite order from the file.
         s.PortInfo = {"COM7", 4800, 2, true, 3, 350, 20, 4, 6, 12};
         s.Language = 1;
         s.RecInterval = 1200;
       }},
      {"RecInterval 0 (logging off) stays off", "[DataLog]\nRecInterval=0\n",
       [](Settings& s) { s.RecInterval = 0; }},
      {"RecInterval 1 reads as 50", "[DataLog]\nRecInterval=1\n",
       [](Settings& s) { s.RecInterval = 50; }},
      {"RecInterval 49 reads as 50", "[DataLog]\nRecInterval=49\n",
       [](Settings& s) { s.RecInterval = 50; }},
      {"RecInterval 50 stays", "[DataLog]\nRecInterval=50\n",
       [](Settings& s) { s.RecInterval = 50; }},
      {"negative RecInterval reads as 50", "[DataLog]\nRecInterval=-600\n",
       [](Settings& s) { s.RecInterval = 50; }},
      {"Protocol 260 keeps its low 8 bits", "[CommPort]\nProtocol=260\n",
       [](Settings& s) { s.PortInfo.Protocol = 4; }},
      {"MaxReSend 1 is used unchanged", "[CommMast]\nMaxReSend=1\n",
       [](Settings& s) { s.PortInfo.MaxReSend = 1; }},
      {"MaxReSend 0 is used unchanged", "[CommMast]\nMaxReSend=0\n",
       [](Settings& s) { s.PortInfo.MaxReSend = 0; }},
      {"StopBits 3 reads as 3", "[CommPort]\nStopBits=3\n",
       [](Settings& s) { s.PortInfo.StopBits = 3; }},
      {"StopBits -1 keeps its low 8 bits", "[CommPort]\nStopBits=-1\n",
       [](Settings& s) { s.PortInfo.StopBits = 255; }},
      {"BaudRate abc is no integer", "[CommPort]\nBaudRate=abc\n", [](Settings&) {}},
      {"BaudRate 0x2580 is hexadecimal", "[CommPort]\nBaudRate=0x2580\n",
       [](Settings& s) { s.PortInfo.BaudRate = 9600; }},
      {"0X and $ are hexadecimal too", "[CommPort]\nBaudRate=0X12C0\nReadIntervalTimeout=$64\n",
       [](Settings& s) {
         s.PortInfo.BaudRate = 4800;
         s.PortInfo.ReadIntervalTimeout = 100;
       }},
      {"32-bit hexadecimal pattern is two's complement", "[DataLog]\nRecInterval=$FFFFFFFF\n",
       [](Settings& s) { s.RecInterval = 50; }},
      {"explicit plus sign", "[CommPort]\nBaudRate=+2400\n",
       [](Settings& s) { s.PortInfo.BaudRate = 2400; }},
      {"malformed integers give defaults",
       "[CommPort]\nBaudRate=12ab\nStopBits=\nReadIntervalTimeout=-\nProtocol=0x\n"
       "[CommMast]\nWaitTimer=$\nMaxReSend=1.5\nCommErrCnt=99999999999\nCommLostCnt=0x1FFFFFFFF\n",
       [](Settings&) {}},
      {"AutoStart 2 reads as true", "[CommPort]\nAutoStart=2\n",
       [](Settings& s) { s.PortInfo.AutoStart = true; }},
      {"sections and keys ignore letter case, blanks around '=' are dropped",
       "[commport]\ncomname = COM2\nBAUDRATE=2400\n[LANGUAGE]\nlanguage=1\n",
       [](Settings& s) {
         // [commport], comname and [LANGUAGE] match their sections and keys in any letter case.
         s.PortInfo.ComName = "COM2";
         s.PortInfo.BaudRate = 2400;
         s.Language = 1;
       }},
      {"CRLF line ends", "[CommPort]\r\nComName=COM4\r\nBaudRate=4800\r\n",
       [](Settings& s) {
         // The CR before each LF is not kept in the value.
         s.PortInfo.ComName = "COM4";
         s.PortInfo.BaudRate = 4800;
       }},
      {"a key in another section does not count",
       "[CommMast]\nBaudRate=4800\n[CommPort]\nLanguage=1\n", [](Settings&) {}},
      {"the first of repeated sections and keys counts",
       "[CommPort]\nBaudRate=4800\nBaudRate=2400\n[CommPort]\nBaudRate=1200\n",
       [](Settings& s) { s.PortInfo.BaudRate = 4800; }},
      {"comments are not keys", "[CommPort]\n;BaudRate=4800\n#Protocol=2\n", [](Settings&) {}},
      {"empty ComName stays empty", "[CommPort]\nComName=\n",
       [](Settings& s) { s.PortInfo.ComName = ""; }},
      {"text is read up to 2047 characters", "[CommPort]\nComName=" + longName + "\n",
       [&](Settings& s) { s.PortInfo.ComName = longName.substr(0, 2047); }},
      {"byte order mark before the first section", "\xEF\xBB\xBF[CommPort]\nBaudRate=2400",
       [](Settings& s) { s.PortInfo.BaudRate = 2400; }},
  };
  // The file is removed first, so a case without content really has no file.
  for (const ReadCase& c : cases) {
    fs::remove(path_);
    if (c.content) Put(*c.content);
    Settings got;
    // Stale values before the read show that the reader sets every field, falling back to the
    // default, rather than keeping what was there.
    got.PortInfo.ComName = "stale";
    got.RecInterval = 7;
    ReadUserParaIni(path_, got);
    Settings want = Defaults();
    c.change(want);
    ExpectSame(got, want, c.name);
    if (!c.content) {
      EXPECT_FALSE(fs::exists(path_)) << "reading must not create the file";
    }
  }
}

Settings Sample() {
  Settings s;
  s.PortInfo = {"COM3", 4800, 2, true, 2, 300, 15, 3, 5, 10};
  s.Language = 1;
  s.RecInterval = 0;
  return s;
}

TEST_F(SettingsFile, WriteCreatesTheFileInTableOrder) {
  WriteUserParaIni(path_, Sample());
  EXPECT_EQ(Get(),
            "[CommPort]\nComName=COM3\nBaudRate=4800\nStopBits=2\nReadIntervalTimeout=300\n"
            "AutoStart=1\nProtocol=2\n[CommMast]\nWaitTimer=15\nMaxReSend=3\nCommErrCnt=5\n"
            "CommLostCnt=10\n[Language]\nLanguage=1\n[DataLog]\nRecInterval=0\n");
  Settings back;
  ReadUserParaIni(path_, back);
  Settings want = Sample();
  // want.RecInterval stays 0: logging switched off stays off after a restart
  ExpectSame(back, want, "round trip");
}

TEST_F(SettingsFile, WriteChangesOnlyTheTwelveValues) {
  // CRLF, comments, foreign sections and keys, odd spelling and no line end on the last line.
  const std::string before =
      "; operator settings\r\n"
      "[commport]\r\n"
      "COMNAME = COM1\r\n"
      "Extra=keep me\r\n"
      "baudrate=9600\r\n"
      "StopBits=1\r\n"
      "ReadIntervalTimeout=200\r\n"
      "AutoStart=2\r\n"
      "Protocol=0\r\n"
      "\r\n"
      "[Other]\r\n"
      "Protocol=9\r\n"
      "[CommMast]\r\n"
      "WaitTimer=$0F\r\n"
      "MaxReSend=2\r\n"
      "CommErrCnt=5\r\n"
      "CommLostCnt=10\r\n"
      "[Language]\r\n"
      "Language=0\r\n"
      "[DataLog]\r\n"
      "RecInterval=600";
  Put(before);
  // Mode 0640 set here must survive the write, as the check at the end shows.
  fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  Settings s;
  ReadUserParaIni(path_, s);
  // AutoStart=2 reads as true and is written back as 1.
  EXPECT_TRUE(s.PortInfo.AutoStart);
  s.PortInfo.BaudRate = 4800;
  s.Language = 1;
  // In the expected file every unrelated line, key spelling, CR LF and the absent final line end
  // stay; WaitTimer=$0F is rewritten as 15, and the Protocol key of [Other] is left alone.
  WriteUserParaIni(path_, s);
  EXPECT_EQ(Get(),
            "; operator settings\r\n"
            "[commport]\r\n"
            "COMNAME = COM1\r\n"
            "Extra=keep me\r\n"
            "baudrate=4800\r\n"
            "StopBits=1\r\n"
            "ReadIntervalTimeout=200\r\n"
            "AutoStart=1\r\n"
            "Protocol=0\r\n"
            "\r\n"
            "[Other]\r\n"
            "Protocol=9\r\n"
            "[CommMast]\r\n"
            "WaitTimer=15\r\n"
            "MaxReSend=2\r\n"
            "CommErrCnt=5\r\n"
            "CommLostCnt=10\r\n"
            "[Language]\r\n"
            "Language=1\r\n"
            "[DataLog]\r\n"
            "RecInterval=600");
  EXPECT_EQ(fs::status(path_).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(SettingsFile, WriteGoesThroughASymbolicLink) {
  const fs::path real = dir_ / "real.ini";
  std::ofstream(real, std::ios::binary) << "[Mine]\nx=1\n";
  // The settings path is a link to real.ini; the write must update the target and keep the link.
  fs::create_symlink(real, path_);
  WriteUserParaIni(path_, Defaults());
  EXPECT_TRUE(fs::is_symlink(path_));
  Settings back;
  // 9 is not the default, so the read must overwrite it.
  back.Language = 9;
  ReadUserParaIni(real.string(), back);
  ExpectSame(back, Defaults(), "through the link");
}

TEST_F(SettingsFile, WriteCreatesMissingSectionsAndKeys) {
  Put("[CommPort]\n"
      "ComName=COM2\n"
      "\n"
      "; the next section belongs to another tool\n"
      "[Tool]\n"
      "a=1\n"
      "[CommMast]\n"
      "[DataLog]\n"
      "RecInterval=600");
  Settings s = Defaults();
  s.PortInfo.ComName = "COM2";
  // Missing keys go after the last key of their section, before the blank line and the comment;
  // the empty [CommMast] gets all its keys, and the missing [Language] section is appended after a
  // line end is added to RecInterval=600.
  WriteUserParaIni(path_, s);
  EXPECT_EQ(Get(),
            "[CommPort]\n"
            "ComName=COM2\n"
            "BaudRate=9600\n"
            "StopBits=1\n"
            "ReadIntervalTimeout=200\n"
            "AutoStart=0\n"
            "Protocol=0\n"
            "\n"
            "; the next section belongs to another tool\n"
            "[Tool]\n"
            "a=1\n"
            "[CommMast]\n"
            "WaitTimer=15\n"
            "MaxReSend=2\n"
            "CommErrCnt=5\n"
            "CommLostCnt=10\n"
            "[DataLog]\n"
            "RecInterval=600\n"
            "[Language]\n"
            "Language=0\n");
}

// Fast polling is read from [CommPort] FastPoll; the key is written once it was switched on, so
// the files of those who never use it do not change.
TEST_F(SettingsFile, FastPollKeyIsWrittenOnceSwitchedOn) {
  // A lower-case key, blanks around '=' and any non-zero integer switch FastPoll on.
  Put("[CommPort]\nfastpoll = 2\n");
  Settings s;
  ReadUserParaIni(path_, s);
  EXPECT_TRUE(s.PortInfo.FastPoll);

  fs::remove(path_);
  Settings off = Defaults();
  WriteUserParaIni(path_, off);
  // With FastPoll off and no such key in the file, nothing is written for it.
  EXPECT_EQ(Get().find("FastPoll"), std::string::npos);

  Settings on = Defaults();
  on.PortInfo.FastPoll = true;
  WriteUserParaIni(path_, on);
  // FastPoll goes right after Protocol in [CommPort].
  EXPECT_NE(Get().find("[CommPort]\nComName=COM1\nBaudRate=9600\nStopBits=1\n"
                       "ReadIntervalTimeout=200\nAutoStart=0\nProtocol=0\nFastPoll=1\n"),
            std::string::npos)
      << Get();
  Settings back;
  ReadUserParaIni(path_, back);
  ExpectSame(back, on, "switched on");

  // Once the key is in the file it stays, written as 0.
  WriteUserParaIni(path_, off);
  EXPECT_NE(Get().find("FastPoll=0\n"), std::string::npos) << Get();
  ReadUserParaIni(path_, back);
  ExpectSame(back, off, "switched off again");
}

TEST_F(SettingsFile, LineBreaksInTheNameCannotInjectKeys) {
  Settings s = Defaults();
  // Line breaks in the name would start a new section and key if written as they are.
  s.PortInfo.ComName = "COM5\n[DataLog]\nRecInterval=1";
  WriteUserParaIni(path_, s);
  Settings back;
  ReadUserParaIni(path_, back);
  EXPECT_EQ(back.PortInfo.ComName, "COM5");
  // 600 is the default, so the injected RecInterval=1 was not read as a key.
  EXPECT_EQ(back.RecInterval, 600);
}

TEST_F(SettingsFile, FailedWriteNamesTheFullPathAndDamagesNothing) {
  const fs::path missing = dir_ / "no_such_folder" / kSettingsFileName;
  try {
    WriteUserParaIni(missing.string(), Defaults());
    FAIL() << "no error for a folder that does not exist";
  } catch (const SettingsWriteError& e) {
    // The message is the fixed text followed by the full path.
    EXPECT_STREQ(e.what(), ("Unable to write to " + missing.string()).c_str());
  }

  // A relative path is reported in full.
  const std::string relative = "tessel_no_such_folder/UserParaIni.ini";
  try {
    WriteUserParaIni(relative, Defaults());
    FAIL() << "no error for a relative path into a missing folder";
  } catch (const SettingsWriteError& e) {
    EXPECT_STREQ(e.what(),
                 ("Unable to write to " + (fs::current_path() / relative).string()).c_str());
  }

  // The settings path is taken by a folder: it stays as it was and no temporary file is left.
  fs::create_directory(path_);
  std::ofstream(fs::path(path_) / "inside.txt") << "x";
  // A folder in the file's place makes the write throw.
  EXPECT_THROW(WriteUserParaIni(path_, Defaults()), SettingsWriteError);
  EXPECT_TRUE(fs::is_directory(path_));
  EXPECT_TRUE(fs::exists(fs::path(path_) / "inside.txt"));
  int entries = 0;
  for (const auto& e : fs::directory_iterator(dir_)) {
    (void)e;
    ++entries;
  }
  // dir_ holds only the folder at the settings path, so no temporary file was left beside it.
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace tessel

namespace tessel {
namespace {

// Every value not taken as written is named with what was used instead; good values, missing keys
// and the forms the reader accepts (hexadecimal, any integer for a switch) say nothing.
TEST_F(SettingsFile, ValuesNotTakenAsWrittenAreNoted) {
  // Each case writes its file, reads it and asks UserParaIniNotes for the notes, each turned into
  // text as [Section] Key=value: using what was used, with any reason after it.
  struct Case {
    std::string file;
    std::vector<std::string> notes;  // SettingNoteText of each
  } cases[] = {
      {"[CommPort]\nComName=/dev/ttyUSB0\nBaudRate=0x2580\nProtocol=2\nFastPoll=5\nAutoStart=1\n"
       "[CommMast]\nWaitTimer=15\n[DataLog]\nRecInterval=0\n",
       {}},
      {"", {}},
      {"[CommPort]\nProtocol=Modbus\n", {"[CommPort] Protocol=Modbus: using 0 (Multimode UPS)"}},
      {"[CommPort]\nProtocol=5\n",
       {"[CommPort] Protocol=5: using none: no unit is polled (the protocols are 0..3)"}},
      {"[CommPort]\nFastPoll=yes\n", {"[CommPort] FastPoll=yes: using 0 (off)"}},
      {"[CommPort]\nBaudRate=1200\n",
       {"[CommPort] BaudRate=1200: using 1200, tried as written (the choices are 2400, 4800, "
        "9600)"}},
      {"[CommPort]\nBaudRate=fast\n", {"[CommPort] BaudRate=fast: using 9600"}},
      {"[CommPort]\nStopBits=3\n", {"[CommPort] StopBits=3: using 1"}},
      {"[CommPort]\nComName=/dev/ttyUSB0 ; the adapter\nProtocol=2 ; Modbus\n",
       {"[CommPort] ComName=/dev/ttyUSB0 ; the adapter: using the whole text, comment included (a "
        "comment goes on a line of its own)",
        "[CommPort] Protocol=2 ; Modbus: using 0 (Multimode UPS) (a comment goes on a line of "
        "its own)"}},
      {"[CommMast]\nWaitTimer=300\n", {"[CommMast] WaitTimer=300: using 44"}},
      {"[DataLog]\nRecInterval=10\n", {"[DataLog] RecInterval=10: using 50"}},
  };
  // Put replaces the whole file, so no case sees the keys of the one before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // A comment after a value is part of it: ComName keeps the whole text, and Protocol=2 ; Modbus
    // is no integer, so 0 is used; BaudRate 1200 is used even though it is not among the choices.
    Put(c.file);
    Settings s;
    ReadUserParaIni(path_, s);
    std::vector<std::string> notes;
    // UserParaIniNotes is given both the path and the settings just read from it.
    for (const SettingNote& n : UserParaIniNotes(path_, s)) notes.push_back(SettingNoteText(n));
    EXPECT_EQ(notes, c.notes);
  }
}

}  // namespace
}  // namespace tessel
