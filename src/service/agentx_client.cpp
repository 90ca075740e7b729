/*
 * Runs the AgentX subagent as a state machine over one non-blocking Unix socket. Start connects,
 * and Ready (the loop's callback) finishes the connect and reads. Read splits the input buffer
 * into PDUs for Handle, and Send queues encoded PDUs in out_, which Flush writes as far as the
 * socket takes. One timer, set by Rearm to the earliest of the retry time, the oldest unanswered
 * request's deadline, the connection deadline and the next ping, drives Due. Every failure goes
 * through Drop, which clears the session's buffers, pending writes and registrations and schedules
 * a reconnect while started_. Host events update the MIB, and its returned traps become Notify
 * PDUs in the unit's context.
 */
#include "service/agentx_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "nut/nut_config.h"

namespace tessel {

namespace {

// Each Read takes at most this many bytes in one recv; anything beyond it waits for a later call.
constexpr size_t kReadChunk = 64 * 1024;
// Ticks are hundredths of a second: 10,000,000 ns each, so 1.5 s after start_ gives 150.
constexpr int64_t kNsPerTick = 10'000'000;
// Sent as the Open PDU's timeout.
constexpr uint8_t kAnswerSeconds = 5;  // how long the agent waits for this subagent's answers
// A unit's context is this prefix followed by its address, so unit 7 is served as "ups7".
const char kContextPrefix[] = "ups";

// This strerror_r returns a char pointer (into buf or to a fixed string), which is copied into the
// std::string before buf goes out of scope.
std::string Reason(int err) {
  char buf[128];
  return strerror_r(err, buf, sizeof buf);
}

}  // namespace

// The MIB and the control share host's context and cycle, and the MIB reads control_ through
// SetControl.
AgentxClient::AgentxClient(HostLogic& host, EventLoop& loop, SnmpConfig config)
    : host_(host),
      loop_(loop),
      config_(std::move(config)),
      mib_(host.Ctx(), &host.Cycle()),
      control_(host.Ctx(), host.Cycle()),
      start_(loop.Now()) {
  mib_.SetControl(&control_);
  // A unit event from control_ is written to the core's event log as a network request, with the
  // address narrowed to a byte.
  control_.OnUnitEvent = [this](int addr, int code) {
    host_.Core().EventLog().LogNetworkRequest(code, static_cast<uint8_t>(addr));
  };
  timer_ = loop_.AddTimer([this] { Due(); });
  // The line state is copied now because PortStateChanged only reports later changes.
  mib_.SetLineOpen(host_.PortIsOpen());
  // From here on the host calls PortStateChanged, DeviceUpdated and DeviceListLoaded. The
  // destructor removes the listener first, before the socket and the timer go.
  host_.AddListener(this);
}

AgentxClient::~AgentxClient() {
  host_.RemoveListener(this);
  if (fd_ >= 0) {
    loop_.Unwatch(fd_);
    ::close(fd_);
  }
  loop_.RemoveTimer(timer_);
}

void AgentxClient::Log(const std::string& line) const {
  if (log_)
    log_(line);
  else
    std::fprintf(stderr, "%s\n", line.c_str());
}

uint32_t AgentxClient::Ticks() const {
  return static_cast<uint32_t>((loop_.Now() - start_) / kNsPerTick);
}

// Seeds the MIB with every listed unit (items 1 through Count). The traps Update returns are
// dropped here because no session exists yet to carry them.
void AgentxClient::Start() {
  if (started_) return;
  started_ = true;
  const TEquipList& list = host_.Ctx().model.EquipList;
  for (int i = 1; i <= list.Count; ++i)
    mib_.Update(list.Items[static_cast<size_t>(i)].Addr, Ticks());
  Connect();
}

// Sends Close only on an open session. If that Send fails and Drops, started_ is already false, so
// the Drop schedules no retry.
void AgentxClient::Close() {
  if (!started_) return;
  started_ = false;
  if (state_ == State::Open) {
    AgentxPdu close;
    close.Type = AgentxType::Close;
    close.Reason = kCloseShutdown;
    Send(close, false);  // one try: what the agent does not take now it will not get
  }
  if (fd_ >= 0) {
    loop_.Unwatch(fd_);
    ::close(fd_);
    fd_ = -1;
  }
  // Unlike Drop, Close leaves retryAt_ at -1 and disarms the timer, so nothing reconnects until
  // Start runs again.
  state_ = State::Idle;
  retryAt_ = -1;
  loop_.Disarm(timer_);
}

// Clears the retry time first; each failure below goes through Drop, which sets a new one.
void AgentxClient::Connect() {
  retryAt_ = -1;
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // sun_path also needs room for the terminating NUL, so a path exactly its size is refused as
  // well.
  if (config_.Socket.size() >= sizeof sa.sun_path) {
    Drop("the socket path " + config_.Socket + " is too long");
    return;
  }
  std::memcpy(sa.sun_path, config_.Socket.c_str(), config_.Socket.size() + 1);
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    Drop("no socket: " + Reason(errno));
    return;
  }
  // lastHeard_ starts the connect deadline: Due drops a session that is not Open kAnswerNs after
  // it.
  state_ = State::Connecting;
  lastHeard_ = loop_.Now();
  // The connect may complete at once; the Open PDU is then sent without waiting for readiness.
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) {
    Connected();
    return;
  }
  if (errno != EINPROGRESS) {
    // EAGAIN: the agent's backlog is full, which is an agent that does not accept either.
    Drop(config_.Socket + ": " + Reason(errno));
    return;
  }
  // Rewatch asks for writability while Connecting, so Ready learns when the connect finishes.
  // Rearm sets the timer to lastHeard_ + kAnswerNs.
  Rewatch();
  Rearm();
}

