/*
 * Runs each unit's output power cycle as a state machine over a table of Unit records indexed by
 * address 1..kMaxAddr. RequestOff, RequestOn, Cancel and Restore set a unit's phase and deadlines.
 * Run then calls Step for every unit that is not idle, and Step calls Send to queue the switch
 * write in the shared command slots of ctx_.cmd. The driver reports the write's outcome through
 * NoteWrite, registered in the constructor, which moves the phase on or schedules a retry. Mains
 * and link state are read from ctx_.model.UpsTable at each step, so Run must be called at
 * NextDeadline and after every answer for waits on the mains to end.
 */
#include "app/power_cycle.h"

#include "log/event_log.h"

namespace tessel {

namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;

bool Communicates(const TUpsInfo& u) {
  // A lost link or a negative run state both count as not communicating, which also makes
  // MainsPresent and OnBattery false.
  return u.CommState != kCommLost && u.RunState >= 0;
}

bool IsModbus(uint8_t protocol) {
  return protocol == 2 || protocol == 3;
}

// Rounds a remaining time up to whole seconds, e.g. 1.5e9 ns gives 2 and exactly 1e9 gives 1, so a
// countdown shows 0 only once it is due.
int CeilSeconds(int64_t ns) {
  if (ns <= 0) return 0;
  return static_cast<int>((ns + kNsPerSecond - 1) / kNsPerSecond);
}

}  // namespace

bool MainsPresent(const TUpsInfo& u) {
  return Communicates(u) && u.InputSupply == 1;
}

bool OnBattery(const TUpsInfo& u) {
  if (!Communicates(u)) return false;
  switch (u.RunState) {
    case kRunBattery:
      return true;
    case kRunFault:
    case kRunSoftStart:
      // During a fault or a soft start, the input supply reading alone decides.
      return u.InputSupply == 2;
    default:
      // Online, bypass, ECO, a self-test (on the battery on purpose, with the mains to return
      // to), or no output at all.
      return false;
  }
}

bool SiteLowBattery(const TUpsInfo& u, const TUnitPolicy& p) {
  if (!OnBattery(u)) return false;
  const bool charge = p.ChargeLow >= 0 && static_cast<int64_t>(u.BattCapa) < p.ChargeLow;
  const bool runtime =
      p.RuntimeLow >= 0 && static_cast<int64_t>(u.BattLivingTime) * 60 < p.RuntimeLow;
  return charge || runtime;
}

PowerCycle::PowerCycle(Context& ctx, std::function<int64_t()> now)
    : ctx_(ctx), now_(std::move(now)) {
  // Every write outcome reaches NoteWrite. The destructor unregisters under the same key, this, so
  // the two calls must stay paired.
  WatchWrites(ctx_.cmd, this, [this](const TCmdOutcome& w) { NoteWrite(w); });
}

PowerCycle::~PowerCycle() {
  UnwatchWrites(ctx_.cmd, this);
}

void PowerCycle::Tell(int addr, int code) {
  if (OnEvent) OnEvent(addr, code);
}

