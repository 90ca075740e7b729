// The service from start-up to the program-stop event, with its serial port on a pseudo-terminal
// and this test answering as a unit.
#include "service/daemon.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/device_list_file.h"
#include "log/event_log.h"
#include "protocol/ascii_frame.h"
#include "service/admin_command.h"
#include "service/nut_listener.h"
#include "service_child.h"

namespace fs = std::filesystem;

namespace tessel {
namespace {

class TempHome {
 public:
  TempHome() {
    char tmpl[] = "/tmp/tessel-headless-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempHome() { fs::remove_all(path_); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The far end of a pseudo-terminal: the test's side of the serial line.
class FarEnd {
 public:
  FarEnd() {
    char name[256];
    int slave = -1;
    if (openpty(&master_, &slave, name, nullptr, nullptr) == 0) {
      slaveName_ = name;
      close(slave);
      fcntl(master_, F_SETFL, O_NONBLOCK);
    }
  }
  ~FarEnd() {
    if (master_ >= 0) close(master_);
  }
  const std::string& Name() const { return slaveName_; }

  // Whole ASCII requests ("~" .. CR) that arrived since the last call.
  std::vector<std::string> Requests() {
    char buf[512];
    ssize_t n;
    while ((n = read(master_, buf, sizeof buf)) > 0) pending_.append(buf, n);
    std::vector<std::string> out;
    size_t end;
    while ((end = pending_.find('\r')) != std::string::npos) {
      size_t start = pending_.rfind('~', end);
      if (start != std::string::npos) out.push_back(pending_.substr(start, end - start + 1));
      pending_.erase(0, end + 1);
    }
    return out;
  }
  void Write(const std::string& s) {
    ASSERT_EQ(write(master_, s.data(), s.size()), ssize_t(s.size()));
  }

 private:
  int master_ = -1;
  std::string slaveName_;
  std::string pending_;
};

// Runs the daemon's loop in slices of at most 10 ms until done holds or the limit passes.
bool RunUntil(PollLoop& loop, const std::function<bool()>& done, int timeoutMs) {
  const int64_t end = loop.Now() + int64_t{timeoutMs} * 1'000'000;
  while (loop.Now() < end) {
    loop.RunOnce(loop.Now() + 10'000'000);
    if (done()) return true;
  }
  return false;
}

std::vector<std::vector<uint8_t>> ReadRecords(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<std::vector<uint8_t>> recs;
  for (size_t i = 0; i + kEventRecSize <= all.size(); i += kEventRecSize)
    recs.emplace_back(all.begin() + i, all.begin() + i + kEventRecSize);
  return recs;
}

int32_t Code(const std::vector<uint8_t>& r) {
  return static_cast<int32_t>(r[12] | r[13] << 8 | r[14] << 16 |
                              static_cast<uint32_t>(r[15]) << 24);
}

void WriteSettings(const std::string& home, const std::string& comName) {
  std::ofstream f(home + "/UserParaIni.ini");
  f << "[CommPort]\nComName=" << comName << "\nProtocol=0\nReadIntervalTimeout=50\n"
    << "[DataLog]\nRecInterval=50\n";
}

// The program folder of a monitor watching one unit at address 1 on comName.
void WriteOneUnitHome(const std::string& home, const std::string& comName) {
  WriteSettings(home, comName);
  fs::create_directories(home + "/Record");
  TEquipList list;
  TEquipRec rec;
  rec.Addr = 1;
  rec.Name = MakeNameField("UPS-1");
  AppendDevice(list, rec);
  ASSERT_TRUE(SaveDeviceList(home + "/Record/TreeNode.dat", list));
}

// Everything the monitor printed to out; closes out.
std::string PrintedText(std::FILE* out) {
  std::rewind(out);
  std::string printed;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) printed.append(buf, n);
  std::fclose(out);
  return printed;
}

// A unit under the version "31" protocol, at the address of the request: online, and its first
// alarm answer reports a rectifier fault (alarm code 0) which the next one no longer does. Each
// request takes 13 poll ticks, so the eight requests up to the clearing take about ten seconds.
std::string UnitAnswer(const std::string& request, int& alarmAnswers) {
  const std::string cid2 = request.substr(7, 2);
  std::string info;
  if (cid2 == "42") {
    info = std::string(2, '0') + "55F0" + "55F0" + "55F0" + "5654" + "5654" + "5654" +
           std::string(12, '0') + "4E20" + "1388" +
           std::string(5, '0');  // 220 V, 221 V, 200 V, 50 Hz
    info.resize(46, '0');
  } else if (cid2 == "43") {
    info = std::string(6, '0') + "00" + "4400" + "0780" + "0000" + "00";  // online
  } else if (cid2 == "44") {
    info = std::string(20, '0') + (alarmAnswers++ == 0 ? "8000" : "0000") + std::string(14, '0');
  } else if (cid2 == "80") {
    info = std::string(146, '0');
  } else {
    info = std::string(30, '0');
  }
  return BuildAnswerFrame(0x31, static_cast<uint8_t>(std::stoi(request.substr(3, 2), nullptr, 16)),
                          0, info);
}

TEST(Daemon, StartUpToStopWritesTheEventsOfTheRun) {
  TempHome home;
  FarEnd line;
  ASSERT_FALSE(line.Name().empty());
  WriteOneUnitHome(home.Path(), line.Name());
  if (HasFatalFailure()) return;

  const ProgramPaths paths = MakeProgramPaths(home.Path());
  std::FILE* out = std::tmpfile();
  {
    PollLoop loop;
    Daemon monitor(paths, out, loop);
    monitor.Start();
    ASSERT_TRUE(monitor.Host().Core().Master().CommIsOpen());

    int alarmAnswers = 0;
    const std::string logPath = paths.RecordDir + "EventLog.dat";
    bool cleared = RunUntil(
        loop,
        [&] {
          for (const std::string& req : line.Requests()) line.Write(UnitAnswer(req, alarmAnswers));
          auto recs = ReadRecords(logPath);
          return !recs.empty() && recs.back()[9] == 2 && recs.back()[16] == 0;
        },
        60000);
    ASSERT_TRUE(cleared) << "the alarm never cleared";
    monitor.Stop();
  }

  auto recs = ReadRecords(paths.RecordDir + "EventLog.dat");
  std::string seen;
  for (const auto& r : recs)
    seen += "{" + std::to_string(r[8]) + "," + std::to_string(r[9]) + "," +
            std::to_string(Code(r)) + "," + std::to_string(r[16]) + "} ";
  ASSERT_EQ(recs.size(), 7u) << seen;
  struct Expected {
    int addr, kind, code, alarmState;
  } expected[] = {{0, 0, 20, 255}, {1, 0, 22, 255}, {1, 1, 4, 255},  // online
                  {1, 2, 0, 1},                                      // rectifier fault appears ...
                  {1, 1, 11, 255},  // ... which the next status answer turns into the fault state
                  {1, 2, 0, 0},     // and clears
                  {0, 0, 21, 255}};
  for (size_t i = 0; i < recs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(recs[i][8], expected[i].addr);
    EXPECT_EQ(recs[i][9], expected[i].kind);
    EXPECT_EQ(Code(recs[i]), expected[i].code);
    EXPECT_EQ(recs[i][16], expected[i].alarmState);
  }
  // The state-change record carries the status words it was derived from.
  EXPECT_EQ(recs[2][22], 0x00);  // CmmState1 = 0x4400
  EXPECT_EQ(recs[2][23], 0x44);
  EXPECT_EQ(recs[2][30], 0x80);  // InvState1 = 0x0780
  EXPECT_EQ(recs[2][31], 0x07);
  // Time stamps never go backwards.
  for (size_t i = 1; i < recs.size(); ++i) {
    double a, b;
    memcpy(&a, recs[i - 1].data(), 8);
    memcpy(&b, recs[i].data(), 8);
    EXPECT_LE(a, b);
  }

  // Every event was printed as it was logged.
  const std::string printed = PrintedText(out);
  EXPECT_NE(printed.find("Monitor software is open"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Communication upbuilt"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Recover from: Rectifier fault"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Monitor software is closed"), std::string::npos) << printed;
}

TEST(Daemon, PortThatCannotBeOpenedIsReportedAndTheProgramRuns) {
  TempHome home;
  {
    std::ofstream f(home.Path() + "/UserParaIni.ini");
    f << "[CommPort]\nComName=" << home.Path() << "/no-such-tty\n[Language]\nLanguage=1\n";
  }
  const ProgramPaths paths = MakeProgramPaths(home.Path());
  std::FILE* out = std::tmpfile();
  {
    PollLoop loop;
    Daemon monitor(paths, out, loop);
    monitor.Start();
    EXPECT_FALSE(monitor.Host().Core().Master().CommIsOpen());
    monitor.Stop();
  }
  const std::string printed = PrintedText(out);
  EXPECT_NE(printed.find("开启串口时出错,请检查串口设置!"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Error opening serial port"), std::string::npos) << printed;
  // Which device, why, and (it is missing) which ports there are.
  EXPECT_NE(printed.find(home.Path() + "/no-such-tty: " + std::strerror(ENOENT)), std::string::npos)
      << printed;
  EXPECT_TRUE(printed.find("本机的串口:") != std::string::npos ||
              printed.find("本机未找到串口。") != std::string::npos)
      << printed;
  // Both folders exist and the log holds the start and stop events.
  EXPECT_TRUE(fs::is_directory(paths.BackupDir));
  auto recs = ReadRecords(paths.RecordDir + "EventLog.dat");
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(Code(recs[0]), 20);
  EXPECT_EQ(Code(recs[1]), 21);
}

TEST(Daemon, NameThatSelectsNoPortIsReportedOnce) {
  TempHome home;
  std::ofstream(home.Path() + "/UserParaIni.ini") << "[CommPort]\nComName=COM0\n";
  std::FILE* out = std::tmpfile();
  {
    PollLoop loop;
    Daemon monitor(MakeProgramPaths(home.Path()), out, loop);
    monitor.Start();
    EXPECT_FALSE(monitor.Host().Core().Master().CommIsOpen());
    monitor.Stop();
  }
  const std::string printed = PrintedText(out);
  const std::string text = PortOpenErrorText(0);
  const size_t at = printed.find(text);
  ASSERT_NE(at, std::string::npos) << printed;
  EXPECT_EQ(printed.find(text, at + 1), std::string::npos) << printed;
}

TEST(Daemon, ReopensThePortWhenTheDeviceComesBack) {
  TempHome home;
  const std::string link = home.Path() + "/ttyUPS";
  auto first = std::make_unique<FarEnd>();
  ASSERT_EQ(symlink(first->Name().c_str(), link.c_str()), 0);
  WriteOneUnitHome(home.Path(), link);
  if (HasFatalFailure()) return;

  std::FILE* out = std::tmpfile();
  PollLoop loop;
  Daemon monitor(MakeProgramPaths(home.Path()), out, loop);
  monitor.Start();
  const TUpsInfo& unit = monitor.Host().Core().Ctx().model.UpsTable[1];
  int alarmAnswers = 1;  // no alarms in this test
  ASSERT_TRUE(RunUntil(
      loop,
      [&] {
        for (const std::string& req : first->Requests())
          first->Write(UnitAnswer(req, alarmAnswers));
        return unit.CommState == 0;
      },
      20000));

  // The adapter is pulled: the far end goes away. The monitor closes the port and retries.
  first.reset();
  ASSERT_TRUE(RunUntil(
      loop, [&] { return !monitor.Host().Core().Master().CommIsOpen(); }, 10000));

  // It comes back under the same name; polling resumes within the retry period.
  FarEnd second;
  ASSERT_EQ(unlink(link.c_str()), 0);
  ASSERT_EQ(symlink(second.Name().c_str(), link.c_str()), 0);
  int requests = 0;
  EXPECT_TRUE(RunUntil(
      loop,
      [&] {
        for (const std::string& req : second.Requests()) {
          second.Write(UnitAnswer(req, alarmAnswers));
          ++requests;
        }
        return requests >= 2 && monitor.Host().Core().Ctx().comm.Debug.AckOkCnt > 0;
      },
      static_cast<int>(HostLogic::kPortRetryNs / 1000000) + 15000));
  monitor.Stop();

  const std::string printed = PrintedText(out);
  EXPECT_NE(printed.find("failed; reopening every 10 s"), std::string::npos) << printed;
  const size_t firstLink = printed.find(" is Link");
  ASSERT_NE(firstLink, std::string::npos) << printed;
  EXPECT_NE(printed.find(" is Link", firstLink + 1), std::string::npos) << printed;
}

// A program folder whose live event log is a link to /dev/full: a disk that takes no record.
struct FullDiskHome {
  TempHome home;
  ProgramPaths paths;
  std::string logPath;
  FullDiskHome() {
    std::ofstream(home.Path() + "/UserParaIni.ini") << "[CommPort]\nComName=COM0\n";
    paths = MakeProgramPaths(home.Path());
    fs::create_directories(paths.RecordDir);
    logPath = paths.RecordDir + "EventLog.dat";
  }
};

// A disk that stays full to the end: what never reached the file is said at the stop.
TEST(Daemon, EventsTheFileNeverTookAreCountedAtTheStop) {
  FullDiskHome full;
  const ProgramPaths& paths = full.paths;
  const std::string& logPath = full.logPath;
  ASSERT_EQ(symlink("/dev/full", logPath.c_str()), 0);
  std::FILE* out = std::tmpfile();
  {
    PollLoop loop;
    Daemon monitor(paths, out, loop);
    monitor.Start();
    monitor.Stop();
  }
  const std::string printed = PrintedText(out);
  EXPECT_NE(printed.find("Monitor software is closed\nEvent log: " + logPath +
                         " never took 2 events of this run\n"),
            std::string::npos)
      << printed;
}

// How many times needle occurs in text.
int Occurrences(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The disk takes no record for a while (the live file is a link to /dev/full): every event is still
// printed, the outage is reported when it starts and when it ends, and the records kept meanwhile
// reach the file in order, ahead of the next one, once it takes writes again.
TEST(Daemon, EventsTheFileCannotTakeArePrintedKeptAndWrittenLater) {
  FullDiskHome full;
  const ProgramPaths& paths = full.paths;
  const std::string& logPath = full.logPath;
  ASSERT_EQ(symlink("/dev/full", logPath.c_str()), 0);
  std::FILE* out = std::tmpfile();
  {
    PollLoop loop;
    Daemon monitor(paths, out, loop);
    monitor.Start();  // the program-start event fails
    TEventLog& log = monitor.Host().Core().EventLog();
    log.LogNetworkRequest(kEventNetLoadOn, 1);
    log.LogNetworkRequest(kEventNetLoadOff, 1);
    // Room again: a real file at the path.
    fs::remove(logPath);
    std::ofstream(logPath).close();
    log.LogNetworkRequest(kEventNetTestStart, 1);
    monitor.Stop();
  }

  auto recs = ReadRecords(paths.RecordDir + "EventLog.dat");
  std::vector<int32_t> codes;
  for (const auto& r : recs) codes.push_back(Code(r));
  EXPECT_EQ(codes,
            (std::vector<int32_t>{20, kEventNetLoadOn, kEventNetLoadOff, kEventNetTestStart, 21}));

  // Each event printed once, in the order of the file.
  const std::string printed = PrintedText(out);
  size_t from = 0;
  for (const auto& r : recs) {
    const std::string line = EventLine(DecodeEventRec(r.data()), 0);
    EXPECT_EQ(Occurrences(printed, line), 1) << line << "\n" << printed;
    const size_t at = printed.find(line, from);
    ASSERT_NE(at, std::string::npos) << line << "\n" << printed;
    from = at + line.size();
  }
  // The outage, when it started (with the reason) and when it ended (with what it cost).
  EXPECT_EQ(
      Occurrences(printed, "Event log: cannot write " + logPath + ": " + std::strerror(ENOSPC)), 1)
      << printed;
  EXPECT_EQ(
      Occurrences(printed, "Event log: writing " + logPath + " again; 3 records were written late"),
      1)
      << printed;
}

// The whole text of a file (the output of a monitor running in another process).
std::string FileText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// One request to the network UPS server on 127.0.0.1:port, and the reply lines up to the end
// line (or what came within a second).
std::string AskNutServer(int port, const std::string& request, const std::string& endLine) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      ::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    timeval wait{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buf[512];
    ssize_t n;
    while (reply.find(endLine) == std::string::npos && (n = ::read(fd, buf, sizeof buf)) > 0)
      reply.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return reply;
}

// Started on a program folder it may not write (root's, the service running as nobody): it says
// at start what it cannot do, with the paths and the reason, and runs on: it polls the unit,
// prints every event, serves network clients and stops in order.
TEST(Daemon, FolderItMayNotWriteIsSaidAndTheMonitorRunsOn) {
  TempHome home;
  FarEnd line;
  ASSERT_FALSE(line.Name().empty());
  WriteOneUnitHome(home.Path(), line.Name());
  if (HasFatalFailure()) return;
  std::ofstream(home.Path() + "/UserParaIni.ini", std::ios::app)
      << "[NutServer]\nEnabled=1\nListen=127.0.0.1\nPort=0\n";
  const bool root = ::geteuid() == 0;
  // Root writes anywhere: the monitor runs as nobody, who may enter the folder and read the
  // settings, the device list and the line, but write none of the folders.
  fs::permissions(home.Path(), fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
  if (!root)
    fs::permissions(home.Path() + "/Record", fs::perms::owner_write, fs::perm_options::remove);
  ::chmod(line.Name().c_str(), 0666);
  const std::string outPath = home.Path() + "-out.txt";
  const int outFd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(outFd, 0);

  const ProgramPaths paths = MakeProgramPaths(home.Path());
  testing_support::ServiceChild monitor([&] {
    if (root && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      return 120;
    std::FILE* out = ::fdopen(outFd, "a");
    PollLoop loop;
    Daemon daemon(paths, out, loop);
    return daemon.Run();
  });
  ::close(outFd);

  int alarmAnswers = 1;  // no alarms in this test
  const auto answer = [&] {
    for (const std::string& req : line.Requests()) line.Write(UnitAnswer(req, alarmAnswers));
  };
  const std::regex listening("NUT server listening on 127\\.0\\.0\\.1:([0-9]+)");
  std::smatch m;
  std::string printed;
  ASSERT_TRUE(testing_support::WaitUntil(
      [&] {
        answer();
        printed = FileText(outPath);
        return std::regex_search(printed, m, listening) &&
               printed.find("Communication upbuilt") != std::string::npos;
      },
      std::chrono::seconds(30)))
      << printed;
  const int port = std::stoi(m[1]);
  const std::string denied = std::strerror(EACCES);
  for (const std::string& said : {"Record folder: cannot write " + paths.RecordDir + ": " + denied,
                                  "Backup folder: cannot write " + paths.BackupDir + ": " + denied,
                                  "Settings: cannot write " + paths.SettingsFile + ": " + denied})
    EXPECT_NE(printed.find(said), std::string::npos) << said << "\n" << printed;
  EXPECT_NE(printed.find("Monitor software is open"), std::string::npos) << printed;

  const std::string list = AskNutServer(port, "LIST UPS\n", "END LIST UPS");
  EXPECT_NE(list.find("UPS ups1 "), std::string::npos) << list;
  EXPECT_NE(list.find("END LIST UPS"), std::string::npos) << list;

  ASSERT_TRUE(monitor.Signal(SIGTERM));
  std::optional<int> status;
  EXPECT_TRUE(testing_support::WaitUntil(
      [&] {
        answer();
        return (status = monitor.Wait(std::chrono::milliseconds(0))).has_value();
      },
      std::chrono::seconds(15)));
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  printed = FileText(outPath);
  EXPECT_NE(printed.find("Monitor software is closed"), std::string::npos) << printed;
  EXPECT_FALSE(fs::exists(paths.RecordDir + "EventLog.dat"));
  fs::remove(outPath);
}

// The addresses the requests that arrived went to (ASCII frames: "~" VER ADR ...).
std::set<int> Answer(FarEnd& line, int& alarmAnswers) {
  std::set<int> addresses;
  for (const std::string& req : line.Requests()) {
    addresses.insert(std::stoi(req.substr(3, 2), nullptr, 16));
    line.Write(UnitAnswer(req, alarmAnswers));
  }
  return addresses;
}

// A NUT client's connection on this machine: one request line, its reply's first line.
class NutClient {
 public:
  explicit NutClient(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    fcntl(fd_, F_SETFL, O_NONBLOCK);
  }
  ~NutClient() { close(fd_); }
  bool Connected() const { return connected_; }
  // Sends the line and runs the loop until the whole reply (up to "END ..." or one line) is here.
  std::string Ask(PollLoop& loop, const std::string& line, const std::string& last) {
    const std::string request = line + "\n";
    if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
      return "(send failed)";
    std::string reply;
    RunUntil(
        loop,
        [&] {
          char buf[1024];
          ssize_t n;
          while ((n = read(fd_, buf, sizeof buf)) > 0) reply.append(buf, n);
          return n == 0 || reply.find(last) != std::string::npos;
        },
        5000);
    return reply;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

TEST(Daemon, SighupReloadsTheDeviceListAndThePortKeepingNutClients) {
  TempHome home;
  FarEnd first;
  ASSERT_FALSE(first.Name().empty());
  WriteOneUnitHome(home.Path(), first.Name());
  if (HasFatalFailure()) return;
  std::ofstream(home.Path() + "/UserParaIni.ini", std::ios::app)
      << "[NutServer]\nEnabled=1\nPort=0\n";
  const ProgramPaths paths = MakeProgramPaths(home.Path());
  const auto command = [&](std::vector<AdminAction> actions) {
    std::FILE* sink = std::tmpfile();
    const int status = RunAdminActions(paths, actions, sink, sink);
    std::fclose(sink);
    return status;
  };

  std::FILE* out = std::tmpfile();
  PollLoop loop;
  Daemon monitor(paths, out, loop);
  monitor.CatchStopSignals();
  monitor.Start();
  ASSERT_NE(monitor.Nut(), nullptr);
  NutClient client(monitor.Nut()->Port());
  ASSERT_TRUE(client.Connected());
  int alarmAnswers = 1;  // no alarms in this test
  const TUpsTable& table = monitor.Host().Core().Ctx().model.UpsTable;
  ASSERT_TRUE(RunUntil(
      loop,
      [&] {
        Answer(first, alarmAnswers);
        return table[1].CommState == kCommOk;
      },
      20000));

  // Unit 2 added while the service runs: polled within one round of the list.
  ASSERT_EQ(command({{AdminAction::Add, "2", "Second"}}), 0);
  ASSERT_EQ(raise(SIGHUP), 0);
  // One round of the list: what is left of unit 1's five requests, then unit 2's turn.
  EXPECT_TRUE(RunUntil(
      loop, [&] { return Answer(first, alarmAnswers).count(2) > 0; }, 20000));
  const std::string both = client.Ask(loop, "LIST UPS", "END LIST UPS");
  EXPECT_NE(both.find("UPS ups2 "), std::string::npos) << both;

  // Unit 1 taken out: after the request under way, never asked again.
  ASSERT_EQ(command({{AdminAction::Remove, "1", ""}}), 0);
  ASSERT_EQ(raise(SIGHUP), 0);
  RunUntil(
      loop,
      [&] {
        Answer(first, alarmAnswers);
        return false;
      },
      2000);
  std::set<int> later;
  RunUntil(
      loop,
      [&] {
        for (int a : Answer(first, alarmAnswers)) later.insert(a);
        return false;
      },
      4000);
  EXPECT_EQ(later, std::set<int>{2});

  // The port named anew in the settings file: reopened on the new device.
  FarEnd second;
  ASSERT_EQ(command({{AdminAction::Port, "", second.Name()}}), 0);
  ASSERT_EQ(raise(SIGHUP), 0);
  EXPECT_TRUE(RunUntil(
      loop, [&] { return Answer(second, alarmAnswers).count(2) > 0; }, 8000));

  // The client connected before the first reload is still served, and sees the list as it is.
  const std::string units = client.Ask(loop, "LIST UPS", "END LIST UPS");
  EXPECT_NE(units.find("UPS ups2 "), std::string::npos) << units;
  EXPECT_EQ(units.find("UPS ups1 "), std::string::npos) << units;
  EXPECT_EQ(monitor.Nut()->ClientCount(), 1);
  monitor.Stop();

  const std::string printed = PrintedText(out);
  EXPECT_NE(printed.find("added 2; port settings unchanged"), std::string::npos) << printed;
  EXPECT_NE(printed.find("removed 1; port settings unchanged"), std::string::npos) << printed;
  EXPECT_NE(printed.find("port settings changed, port reopened"), std::string::npos) << printed;
  EXPECT_NE(printed.find(second.Name() + " is Link"), std::string::npos) << printed;
  int reloads = 0;
  for (const auto& r : ReadRecords(paths.RecordDir + "EventLog.dat")) reloads += Code(r) == 48;
  EXPECT_EQ(reloads, 3);
}

TEST(Daemon, UnconfiguredServiceTouchesNoPortUntilAReloadNamesOne) {
  TempHome home;
  const ProgramPaths paths = MakeProgramPaths(home.Path());
  std::FILE* out = std::tmpfile();
  PollLoop loop;
  Daemon monitor(paths, out, loop);
  monitor.CatchStopSignals();
  monitor.Start();
  // Not opened, and not retried either.
  EXPECT_FALSE(monitor.Host().PortIsOpen());
  RunUntil(
      loop, [] { return false; }, 300);
  EXPECT_FALSE(monitor.Host().PortIsOpen());

  // Configured as the start-up text says, then reloaded: the port opens and the unit is polled.
  FarEnd line;
  std::FILE* sink = std::tmpfile();
  ASSERT_EQ(
      RunAdminActions(paths, {{AdminAction::Port, "", line.Name()}, {AdminAction::Add, "1", "UPS"}},
                      sink, sink),
      0);
  std::fclose(sink);
  ASSERT_EQ(raise(SIGHUP), 0);
  int alarmAnswers = 1;
  EXPECT_TRUE(RunUntil(
      loop, [&] { return Answer(line, alarmAnswers).count(1) > 0; }, 8000));
  monitor.Stop();

  const std::string printed = PrintedText(out);
  EXPECT_NE(printed.find("Not configured: " + paths.SettingsFile + " names no serial port"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("no units in the device list"), std::string::npos) << printed;
  EXPECT_NE(printed.find("NUT server off"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Reloaded: 1 unit; added 1; port settings changed, port reopened"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find(line.Name() + " is Link"), std::string::npos) << printed;
}

}  // namespace
}  // namespace tessel