// Send fills in the packet id and the session id, which stays 0 until the agent's Response to this
// Open assigns one.
void AgentxClient::Connected() {
  state_ = State::Opening;
  AgentxPdu open;
  open.Type = AgentxType::Open;
  open.Timeout = kAnswerSeconds;
  open.Id = UpsMibOid();
  open.Descr = "Tessel: UPS units on one serial line";
  Send(open, true);
}

// While Connecting, SO_ERROR gives the outcome of the pending connect.
void AgentxClient::Ready() {
  if (state_ == State::Connecting) {
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
      Drop(config_.Socket + ": " + Reason(err));
      return;
    }
    Connected();
    // Connected can Drop through Send (queue overflow or a write error), which leaves fd_ at -1.
    if (fd_ < 0) return;
  }
  Read();
  // Writes what the handlers queued and what earlier sends left, and resets the write watch.
  if (fd_ >= 0) Flush();
}

void AgentxClient::Read() {
  char buf[kReadChunk];
  const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
  if (n == 0) {
    Drop("the agent closed the connection");
    return;
  }
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
      Drop("reading from the agent: " + Reason(errno));
    return;
  }
  // Bytes are appended to what an earlier read left, since a PDU may arrive in pieces.
  in_.append(buf, static_cast<size_t>(n));
  // Any bytes count as hearing from the agent, which postpones the next ping.
  lastHeard_ = loop_.Now();
  size_t from = 0;
  // from moves past each decoded PDU. The loop stops if a handler Dropped, because Drop has
  // emptied in_ and from no longer fits it.
  while (fd_ >= 0) {
    AgentxPdu pdu;
    size_t used = 0;
    std::string why;
    const AgentxDecode r = DecodeAgentx(std::string_view(in_).substr(from), pdu, used, why);
    if (r == AgentxDecode::NeedMore) break;
    if (r == AgentxDecode::Bad) {
      Drop("the agent sent a broken packet (" + why + ")");
      return;
    }
    from += used;
    Handle(pdu);
  }
  // Only consumed bytes are erased, so a partial PDU waits for the next read.
  if (fd_ >= 0) in_.erase(0, from);
}