PowerCycle::Result PowerCycle::RequestOff(int addr, int32_t offDelay, bool returns,
                                          int32_t onDelay) {
  // The checks run in this order and change nothing when they fail. The delay bound keeps offDelay
  // * kNsPerSecond well inside int64: 65535 s is about 6.6e13 ns.
  if (addr < 1 || addr > kMaxAddr) return Result::NoUnit;
  if (!IsModbus(ctx_.settings.PortInfo.Protocol)) return Result::NotModbus;
  if (offDelay < 0 || offDelay > kMaxDelay || onDelay < 0 || onDelay > kMaxDelay)
    return Result::BadDelay;
  Unit& u = units_[static_cast<size_t>(addr)];
  const int64_t now = now_();
  u.returns = returns;
  u.onDelay = onDelay;
  // Told for every accepted request, whatever the phase; Restore reads these codes back as
  // requests.
  Tell(addr, returns ? kEventCycleReturn : kEventCycleStayOff);
  switch (u.phase) {
    case Phase::Idle:
    case Phase::OffDue:
      u.phase = Phase::OffDue;
      // A new request while counting down restarts the count from now, e.g. offDelay 30 sets due
      // to now + 30e9 ns.
      u.due = now + offDelay * kNsPerSecond;
      break;
    case Phase::SwitchingOff:
      // The switch-off write is queued or on the line, so it is left alone; only the returns and
      // onDelay set above change what follows it.
      break;
    case Phase::Off:
    case Phase::OnDue:
    case Phase::SwitchingOn:
      // A pending switch-on write that is not yet on the line is taken out of its slot before the
      // phase changes.
      Withdraw(u);
      if (u.outputOff) {
        // The output is off already: the new request decides whether and when it comes back.
        EnterOff(addr, u, now);
      } else {
        // A switch-on asked for by hand was pending on an output that is on.
        u.phase = Phase::OffDue;
        u.due = now + offDelay * kNsPerSecond;
      }
      break;
  }
  // Run acts at once on what is already due, e.g. offDelay 0 queues the switch-off before this
  // returns.
  Run();
  return Result::Done;
}

PowerCycle::Result PowerCycle::RequestOn(int addr, int32_t delay) {
  if (addr < 1 || addr > kMaxAddr) return Result::NoUnit;
  if (!IsModbus(ctx_.settings.PortInfo.Protocol)) return Result::NotModbus;
  if (delay < 0 || delay > kMaxDelay) return Result::BadDelay;
  Unit& u = units_[static_cast<size_t>(addr)];
  // A manual switch-on replaces whatever was pending, including a return cycle. Because waitMains
  // is false, Step never sends it back to Off for a missing mains.
  Withdraw(u);
  u.phase = Phase::OnDue;
  u.returns = false;
  u.waitMains = false;
  u.failedOnce = false;
  u.due = now_() + delay * kNsPerSecond;
  Tell(addr, kEventCycleOnDue);
  Run();
  return Result::Done;
}

PowerCycle::Result PowerCycle::Cancel(int addr) {
  if (addr < 1 || addr > kMaxAddr) return Result::NoUnit;
  Unit& u = units_[static_cast<size_t>(addr)];
  switch (u.phase) {
    case Phase::Idle:
      return Result::NothingPending;
    case Phase::OffDue:
      u = Unit{};
      break;
    case Phase::SwitchingOff:
      // A write already on the line cannot be withdrawn, so the cancel is refused.
      if (u.sent) return Result::TooLate;
      Withdraw(u);
      u = Unit{};
      break;
    case Phase::Off:
      // With the output off, cancelling only stops the return; the output and the phase stay Off.
      if (!u.returns) return Result::NothingPending;
      u.returns = false;
      break;
    case Phase::OnDue:
    case Phase::SwitchingOn:
      if (u.phase == Phase::SwitchingOn && u.sent) return Result::TooLate;
      Withdraw(u);
      u.returns = false;
      // The phase falls back to match the output: Off keeps OutputOff true, and Idle suits an
      // output that is on after RequestOn.
      u.phase = u.outputOff ? Phase::Off : Phase::Idle;
      break;
  }
  Tell(addr, kEventCycleCancelled);
  return Result::Done;
}

