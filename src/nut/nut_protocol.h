// The network UPS protocol spoken by upsmon, upsc, upscmd, upsrw and their kin: one request line
// in, the reply out. Plain C++ over the Context, so that the whole dialogue can be tested by
// calling Handle; the sockets live in the service (service/nut_listener).
//
// Units are named "ups<address>" (ups1 .. ups252), which stays the same when the tree name
// changes; the tree name is the unit's description. Whoever calls Handle catches the poll timer
// up first and rearms it after, as for any other change of the command requests.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/power_cycle.h"
#include "log/event_log.h"
#include "model/context.h"
#include "nut/nut_config.h"

namespace tessel {

// One client connection's state.
struct NutSession {
  std::string Peer;  // the client's address, as LIST CLIENT shows it
  std::string Username;
  std::string Password;
  int LoginAddr = 0;  // the unit LOGIN named, 0 none
  bool Primary = false;
  bool Tracking = false;    // SET TRACKING ON: INSTCMD and SET VAR answer with an id
  bool Close = false;       // the reply is the last: close after sending it
  bool AuthFailed = false;  // the last request named a user its password does not prove
};

using NutVars = std::vector<std::pair<std::string, std::string>>;

// The unit's name in the protocol and back; 0 when the name is no unit of the list.
std::string NutUpsName(int addr);
int NutUpsAddr(const std::string& name, const TEquipList& list);

// The status words of ups.status for a unit that answers ("OL", "OB LB", "OL BYPASS", ...). sd: the
// output is off on a shutdown request; siteLow: the battery is below the site's limit (LB on
// battery); testOver: the battery test the unit was given has run its time, though the unit's
// last reading still says self-test (no CAL then).
std::string NutStatus(const TUpsInfo& u, bool fsd, bool sd = false, bool siteLow = false,
                      bool testOver = false);
// The readable variables of a unit that answers, in listing order; model is the model code that
// chooses the parameters' lists; cycle, when given, the power cycles (their timers and SD).
NutVars NutVariables(const Context& ctx, int addr, bool fsd, const std::string& model,
                     const PowerCycle* cycle = nullptr, bool testOver = false);

// The instant commands by protocol choice; cycle: with the output power cycle's commands.
std::vector<std::string> NutCommands(uint8_t protocol, bool cycle = false);

constexpr size_t kNutMaxLine = 512;  // longer request lines end the connection

class NutProtocol {
 public:
  NutProtocol(Context& ctx, NutUsers users);
  ~NutProtocol();
  NutProtocol(const NutProtocol&) = delete;
  NutProtocol& operator=(const NutProtocol&) = delete;

  // One line per login, failed login, INSTCMD, SET VAR, FSD and PRIMARY, and one when the unit
  // answered a write a client asked for; without a newline.
  std::function<void(const std::string&)> OnAudit;
  // A client's request was queued for the unit at addr (one of the kEventNet codes).
  std::function<void(int addr, int code)> OnUnitEvent;

  // What became of a write the driver sent (it watches the command requests' write outcomes).
  void NoteWrite(const TCmdOutcome& w);

  // One request line without its line end. The reply ends with "\n" (several lines for LIST).
  std::string Handle(NutSession& s, std::string_view line);
  // A connection ended: its login no longer counts.
  void Forget(const NutSession& s);

  // The power cycles the shutdown commands drive, and the settings file the delays and low-battery
  // limits set by clients are kept in. Without it those commands and variables are not offered.
  void SetPowerCycle(PowerCycle* cycle, std::string settingsFile) {
    cycle_ = cycle;
    settingsFile_ = std::move(settingsFile);
  }
  // The monotonic clock (ns) and the time after which a forced shutdown clears once the mains is
  // back even while clients that were logged in stay (FsdTimeLimit).
  void SetClock(std::function<int64_t()> now, int64_t fsdLimitNs) {
    now_ = std::move(now);
    fsdLimitNs_ = fsdLimitNs;
  }
  // Clears the unit's forced-shutdown flag when its cycle is over: the mains is back and every
  // client logged in to it when the flag was set has gone, or the time limit has passed.
  // Called by Forget and UnitAnswered.
  void ReviewFsd(int addr);
  // The unit answered a request: its forced-shutdown flag is reviewed, and a battery test it was
  // given is forgotten once it has run its time and the unit no longer reports it.
  void UnitAnswered(int addr);
  // A record reached the event log: the power cycle's steps go to the audit lines too.
  void NoteEvent(const TEventRec& rec);