void AgentxClient::Handle(const AgentxPdu& pdu) {
  switch (pdu.Type) {
    case AgentxType::Response: {
      // A Response clears its request's deadline whatever its error.
      awaiting_.erase(pdu.PacketId);
      if (state_ == State::Opening) {
        if (pdu.Error != kNoError) {
          Drop("the agent refused the session (error " + std::to_string(pdu.Error) + ")");
          return;
        }
        sessionId_ = pdu.SessionId;
        state_ = State::Open;
        ++sessions_;
        // The agent's sysUpTime minus the own ticks goes to the MIB as an offset: agent at 50000
        // and own clock at 1200 give 48800.
        mib_.SetAgentOffset(static_cast<int64_t>(pdu.SysUpTime) - Ticks());
        Log("SNMP subagent: session open on " + config_.Socket);
        // A new session lets the next outage be logged again, and it knows no contexts, so every
        // unit is registered afresh.
        outageLogged_ = false;
        registered_.clear();
        RegisterUnits();
      } else if (pdu.Error != kNoError) {
        // duplicateRegistration: another subagent serves these contexts already.
        Log("SNMP subagent: the agent answered error " + std::to_string(pdu.Error));
      }
      break;
    }
    case AgentxType::Get:
    case AgentxType::GetNext:
    case AgentxType::GetBulk:
      Answer(pdu);
      break;
    case AgentxType::TestSet:
    case AgentxType::CommitSet:
    case AgentxType::UndoSet:
    case AgentxType::CleanupSet:
      AnswerSet(pdu);
      break;
    case AgentxType::Close:
      Drop("the agent closed the session");
      break;
    // Any other PDU type is answered with processingError so that the agent is not left waiting.
    default: {
      AgentxPdu r;
      r.Type = AgentxType::Response;
      r.SessionId = pdu.SessionId;
      r.TransactionId = pdu.TransactionId;
      r.PacketId = pdu.PacketId;
      r.Error = kProcessingError;
      Send(r, false);
    }
  }
}

// Accepts "ups" followed by 1 to 3 digits: "ups12" gives 12, and "ups012" fails the round trip. An
// address the agent was not given through RegisterUnits gives 0.
int AgentxClient::AddrOfContext(const std::string& context) const {
  if (context.size() < 4 || context.size() > 6 || context.compare(0, 3, kContextPrefix) != 0)
    return 0;
  int addr = 0;
  for (size_t i = 3; i < context.size(); ++i) {
    if (context[i] < '0' || context[i] > '9') return 0;
    addr = addr * 10 + (context[i] - '0');
  }
  if (std::to_string(addr) != context.substr(3)) return 0;  // one spelling per unit
  return std::find(registered_.begin(), registered_.end(), addr) != registered_.end() ? addr : 0;
}

// Reads are answered from the unit's view at the current tick; context 0 reads an empty MibView.
void AgentxClient::Answer(const AgentxPdu& request) {
  AgentxPdu r;
  r.Type = AgentxType::Response;
  r.SessionId = request.SessionId;
  r.TransactionId = request.TransactionId;
  r.PacketId = request.PacketId;
  const uint32_t now = Ticks();
  r.SysUpTime = now;
  const int addr = AddrOfContext(request.Context);
  r.Vars = AnswerRead(addr ? mib_.View(addr, now) : MibView{}, request);
  Send(std::move(r), false);
}

void AgentxClient::AnswerSet(const AgentxPdu& request) {
  AgentxPdu r;
  r.Type = AgentxType::Response;
  r.SessionId = request.SessionId;
  r.TransactionId = request.TransactionId;
  r.PacketId = request.PacketId;
  r.SysUpTime = Ticks();
  switch (request.Type) {
    case AgentxType::TestSet: {
      const int addr = AddrOfContext(request.Context);
      // Without AllowControl every TestSet is refused as notWritable on the first variable.
      SetOutcome o{kNotWritable, 1};
      if (config_.AllowControl) o = control_.Test(addr, request.Vars);
      r.Error = o.Error;
      r.Index = o.Index;
      // Only a passed test is kept for the commit, keyed by transaction id.
      if (o.Error == kNoError) sets_[request.TransactionId] = {addr, request.Vars, false};
      // Refusals are logged only when control is allowed, so a read-only subagent refuses without
      // a log line.
      if (o.Error != kNoError && config_.AllowControl)
        Log("SNMP audit: SET ups=" + request.Context + " refused (error " +
            std::to_string(o.Error) + " on variable " + std::to_string(o.Index) + ")");
      break;
    }
    case AgentxType::CommitSet: {
      const auto it = sets_.find(request.TransactionId);
      // A commit with no passed test for its transaction fails.
      if (it == sets_.end()) {
        r.Error = kCommitFailed;
        break;
      }
      std::vector<std::string> audit;
      host_.CatchUp();
      const SetOutcome o = control_.Commit(it->second.Addr, it->second.Vars, audit);
      host_.Rearm();
      // Marked as committed even when the commit returned an error, so a later UndoSet answers
      // undoFailed.
      it->second.Committed = true;
      for (const std::string& line : audit) Log(line);
      r.Error = o.Error;
      r.Index = o.Index;
      break;
    }
    case AgentxType::UndoSet: {
      const auto it = sets_.find(request.TransactionId);
      // Undo reports no error when nothing was committed; a committed write cannot be taken back.
      if (it != sets_.end() && it->second.Committed) r.Error = kUndoFailed;
      break;
    }
    default:  // CleanupSet ends the transaction and is not answered
      sets_.erase(request.TransactionId);
      return;
  }
  Send(std::move(r), false);
}