void PowerCycle::Restore(const std::vector<std::pair<int, int>>& records) {
  enum class Was : uint8_t { Nothing, OffPending, OffReturning };
  // For each address, holds what the replayed records leave: nothing, a switch-off requested but
  // not made, or an output that went off.
  std::array<Was, kTableSize> was{};
  for (const auto& [addr, code] : records) {
    if (addr < 1 || addr > kMaxAddr) continue;
    Was& w = was[static_cast<size_t>(addr)];
    switch (code) {
      case kEventCycleReturn:
      case kEventCycleStayOff:
        // A request once the output was off changes only whether it returns.
        if (w != Was::OffReturning) w = Was::OffPending;
        break;
      case kEventCycleOff:
      case kEventCycleOnDue:
      case kEventCycleResumed:
        w = Was::OffReturning;
        break;
      case kEventCycleRefused:
        // A refusal ends a pending switch-off. After the output went off, a refusal was of a
        // switch-on, and the output is still off.
        if (w == Was::OffPending) w = Was::Nothing;
        break;
      case kEventCycleOn:
      case kEventCycleCancelled:
      case kEventCycleDropped:
        w = Was::Nothing;
        break;
      default:
        break;
    }
  }
  // Which of the switched-off outputs were to return: the last request before the off says.
  std::array<bool, kTableSize> returns{};
  // The last of these codes for an address wins. For example, Return, Off, StayOff leaves returns
  // false, so that output is left as it is and nothing is told.
  for (const auto& [addr, code] : records) {
    if (addr < 1 || addr > kMaxAddr) continue;
    if (code == kEventCycleReturn || code == kEventCycleResumed || code == kEventCycleOnDue)
      returns[static_cast<size_t>(addr)] = true;
    else if (code == kEventCycleStayOff || code == kEventCycleCancelled)
      returns[static_cast<size_t>(addr)] = false;
  }
  const int64_t now = now_();
  for (int addr = 1; addr <= kMaxAddr; ++addr) {
    const auto a = static_cast<size_t>(addr);
    // A switch-off that was never made is only told as dropped; no unit state is set.
    if (was[a] == Was::OffPending) {
      Tell(addr, kEventCycleDropped);
    } else if (was[a] == Was::OffReturning && returns[a]) {
      Unit& u = units_[a];
      u = Unit{};
      u.outputOff = true;
      u.returns = true;
      // The start delay comes from the unit's settings, since the records hold only address and
      // code.
      u.onDelay = ctx_.settings.Units[a].DelayStart;
      // EnterOff steps at once, so with the mains present the OnDue event can be told before
      // Resumed.
      EnterOff(addr, u, now);
      Tell(addr, kEventCycleResumed);
    }
  }
}

int PowerCycle::TimerShutdown(int addr) const {
  if (addr < 1 || addr > kMaxAddr) return -1;
  const Unit& u = units_[static_cast<size_t>(addr)];
  // For example, a due time 2.3 s away returns 3.
  if (u.phase == Phase::OffDue) return CeilSeconds(u.due - now_());
  return u.phase == Phase::SwitchingOff ? 0 : -1;
}

int PowerCycle::TimerStart(int addr) const {
  if (addr < 1 || addr > kMaxAddr) return -1;
  const Unit& u = units_[static_cast<size_t>(addr)];
  switch (u.phase) {
    case Phase::Idle:
      return -1;
    case Phase::OffDue:
    case Phase::SwitchingOff:
    case Phase::Off:
      // Until the mains returns after the switch-off, the whole start delay is shown, since the
      // countdown starts only then.
      return u.returns ? u.onDelay : -1;
    case Phase::OnDue:
      return CeilSeconds(u.due - now_());
    case Phase::SwitchingOn:
      return 0;
  }
  return -1;
}

bool PowerCycle::OutputOff(int addr) const {
  return addr >= 1 && addr <= kMaxAddr && units_[static_cast<size_t>(addr)].outputOff;
}

PowerCycle::Phase PowerCycle::PhaseOf(int addr) const {
  if (addr < 1 || addr > kMaxAddr) return Phase::Idle;
  return units_[static_cast<size_t>(addr)].phase;
}

void PowerCycle::Run() {
  const int64_t now = now_();
  for (int addr = 1; addr <= kMaxAddr; ++addr) {
    Unit& u = units_[static_cast<size_t>(addr)];
    // Idle units are skipped. One Step call may move a unit through several phases.
    if (u.phase != Phase::Idle) Step(addr, u, now);
  }
}