  // The serial line is closed: every unit's data is stale.
  void SetLineOpen(bool open) { lineOpen_ = open; }
  // The model code of the units, from the server's settings, for when the operator has not
  // entered one with the settings password (the headless program never has).
  void SetConfiguredModel(const std::string& code) { configModel_ = code; }
  bool FsdSet(int addr) const { return addr > 0 && addr < kTableSize && fsd_[addr]; }
  int NumLogins(int addr) const;
  const NutUsers& Users() const { return users_; }

 private:
  struct Login {
    const NutSession* session;
    int addr;
  };
  // A write queued for a client: the slot ids it took and what the unit made of them.
  struct Track {
    enum class State : uint8_t { Pending, Success, Failed };
    std::string Id;  // the id the client was given; empty without TRACKING
    uint32_t First = 0, Last = 0;
    uint32_t Sent = 0;  // the highest of them the driver has sent
    State Result = State::Pending;
    std::string Audit;  // the audit line's beginning, for the line with the unit's answer
  };

  std::string Credential(NutSession& s, bool user, const std::string& value);
  std::string List(NutSession& s, const std::vector<std::string>& w);
  std::string Get(NutSession& s, const std::vector<std::string>& w);
  std::string Set(NutSession& s, const std::vector<std::string>& w);
  std::string InstCmd(NutSession& s, const std::vector<std::string>& w);
  std::string LoginCmd(NutSession& s, const std::vector<std::string>& w);
  std::string PrimaryCmd(NutSession& s, const std::vector<std::string>& w, bool oldName);
  std::string FsdCmd(NutSession& s, const std::vector<std::string>& w);
  std::string Tracking(NutSession& s, const std::vector<std::string>& w, bool set);
  // The reply to a queued write that took the slot ids after before; audit is the line so far.
  std::string Queued(NutSession& s, uint32_t before, std::string audit);
  void Settle(Track& t, Track::State result, const std::string& why);
  void AuditAction(const NutSession& s, const std::string& action,
                   const std::vector<std::string>& w, const std::string& reply);
  std::string AuditHead(const NutSession& s, const std::string& action,
                        const std::vector<std::string>& w) const;

  // The user the session's USERNAME and PASSWORD prove, or nullptr.
  const NutUser* Authenticated(const NutSession& s) const;
  // The same, noting in the session when a user was named whose password does not match.
  const NutUser* Authenticate(NutSession& s) const;
  bool Stale(int addr) const;
  NutVars Vars(int addr) const {
    return NutVariables(ctx_, addr, FsdSet(addr), Model(), cycle_, TestOver(addr));
  }
  // The battery test the unit echoed has run its time (the unit is read only so often: without
  // this CAL would stay until its next reading, and some clients remember a CAL they saw).
  bool TestOver(int addr) const;
  std::string CycleCmd(NutSession& s, int addr, const std::vector<std::string>& w);
  std::string SetPolicy(NutSession& s, int addr, const std::vector<std::string>& w);
  // The reply to a request carried out here and now (nothing waits for the unit).
  std::string Done(NutSession& s);
  std::string NewTrackingId();
  int64_t Now() const { return now_ ? now_() : 0; }
  // The model code the operator gave with the settings password, else the configured one, else
  // none (then nothing can be written).
  std::string Model() const;

  Context& ctx_;
  NutUsers users_;
  bool lineOpen_ = true;
  std::string configModel_;
  std::array<bool, kTableSize> fsd_{};
  std::array<int64_t, kTableSize> fsdSetAt_{};
  // The sessions logged in to each unit when its flag was set that have not ended yet.
  std::array<std::vector<const NutSession*>, kTableSize> fsdHolders_{};
  // When the battery test each unit last echoed ends (a stop ends it at once).
  std::array<std::optional<int64_t>, kTableSize> testEnd_{};
  PowerCycle* cycle_ = nullptr;
  std::string settingsFile_;
  std::function<int64_t()> now_;
  int64_t fsdLimitNs_ = 0;
  std::vector<Login> logins_;
  std::deque<Track> tracks_;
};

}  // namespace tessel