// A request gets the session id and the next packet id, while a Response keeps the ids copied from
// its request. With awaitAnswer, the packet's kAnswerNs deadline starts now.
void AgentxClient::Send(AgentxPdu pdu, bool awaitAnswer) {
  if (fd_ < 0) return;
  if (pdu.Type != AgentxType::Response) {
    pdu.SessionId = sessionId_;
    pdu.PacketId = nextPacket_++;
  }
  if (awaitAnswer) awaiting_[pdu.PacketId] = loop_.Now();
  out_ += EncodeAgentx(pdu);
  // If the queue, unsent output included, goes over kMaxUnsentBytes, the session is dropped.
  if (out_.size() > kMaxUnsentBytes) {
    Drop("the agent does not read what is sent to it");
    return;
  }
  Flush();
}

void AgentxClient::Flush() {
  // Nothing is written before the connect completes; Connected sets Opening before it queues the
  // Open.
  if (fd_ < 0 || state_ == State::Connecting) return;
  while (!out_.empty()) {
    const ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        Drop("writing to the agent: " + Reason(errno));
        return;
      }
      // EAGAIN leaves the rest in out_, and Rewatch below then watches for writability so that
      // Ready carries on.
      break;
    }
    out_.erase(0, static_cast<size_t>(n));
  }
  Rewatch();
  Rearm();
}

