// The service's --scan against the simulator, through a tap on the line: it finds exactly the
// units on the bus, sends the very bytes the search window sends for the same range, and with
// --append leaves them in the device list.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <QPushButton>
#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "host/host.h"
#include "ui/common/prompter.h"
#include "ui/main/device_tree.h"
#include "ui/main/main_window.h"
#include "ui/search/search_dialog.h"

namespace tessel::e2e {
namespace {

// A pseudo-terminal for the monitor whose bytes go to and come from the simulator's line; what
// the monitor sends is kept.
class ByteTap {
 public:
  explicit ByteTap(const std::string& simLine) {
    char name[256];
    int slave = -1;
    if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) return;
    close(slave);
    name_ = name;
    sim_ = open(simLine.c_str(), O_RDWR | O_NOCTTY);
    if (sim_ < 0) return;
    termios t{};
    tcgetattr(sim_, &t);
    cfmakeraw(&t);
    tcsetattr(sim_, TCSANOW, &t);
    relay_ = std::thread([this] { Relay(); });
  }
  ~ByteTap() {
    stop_ = true;
    if (relay_.joinable()) relay_.join();
    if (sim_ >= 0) close(sim_);
    if (master_ >= 0) close(master_);
  }
  bool Ready() const { return sim_ >= 0 && !name_.empty(); }
  const std::string& Name() const { return name_; }
  std::string Sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }

 private:
  void Relay() {
    char buf[512];
    while (!stop_) {
      pollfd fds[2] = {{master_, POLLIN, 0}, {sim_, POLLIN, 0}};
      if (poll(fds, 2, 50) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            sent_.append(buf, static_cast<size_t>(n));
          }
          (void)!write(sim_, buf, static_cast<size_t>(n));
        }
      }
      if (fds[1].revents & POLLIN) {
        const ssize_t n = read(sim_, buf, sizeof buf);
        if (n > 0) (void)!write(master_, buf, static_cast<size_t>(n));
      }
      // The monitor's end closed between two runs: the master reports a hang-up until it reopens.
      if (fds[0].revents & POLLHUP) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  int master_ = -1;
  int sim_ = -1;
  std::string name_;
  std::thread relay_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string sent_;
};

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return out;
}

TEST(Scan, FindsTheUnitsWithTheSearchWindowsFramesAndAppendsThem) {
  TempHome windowHome, serviceHome;
  const std::string link = windowHome.Path() + "/ttySim";
  auto sim = StartSim(2, "1-3", {}, link);
  ASSERT_FALSE(HasFailure());

  // The search window over the range 1..16.
  std::string windowBytes;
  {
    ByteTap tap(link);
    ASSERT_TRUE(tap.Ready());
    WriteSettings(windowHome.Path(), tap.Name(), 2);
    WriteDeviceList(windowHome.Path(), {});
    SilentPrompter prompter;
    Host host(MakeProgramPaths(windowHome.Path()));
    TFrmMain window(host, prompter);
    host.Start();
    ASSERT_TRUE(host.PortIsOpen());
    TFrmEquipSearch search(host, window.Tree(), prompter, &window);
    search.findChild<QPushButton*>("btnSearch")->click();
    ASSERT_TRUE(WaitFor([&] { return !search.Searching(); }, std::chrono::seconds(60)))
        << sim->Transcript();
    EXPECT_EQ(search.FoundAddresses(), (std::vector<int>{1, 2, 3}));
    host.Stop();
    windowBytes = tap.Sent();
  }

  // The service's scan of the same range, set up with its own options.
  ByteTap tap(link);
  ASSERT_TRUE(tap.Ready());
  {
    ChildProcess setup(
        {TESSELD_PATH, "--home", serviceHome.Path(), "--port", tap.Name(), "--protocol", "2"});
    ASSERT_EQ(setup.WaitExit(std::chrono::seconds(10)), 0) << setup.Transcript();
  }
  ChildProcess scan({TESSELD_PATH, "--home", serviceHome.Path(), "--scan", "1-16", "--append"});
  ASSERT_EQ(scan.WaitExit(std::chrono::seconds(60)), 0) << scan.Transcript();
  std::vector<std::string> answered;
  for (const OutputLine& line : scan.Lines())
    if (line.text.rfind("Unit ", 0) == 0 && line.text.find(" answered") != std::string::npos)
      answered.push_back(line.text.substr(0, line.text.find(" answered")));
  EXPECT_EQ(answered, (std::vector<std::string>{"Unit 1", "Unit 2", "Unit 3"}))
      << scan.Transcript();

  // The same probes, byte for byte, in the same order.
  EXPECT_FALSE(windowBytes.empty());
  EXPECT_EQ(Hex(tap.Sent()), Hex(windowBytes));

  // The device list holds them, named by their address as the window's search names them.
  std::ifstream in(serviceHome.RecordDir() + "TreeNode.dat", std::ios::binary);
  const std::string tree((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string expected;
  for (int addr : {1, 2, 3}) {
    // The node index the window's tree gives it (three nodes a device), the address, the name.
    std::string rec = {static_cast<char>((addr - 1) * 3), static_cast<char>(addr),
                       static_cast<char>('0' + addr)};
    rec.resize(42, '\r');
    expected += rec;
  }
  EXPECT_EQ(Hex(tree), Hex(expected));
}

}  // namespace
}  // namespace tessel::e2e
