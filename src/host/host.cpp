/*
 * Adapts HostLogic to Qt's event loop. It hands the serial component's chunks and hang-ups to the
 * core and answers the event command's force-shutdown queries through the NUT server. Listener
 * calls from the core are re-emitted as Qt signals. SIGINT and SIGTERM reach the loop through a
 * socket pair, whose read end is watched by a QSocketNotifier. Start configures the hook before
 * starting the core, then the NUT server and SNMP agent. Stop closes both servers before stopping
 * the core. The destructor tears down the servers, signals and port before the members they use go
 * away.
 */
#include "host/host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

namespace tessel {

namespace {

// Signals reach the event loop through a socket pair: the handler only writes one byte.
int g_signalFds[2] = {-1, -1};

// Only write() is called here, since a signal handler may use little else. The write end is
// non-blocking, so a full pair drops the byte instead of blocking in the handler.
void OnStopSignal(int) {
  const char c = 1;
  [[maybe_unused]] ssize_t r = write(g_signalFds[0], &c, 1);
}

}  // namespace

// clock_, port_ and loop_ are declared before logic_, so they exist when logic_ is built with
// them.
Host::Host(const ProgramPaths& paths, QObject* parent)
    : QObject(parent),
      logic_(paths, port_, clock_, [this] { return loop_.Now(); }),
      deadline_(logic_, loop_) {
  logic_.AddListener(this);
  hook_ = std::make_unique<EventHook>(logic_, loop_);
  hook_->OnReport = [this](const std::string& line) {
    emit hookReported(QString::fromStdString(line));
  };
  // Answers false when no NUT server is running or it has no protocol.
  hook_->FsdSet = [this](int addr) {
    return nut_ && nut_->Protocol() && nut_->Protocol()->FsdSet(addr);
  };
  // These callbacks capture this, which is why the destructor closes the port.
  port_.Comm().OnReceiveData = [this](const uint8_t* data, uint16_t n) {
    logic_.OnReceive(data, n);
  };
  port_.Comm().OnRequestHangup = [this] { logic_.OnHangUp(port_.Comm().CommName()); };
}

Host::~Host() {
  // The servers and the event command reach into the core and the loop.
  hook_.reset();
  snmp_.reset();
  nut_.reset();
  // Default actions are restored before the descriptors close, so a late signal cannot write to a
  // closed one.
  if (signalNotifier_) {
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    for (int& fd : g_signalFds) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }
  logic_.RemoveListener(this);
  // The port's worker must be gone before the callbacks into this object are.
  port_.Close();
}

void Host::CatchStopSignals() {
  // Does nothing when already set up or when the pair cannot be made; the signals then keep their
  // default action.
  if (signalNotifier_ || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalFds) != 0)
    return;
  fcntl(g_signalFds[0], F_SETFL, O_NONBLOCK);
  signalNotifier_ = new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, this);
  connect(signalNotifier_, &QSocketNotifier::activated, this, [this] {
    char buf[16];
    // Reading up to 16 bytes lets several pending signals become a single stop request.
    [[maybe_unused]] ssize_t r = read(g_signalFds[1], buf, sizeof buf);
    logic_.OnStopRequested();
  });
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  // SA_RESTART resumes system calls that the signal interrupts instead of failing them.
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

void Host::Start() {
  if (logic_.Started()) return;
  hook_->Configure();  // before the program-start event
  logic_.Start();
  StartNutServer();
  StartSnmpAgent();
}

void Host::StartNutServer() {
  std::string report;
  nut_ = StartNutListener(logic_, loop_, report);
  if (!report.empty()) emit nutServerReported(QString::fromStdString(report));  // switched on
}

void Host::StartSnmpAgent() {
  std::string report;
  snmp_ = StartAgentxClient(logic_, loop_, report);
  if (!snmp_) return;
  snmp_->SetLogSink(
      [this](const std::string& line) { emit snmpAgentReported(QString::fromStdString(line)); });
  emit snmpAgentReported(QString::fromStdString(report));
}

void Host::Stop() {
  // Acts only between Start and the first Stop.
  if (!logic_.Started() || logic_.Stopped()) return;
  if (nut_) nut_->Close();
  if (snmp_) snmp_->Close();
  logic_.Stop();  // which disarms the deadline
}

void Host::FinishHooks(int limitMs) {
  if (hook_->Idle()) return;
  QEventLoop wait;
  // Whichever comes first, the hook going idle or the limitMs timer, quits the nested loop.
  hook_->OnIdle = [&wait] { wait.quit(); };
  QTimer::singleShot(limitMs, &wait, &QEventLoop::quit);
  wait.exec();
  // Cleared because the handler refers to the local loop, which ends with this call.
  hook_->OnIdle = nullptr;
}

std::string Host::OpenPort() {
  return logic_.OpenPort();
}

void Host::ClosePort() {
  logic_.ClosePort();
}

bool Host::PortIsOpen() const {
  return logic_.PortIsOpen();
}

void Host::RetryPortLater() {
  logic_.RetryPortLater();
}

void Host::PortOpenTried(const std::string& error) {
  emit portOpenTried(QString::fromStdString(error));
}

void Host::PortFailed(const std::string& device) {
  emit portFailed(QString::fromStdString(device));
}

void Host::PortRetried(const std::string& error) {
  emit portRetried(QString::fromStdString(error));
}

}  // namespace tessel
