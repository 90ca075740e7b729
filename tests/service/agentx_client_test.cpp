// The SNMP subagent against a hand-driven AgentX master on a Unix socket, on the daemon's loop
// with a clock the test moves on: it opens a session and registers one context per unit, answers
// reads from the unit's view, refuses writes unless allowed, and leaves an agent that goes away,
// stops answering or stops reading, trying again by itself.
#include "service/agentx_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/device_list_file.h"
#include "app/program_folder.h"
#include "service/poll_loop.h"

namespace fs = std::filesystem;

namespace tessel {
namespace {

constexpr int64_t kMs = 1'000'000;

class FakePort : public SerialPort {
 public:
  void Open(const SerialPortSettings&) override {}
  void Close() override {}
  bool IsOpen() const override { return false; }
  bool Send(const uint8_t*, int) override { return false; }
};

class TestLoop : public PollLoop {
 public:
  int64_t Now() const override { return PollLoop::Now() + skew; }
  int64_t skew = 0;
};

// The master's side: a listening socket and the connection it accepted last.
class Master {
 public:
  explicit Master(const std::string& path) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(listener_, 8);
  }
  ~Master() {
    Hang();
    ::close(listener_);
  }
  bool Accept() {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return false;
    Hang();
    fd_ = fd;
    in_.clear();
    ended_ = false;
    return true;
  }
  void Hang() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // The next whole packet from the subagent, if one has come.
  std::optional<AgentxPdu> Next() {
    char buf[65536];
    ssize_t n;
    while (fd_ >= 0 && (n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) != -1) {
      if (n == 0) {
        ended_ = true;
        break;
      }
      in_.append(buf, static_cast<size_t>(n));
    }
    AgentxPdu pdu;
    size_t used = 0;
    std::string why;
    if (DecodeAgentx(in_, pdu, used, why) != AgentxDecode::Ok) return std::nullopt;
    in_.erase(0, used);
    return pdu;
  }
  // False when the subagent does not take it (gone, or its side full).
  bool Send(const AgentxPdu& pdu) {
    const std::string bytes = EncodeAgentx(pdu);
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Answers a request of the subagent.
  void Answer(const AgentxPdu& request, uint16_t error = kNoError) {
    AgentxPdu r;
    r.Type = AgentxType::Response;
    r.SessionId = 7;
    r.PacketId = request.PacketId;
    r.SysUpTime = 100000;
    r.Error = error;
    EXPECT_TRUE(Send(r));
  }
  bool Ended() {
    Next();
    return ended_;
  }

 private:
  int listener_ = -1;
  int fd_ = -1;
  std::string in_;
  bool ended_ = false;
};

class AgentxClientTest : public ::testing::Test {
 protected:
  AgentxClientTest() {
    char tmpl[] = "/tmp/tessel-agentx-XXXXXX";
    home_ = mkdtemp(tmpl);
    master_ = std::make_unique<Master>(home_ + "/master");
  }
  ~AgentxClientTest() override {
    client_.reset();
    host_.reset();
    fs::remove_all(home_);
  }

  void Start(const std::string& extra = "") {
    const ProgramPaths paths = MakeProgramPaths(home_);
    std::ofstream(paths.SettingsFile) << "[CommPort]\nComName=/dev/fake-ups\nProtocol=2\n"
                                      << "[Snmp]\nEnabled=1\nSocket=" << home_ << "/master\n"
                                      << extra;
    CreateProgramFolders(paths);
    TEquipList list;
    for (uint8_t addr : {1, 3}) {
      TEquipRec rec;
      rec.Addr = addr;
      rec.Name = MakeNameField("Unit " + std::to_string(addr));
      AppendDevice(list, rec);
    }
    SaveDeviceList(paths.TreeFile, list);
    host_ = std::make_unique<HostLogic>(paths, port_, clock_, [] { return int64_t{0}; });
    host_->Start();
    std::string report;
    client_ = StartAgentxClient(*host_, loop_, report);
    ASSERT_NE(client_, nullptr);
    client_->SetLogSink([this](const std::string& l) { log_.push_back(l); });
  }

  bool Pump(const std::function<bool()>& cond) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > end) return false;
      loop_.RunOnce(loop_.Now() + 20 * kMs);
    }
    return true;
  }
  AgentxPdu Expect(AgentxType type) {
    std::optional<AgentxPdu> got;
    EXPECT_TRUE(Pump([&] { return (got = master_->Next()).has_value(); }))
        << static_cast<int>(type) << " " << ::testing::PrintToString(log_);
    EXPECT_TRUE(got && got->Type == type) << (got ? static_cast<int>(got->Type) : -1);
    return got.value_or(AgentxPdu{});
  }
  // Accepts the subagent and opens its session, with the registrations answered.
  std::vector<std::string> OpenSession() {
    EXPECT_TRUE(Pump([&] { return master_->Accept(); }));
    const AgentxPdu open = Expect(AgentxType::Open);
    EXPECT_EQ(open.Id, UpsMibOid());
    master_->Answer(open);
    std::vector<std::string> contexts;
    for (int i = 0; i < 2; ++i) {
      const AgentxPdu reg = Expect(AgentxType::Register);
      EXPECT_EQ(reg.Subtree, UpsMibOid());
      EXPECT_EQ(reg.SessionId, 7u);
      contexts.push_back(reg.Context);
      master_->Answer(reg);
    }
    EXPECT_TRUE(Pump([&] { return client_->SessionOpen(); }));
    // The registrations' answers taken in before the test moves the clock on.
    for (int i = 0; i < 5; ++i) loop_.RunOnce(loop_.Now() + 10 * kMs);
    return contexts;
  }
  AgentxPdu Request(AgentxType type, const std::string& context, std::vector<SearchRange> ranges,
                    std::vector<VarBind> vars = {}) {
    AgentxPdu p;
    p.Type = type;
    p.SessionId = 7;
    p.TransactionId = 40;
    p.PacketId = ++packet_;
    p.Context = context;
    p.Ranges = std::move(ranges);
    p.Vars = std::move(vars);
    return p;
  }

  std::string home_;
  FakePort port_;
  ManualClock clock_{45000.0};
  TestLoop loop_;
  std::unique_ptr<HostLogic> host_;
  std::unique_ptr<Master> master_;
  std::unique_ptr<AgentxClient> client_;
  std::vector<std::string> log_;
  uint32_t packet_ = 0;
};