void PowerCycle::EnterOff(int addr, Unit& u, int64_t now) {
  u.phase = Phase::Off;
  u.writeId = 0;
  u.sent = false;
  u.failedOnce = false;
  // Only a return cycle waits on the mains. Stepping at once lets a mains that is already present
  // start the on-delay without waiting for the next Run.
  u.waitMains = u.returns;
  Step(addr, u, now);
}

void PowerCycle::Step(int addr, Unit& u, int64_t now) {
  const TUpsInfo& rec = ctx_.model.UpsTable[static_cast<size_t>(addr)];
  // A fresh status without the mains sends a return cycle back to waiting for it.
  const bool mainsGone = u.waitMains && Communicates(rec) && !MainsPresent(rec);
  switch (u.phase) {
    case Phase::Idle:
      return;
    case Phase::OffDue:
      if (now < u.due) return;
      u.phase = Phase::SwitchingOff;
      u.retryAt = now;
      u.failedOnce = false;
      Send(addr, u, now);
      return;
    case Phase::SwitchingOff:
      Send(addr, u, now);
      return;
    case Phase::Off:
      // Stays Off until a return cycle sees the mains.
      if (!u.returns || !MainsPresent(rec)) return;
      u.phase = Phase::OnDue;
      // With onDelay 0, due equals now and the fallthrough goes straight to the switch-on.
      u.due = now + u.onDelay * kNsPerSecond;
      Tell(addr, kEventCycleOnDue);
      if (now < u.due) return;
      [[fallthrough]];
    case Phase::OnDue:
      if (mainsGone) {
        // The mains went away during the countdown: back to Off, and the full delay starts again
        // when it returns.
        u.phase = Phase::Off;
        return;
      }
      if (now < u.due) return;
      u.phase = Phase::SwitchingOn;
      u.retryAt = now;
      u.failedOnce = false;
      [[fallthrough]];
    case Phase::SwitchingOn:
      // A queued but unsent switch-on is pulled back; one already on the line is left to finish.
      if (mainsGone && !u.sent) {
        Withdraw(u);
        u.phase = Phase::Off;
        return;
      }
      Send(addr, u, now);
      return;
  }
}

void PowerCycle::Send(int addr, Unit& u, int64_t now) {
  // While a write is queued, its outcome moves things on, not a new send.
  if (u.writeId != 0) {
    if (u.sent) return;  // its outcome comes through NoteWrite
    // Still waiting in its slot, unless something emptied the slots.
    for (const TCmdRequest& slot : ctx_.cmd.CmdSlots)
      if (slot.Pending != 0 && slot.Id == u.writeId) return;
    // The slot was emptied without an outcome for this id, so the write is queued afresh below.
    u.writeId = 0;
  }
  if (now < u.retryAt) return;
  const TUpsInfo& rec = ctx_.model.UpsTable[static_cast<size_t>(addr)];
  // A lost unit would not hear it: the cycle waits for the unit's next answer.
  if (!Communicates(rec)) {
    // As -1, kNoDeadline passes the retryAt check at any later Run with a non-negative clock, but
    // NextDeadline ignores it, so the resend waits for a Run after an answer.
    u.retryAt = kNoDeadline;
    return;
  }
  const uint8_t protocol = ctx_.settings.PortInfo.Protocol;
  const auto a = static_cast<uint8_t>(addr);
  const CmdResult r = u.phase == Phase::SwitchingOff ? RequestSwitchOff(ctx_.cmd, protocol, a)
                                                     : RequestSwitchOn(ctx_.cmd, protocol, a);
  // Queued keeps ctx_.cmd.LastId, read straight after queueing, as the id NoteWrite matches
  // outcomes against. Any other result retries kSlotBusyNs, 200 ms, later.
  if (r == CmdResult::Queued) {
    u.writeId = ctx_.cmd.LastId;
    u.sent = false;
    return;
  }
  // Another request holds the slot (or the protocol choice was changed): try again shortly.
  u.retryAt = now + kSlotBusyNs;
}