void AgentxClient::Drop(const std::string& why) {
  if (fd_ >= 0) {
    loop_.Unwatch(fd_);
    ::close(fd_);
    fd_ = -1;
  }
  if (!outageLogged_) {
    Log("SNMP subagent: " + why + "; trying again every " +
        std::to_string(kRetryNs / 1'000'000'000) + " s");
    outageLogged_ = true;
  }
  state_ = State::Idle;
  in_.clear();
  out_.clear();
  awaiting_.clear();
  sets_.clear();
  registered_.clear();
  sessionId_ = 0;
  watchWrite_ = false;
  // A Drop after Close (started_ false) schedules no reconnect.
  retryAt_ = started_ ? loop_.Now() + kRetryNs : -1;
  Rearm();
}

void AgentxClient::Rewatch() {
  if (fd_ < 0) return;
  // Readability is always watched, and writability only while connecting or while output waits, so
  // an idle socket does not wake the loop.
  const bool write = state_ == State::Connecting || !out_.empty();
  loop_.Watch(fd_, true, write, [this] { Ready(); });
  watchWrite_ = write;
}

// Without a socket only the retry time counts. Example: lastHeard_ at 0 s and a request sent at 3
// s still unanswered give a ping at 10 s and an answer due at 8 s, so the timer fires at 8 s.
void AgentxClient::Rearm() {
  int64_t at = retryAt_;
  if (fd_ >= 0) {
    // Whatever the agent owes: the oldest unanswered request, the connection, or the next ping.
    int64_t due = lastHeard_ + kPingNs;
    for (const auto& [id, sent] : awaiting_) due = std::min(due, sent + kAnswerNs);
    if (state_ != State::Open) due = std::min(due, lastHeard_ + kAnswerNs);
    at = due;
  }
  if (at < 0)
    loop_.Disarm(timer_);
  else
    loop_.Arm(timer_, at);
}

void AgentxClient::Due() {
  const int64_t now = loop_.Now();
  if (fd_ < 0) {
    // A timer with no socket either reconnects once the retry time is reached, or rearms.
    if (started_ && retryAt_ >= 0 && now >= retryAt_)
      Connect();
    else
      Rearm();
    return;
  }
  // Answers that came while the loop was busy elsewhere count before the wait is judged.
  if (state_ != State::Connecting) {
    Read();
    if (fd_ < 0) return;
  }
  // Any request older than kAnswerNs ends the session.
  for (const auto& [id, sent] : awaiting_)
    if (now - sent >= kAnswerNs) {
      Drop("the agent did not answer for " + std::to_string(kAnswerNs / 1'000'000'000) + " s");
      return;
    }
  if (state_ != State::Open && now - lastHeard_ >= kAnswerNs) {
    Drop("the agent did not take the connection");
    return;
  }
  // A quiet open session with nothing outstanding sends a ping, whose answer then falls under the
  // kAnswerNs rule.
  if (state_ == State::Open && now - lastHeard_ >= kPingNs && awaiting_.empty()) {
    AgentxPdu ping;
    ping.Type = AgentxType::Ping;
    lastHeard_ = now;  // the ping's answer is awaited from here
    Send(ping, true);
    return;
  }
  Rearm();
}

// Compares the device list with registered_: contexts of units gone are unregistered, new ones
// registered, and registered_ then becomes the list. Does nothing unless the session is Open.
void AgentxClient::RegisterUnits() {
  if (state_ != State::Open) return;
  const TEquipList& list = host_.Ctx().model.EquipList;
  std::vector<int> units;
  for (int i = 1; i <= list.Count; ++i) units.push_back(list.Items[static_cast<size_t>(i)].Addr);
  for (int addr : registered_)
    if (std::find(units.begin(), units.end(), addr) == units.end()) {
      AgentxPdu un;
      un.Type = AgentxType::Unregister;
      un.Context = kContextPrefix + std::to_string(addr);
      un.Subtree = UpsMibOid();
      Send(un, true);
    }
  for (int addr : units)
    if (std::find(registered_.begin(), registered_.end(), addr) == registered_.end()) {
      AgentxPdu reg;
      reg.Type = AgentxType::Register;
      reg.Context = kContextPrefix + std::to_string(addr);
      reg.Subtree = UpsMibOid();
      Send(reg, true);
    }
  registered_ = units;
}

// Each trap's variables become one Notify PDU in the unit's context, and traps are dropped while
// no session is open. Stops once a Send has dropped the session.
void AgentxClient::Notify(int addr, const std::vector<std::vector<VarBind>>& traps) {
  if (state_ != State::Open) return;
  for (const auto& vars : traps) {
    AgentxPdu n;
    n.Type = AgentxType::Notify;
    n.Context = kContextPrefix + std::to_string(addr);
    n.Vars = vars;
    Send(std::move(n), true);
    if (fd_ < 0) return;
  }
}

// The MIB gets the line state even before Start; only a started client turns the changes into
// notifications for every unit.
void AgentxClient::PortStateChanged(bool open) {
  mib_.SetLineOpen(open);
  if (!started_) return;
  const TEquipList& list = host_.Ctx().model.EquipList;
  for (int i = 1; i <= list.Count; ++i) {
    const int addr = list.Items[static_cast<size_t>(i)].Addr;
    Notify(addr, mib_.Update(addr, Ticks()));
  }
}

void AgentxClient::DeviceUpdated(int address) {
  if (!started_) return;
  // A list size that differs from registered_, or an address not registered, means the list
  // changed, so the registrations are redone before notifying.
  if (state_ == State::Open) {
    const TEquipList& list = host_.Ctx().model.EquipList;
    // A unit found by a search, or one taken off the list.
    if (static_cast<size_t>(list.Count) != registered_.size() ||
        std::find(registered_.begin(), registered_.end(), address) == registered_.end())
      RegisterUnits();
  }
  Notify(address, mib_.Update(address, Ticks()));
}

// Returns nullptr with report empty when the settings switch the subagent off. The model code
// comes from the NUT server section of the same settings file.
std::unique_ptr<AgentxClient> StartAgentxClient(HostLogic& host, EventLoop& loop,
                                                std::string& report) {
  report.clear();
  const ProgramPaths& paths = host.Paths();
  const SnmpConfig config = ReadSnmpConfig(paths.SettingsFile);
  if (!config.Enabled) return nullptr;
  auto client = std::make_unique<AgentxClient>(host, loop, config);
  client->SetConfiguredModel(ReadNutServerConfig(paths.SettingsFile, paths.Home).ModelCode);
  report = "SNMP subagent for " + config.Socket +
           (config.AllowControl ? " (control allowed)" : " (read only)");
  client->Start();
  return client;
}

}  // namespace tessel