TEST_F(AgentxClientTest, OpensOneContextPerUnitAnswersReadsAndRefusesWrites) {
  Start();
  EXPECT_EQ(OpenSession(), (std::vector<std::string>{"ups1", "ups3"}));

  const Oid name = UpsMibOid({1, 1, 5, 0});
  ASSERT_TRUE(master_->Send(Request(AgentxType::Get, "ups3", {{name, false, {}}})));
  AgentxPdu r = Expect(AgentxType::Response);
  EXPECT_EQ(r.PacketId, packet_);
  EXPECT_EQ(r.TransactionId, 40u);
  ASSERT_EQ(r.Vars.size(), 1u);
  EXPECT_EQ(r.Vars[0].Text, "Unit 3");
  // A context of no listed unit has nothing.
  ASSERT_TRUE(master_->Send(Request(AgentxType::GetNext, "ups2", {{UpsMibOid(), false, {}}})));
  r = Expect(AgentxType::Response);
  ASSERT_EQ(r.Vars.size(), 1u);
  EXPECT_EQ(r.Vars[0].Type, SnmpType::EndOfMibView);

  // Writes are refused while control is not allowed, and the set's end is not answered.
  ASSERT_TRUE(master_->Send(
      Request(AgentxType::TestSet, "ups1", {}, {VarBind::Int(UpsMibOid({1, 8, 2, 0}), 30)})));
  r = Expect(AgentxType::Response);
  EXPECT_EQ(r.Error, kNotWritable);
  EXPECT_EQ(r.Index, 1);
  ASSERT_TRUE(master_->Send(Request(AgentxType::CleanupSet, "", {})));
  ASSERT_TRUE(master_->Send(Request(AgentxType::Get, "ups1", {{name, false, {}}})));
  r = Expect(AgentxType::Response);
  EXPECT_EQ(r.PacketId, packet_);  // the answer to the Get, none to the CleanupSet before it
}

TEST_F(AgentxClientTest, AnAgentThatGoesStopsAnsweringOrStopsReadingIsLeftAndTriedAgain) {
  Start();
  OpenSession();

  // The agent goes away: the subagent is back once the retry time has passed.
  master_->Hang();
  ASSERT_TRUE(Pump([&] { return !client_->SessionOpen(); }));
  EXPECT_FALSE(master_->Accept());
  loop_.skew += AgentxClient::kRetryNs;
  OpenSession();
  EXPECT_EQ(client_->Sessions(), 2) << ::testing::PrintToString(log_);

  // A quiet session is pinged; an agent that leaves the ping unanswered is left.
  loop_.skew += AgentxClient::kPingNs;
  Expect(AgentxType::Ping);
  loop_.skew += AgentxClient::kAnswerNs;
  ASSERT_TRUE(Pump([&] { return master_->Ended(); }));
  EXPECT_FALSE(client_->SessionOpen());

  // An agent that takes the connection but never answers the Open is left as well.
  loop_.skew += AgentxClient::kRetryNs;
  ASSERT_TRUE(Pump([&] { return master_->Accept(); }));
  Expect(AgentxType::Open);
  loop_.skew += AgentxClient::kAnswerNs;
  ASSERT_TRUE(Pump([&] { return master_->Ended(); }));

  // An agent that asks and asks but does not read the answers: the session ends once more than
  // the bound waits to go out.
  loop_.skew += AgentxClient::kRetryNs;
  OpenSession();
  AgentxPdu bulk = Request(AgentxType::GetBulk, "ups1", {{UpsMibOid(), false, {}}});
  bulk.MaxRepetitions = 100;
  ASSERT_TRUE(Pump([&] {
    master_->Send(bulk);  // the subagent's answers pile up behind the unread ones
    return !client_->SessionOpen();
  }));
  EXPECT_EQ(client_->Sessions(), 3) << ::testing::PrintToString(log_);
  // Each outage is said once, when it begins, and the return of the session every time.
  EXPECT_EQ(std::count_if(log_.begin(), log_.end(),
                          [](const std::string& l) { return l.find("session open") != l.npos; }),
            3);
  EXPECT_NE(log_.back().find("does not read"), std::string::npos);
}

}  // namespace
}  // namespace tessel