void PowerCycle::Withdraw(Unit& u) {
  // Only a write still waiting in a slot can be taken back. A sent one is just forgotten, so its
  // outcome no longer matches writeId.
  if (u.writeId != 0 && !u.sent)
    for (TCmdRequest& slot : ctx_.cmd.CmdSlots)
      if (slot.Pending != 0 && slot.Id == u.writeId) slot.Pending = 0;
  u.writeId = 0;
  u.sent = false;
}

int64_t PowerCycle::NextDeadline() const {
  int64_t next = kNoDeadline;
  auto consider = [&next](int64_t at) {
    // kNoDeadline never wins. For example, due times 5e9 and 3e9 give 3e9, and with none the
    // result stays kNoDeadline.
    if (at != kNoDeadline && (next == kNoDeadline || at < next)) next = at;
  };
  for (const Unit& u : units_) {
    switch (u.phase) {
      case Phase::OffDue:
      case Phase::OnDue:
        consider(u.due);
        break;
      case Phase::SwitchingOff:
      case Phase::SwitchingOn:
        // While a write is queued, its outcome brings the next step, so only a write waiting for
        // its retry time counts.
        if (u.writeId == 0) consider(u.retryAt);
        break;
      case Phase::Idle:
      case Phase::Off:
        break;
    }
  }
  return next;
}

void PowerCycle::NoteWrite(const TCmdOutcome& w) {
  if (w.Addr < 1 || w.Addr > kMaxAddr) return;
  const int addr = w.Addr;
  Unit& u = units_[w.Addr];
  using R = TCmdOutcome::Result;
  const bool ours = u.writeId != 0 && w.Id == u.writeId;
  // An accepted switch-on written by someone else ends this unit's cycle when its output was off.
  // During SwitchingOn, the unit's own write decides instead.
  if (!ours) {
    // The output switched on by someone else's write: nothing is left to switch on.
    if (w.Outcome == R::Accepted && w.Reg == kRegSwitchOn && u.outputOff &&
        u.phase != Phase::SwitchingOn) {
      Withdraw(u);
      u = Unit{};
    }
    return;
  }
  const int64_t now = now_();
  switch (w.Outcome) {
    case R::None:
      return;
    case R::Sent:
      // Once Sent, Cancel answers TooLate and Withdraw no longer takes the write back.
      u.sent = true;
      return;
    case R::Accepted:
      u.writeId = 0;
      u.sent = false;
      // An accepted switch-off marks the output off, then EnterOff waits for the mains or stays
      // off.
      if (u.phase == Phase::SwitchingOff) {
        u.outputOff = true;
        Tell(addr, kEventCycleOff);
        EnterOff(addr, u, now);
      } else {
        // An accepted switch-on ends the cycle and clears OutputOff.
        u = Unit{};
        Tell(addr, kEventCycleOn);
      }
      return;
    case R::Refused:
      u.writeId = 0;
      u.sent = false;
      // failedOnce keeps repeated refusals or silences to one event per switching; Step clears it
      // when a new switching starts.
      if (!u.failedOnce) Tell(addr, kEventCycleRefused);
      u.failedOnce = true;
      if (u.phase == Phase::SwitchingOff) {
        u = Unit{};  // the unit will not switch off: the cycle is over
        return;
      }
      // The machines behind it need their power back: ask again now and then.
      u.retryAt = now + kRefusedRetryNs;
      return;
    case R::NoAnswer:
      u.writeId = 0;
      u.sent = false;
      if (!u.failedOnce) Tell(addr, kEventCycleNoAnswer);
      u.failedOnce = true;
      // An unanswered write, switch-off or switch-on, is sent again after kResendNs.
      u.retryAt = now + kResendNs;
      return;
  }
}

}  // namespace tessel
