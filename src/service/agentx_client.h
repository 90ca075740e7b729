// The SNMP subagent: serves every unit's UPS MIB in its own context ("ups<address>") to the
// machine's SNMP agent over AgentX, on a plain non-blocking socket driven by an EventLoop, so that
// the daemon and the windows run the same subagent.
//
// It never waits for the agent: a connection that does not come up, a request the agent does not
// answer in kAnswerNs, or more than kMaxUnsentBytes that the agent does not read ends the session,
// and a new one is tried every kRetryNs, for as long as the program runs (the agent may be
// restarted, or start after the program).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/host_logic.h"
#include "service/event_loop.h"
#include "snmp/agentx_pdu.h"
#include "snmp/snmp_config.h"
#include "snmp/ups_control.h"
#include "snmp/ups_mib.h"

namespace tessel {

class AgentxClient : private HostListener {
 public:
  static constexpr int64_t kRetryNs = 2'000'000'000;
  static constexpr int64_t kAnswerNs = 5'000'000'000;
  static constexpr int64_t kPingNs = 10'000'000'000;  // a quiet session is checked this often
  static constexpr size_t kMaxUnsentBytes = 256 * 1024;

  // host and loop outlive it; it follows the units from host while it lives.
  AgentxClient(HostLogic& host, EventLoop& loop, SnmpConfig config);
  ~AgentxClient() override;
  AgentxClient(const AgentxClient&) = delete;
  AgentxClient& operator=(const AgentxClient&) = delete;

  // Connects, and keeps connecting, until Close.
  void Start();
  // Ends the session politely (when open) and stops.
  void Close();
  bool SessionOpen() const { return state_ == State::Open; }
  // Sessions opened so far (a reopened session counts again).
  int Sessions() const { return sessions_; }
  const SnmpConfig& Config() const { return config_; }
  // The model code for upsIdentModel when the operator has not entered one.
  void SetConfiguredModel(std::string code) { mib_.SetConfiguredModel(std::move(code)); }
  // Where the lines about the session and the control writes go; standard error unless set.
  void SetLogSink(std::function<void(const std::string&)> sink) { log_ = std::move(sink); }

 private:
  enum class State { Idle, Connecting, Opening, Open };

  // HostListener
  void PortStateChanged(bool open) override;
  void DeviceUpdated(int address) override;
  void DeviceListLoaded() override { RegisterUnits(); }

  void Connect();
  void Connected();
  void Ready();
  void Read();
  void Handle(const AgentxPdu& pdu);
  void Answer(const AgentxPdu& request);
  void AnswerSet(const AgentxPdu& request);
  void Send(AgentxPdu pdu, bool awaitAnswer);
  void Flush();
  // Ends the session: why is logged (once per outage), and a new one is tried after kRetryNs.
  void Drop(const std::string& why);
  void Rewatch();
  void Rearm();
  void Due();
  void RegisterUnits();
  void Notify(int addr, const std::vector<std::vector<VarBind>>& traps);
  uint32_t Ticks() const;
  int AddrOfContext(const std::string& context) const;
  void Log(const std::string& line) const;

  HostLogic& host_;
  EventLoop& loop_;
  SnmpConfig config_;
  UpsMib mib_;
  UpsControl control_;
  // Writes the agent is carrying out, by transaction: the unit and the variables, and whether
  // they were committed (nothing can be undone then).
  struct PendingSet {
    int Addr = 0;
    std::vector<VarBind> Vars;
    bool Committed = false;
  };
  std::map<uint32_t, PendingSet> sets_;
  State state_ = State::Idle;
  bool started_ = false;
  int fd_ = -1;
  bool watchWrite_ = false;
  EventLoop::TimerId timer_ = 0;
  int64_t start_ = 0;     // the own clock's zero
  int64_t retryAt_ = -1;  // when to connect again, -1 none
  int64_t lastHeard_ = 0;
  uint32_t sessionId_ = 0;
  uint32_t nextPacket_ = 1;
  std::map<uint32_t, int64_t> awaiting_;  // packet ids sent and when
  std::vector<int> registered_;           // the units whose contexts the agent knows
  std::string in_, out_;
  int sessions_ = 0;
  bool outageLogged_ = false;
  std::function<void(const std::string&)> log_;
};

// Reads the subagent's settings section; when it switches the subagent on, starts it and returns
// it (nullptr otherwise). report: the line to show whoever started the program, empty when off.
std::unique_ptr<AgentxClient> StartAgentxClient(HostLogic& host, EventLoop& loop,
                                                std::string& report);

}  // namespace tessel
