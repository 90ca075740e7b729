// The unit's output power cycle on request, for every front end and every network face: switch
// the output off after a delay and, for a return cycle, on again a start delay after the unit
// reports its mains back. It is what lets machines that shut down while the mains came back
// (their power never went away) boot again. Plain C++: driven by Run (at its deadline and after
// every answer), by the driver's write outcomes and by a monotonic clock in nanoseconds.
//
// Only the Modbus protocol choices have the unit's switch-off and switch-on writes. Each step is
// told through OnEvent with one of the kEventCycle codes; a switch write the unit does not answer
// is sent again (and told once); a unit that is lost holds the cycle where it is until it answers
// again.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "model/context.h"

namespace tessel {

// From the unit's last answers: it communicates and its input is supplied by the mains.
bool MainsPresent(const TUpsInfo& u);
// It communicates and its load is carried by the battery (not a self-test).
bool OnBattery(const TUpsInfo& u);
// On battery and below the site's charge or runtime limit (unset limits never count).
bool SiteLowBattery(const TUpsInfo& u, const TUnitPolicy& p);

class PowerCycle {
 public:
  enum class Phase : uint8_t {
    Idle,
    OffDue,        // counting down to the switch-off
    SwitchingOff,  // the switch-off write waits for a slot, for the unit, or for its answer
    Off,           // the output is off on request; a return cycle waits for the mains here
    OnDue,         // counting down to the switch-on
    SwitchingOn,
  };
  enum class Result {
    Done,
    NotModbus,       // the protocol choice has no switch writes
    NoUnit,          // not an address 1..252
    BadDelay,        // outside 0..kMaxDelay
    NothingPending,  // Cancel: no switch-off or switch-on is waiting
    TooLate,         // Cancel: the switch-off write is already on the line
  };
  static constexpr int32_t kMaxDelay = 65535;                 // seconds
  static constexpr int64_t kResendNs = 2'000'000'000;         // after an unanswered write
  static constexpr int64_t kRefusedRetryNs = 10'000'000'000;  // after a refused switch-on
  static constexpr int64_t kSlotBusyNs = 200'000'000;         // the command slot is taken
  static constexpr int64_t kNoDeadline = -1;

  PowerCycle(Context& ctx, std::function<int64_t()> now);
  ~PowerCycle();
  PowerCycle(const PowerCycle&) = delete;
  PowerCycle& operator=(const PowerCycle&) = delete;

  // Each step: addr and one of the codes kEventCycleReturn .. kEventCycleDropped.
  std::function<void(int addr, int code)> OnEvent;

  // Switch the output off offDelay seconds from now; with returns, on again onDelay seconds after
  // the unit reports its mains back (at once if it is there), else it stays off. A request while
  // a switch-off is counting down starts the count again; once the output is off (or going off)
  // only whether and when it returns changes.
  Result RequestOff(int addr, int32_t offDelay, bool returns, int32_t onDelay);
  // Switch the output on delay seconds from now, whatever the mains (the operator asks for it).
  Result RequestOn(int addr, int32_t delay);
  // Cancels a pending switch-off (nothing is written) or a pending switch-on (the output stays
  // off).
  Result Cancel(int addr);
  // The start-up's look at the event log: addr and code of every kEventCycle record in file order.
  // A return cycle whose output went off is resumed (the switch-on follows when the mains is
  // there; switching on an output that is on changes nothing); a switch-off not yet made is
  // dropped, since the machines may have been started by hand since. Each is told.
  void Restore(const std::vector<std::pair<int, int>>& records);

  // Seconds to the switch-off write (0 while it is under way), -1 when none is pending.
  int TimerShutdown(int addr) const;
  // Seconds to the switch-on write: counting down once due, the whole start delay while a return
  // cycle waits for the switch-off or the mains, 0 while under way, -1 when none is pending.
  int TimerStart(int addr) const;
  // The output is off because of such a request (until it is switched on again).
  bool OutputOff(int addr) const;
  Phase PhaseOf(int addr) const;

  // Does what is due; called at NextDeadline and after every answer.
  void Run();
  // The earliest time Run has something to do that no answer will bring, or kNoDeadline.
  int64_t NextDeadline() const;

  // What became of a write the driver sent (the cycle watches the command requests).
  void NoteWrite(const TCmdOutcome& w);

 private:
  struct Unit {
    Phase phase = Phase::Idle;
    bool returns = false;    // a return cycle: switch on again
    bool waitMains = false;  // the switch-on waits for the mains
    bool outputOff = false;
    int32_t onDelay = 0;
    int64_t due = 0;          // OffDue, OnDue: when
    int64_t retryAt = 0;      // Switching: not before then
    uint32_t writeId = 0;     // Switching: the slot id of the write in flight, 0 none
    bool sent = false;        // that write is on the line
    bool failedOnce = false;  // told already that this switching went wrong
  };

  void Step(int addr, Unit& u, int64_t now);
  void Send(int addr, Unit& u, int64_t now);
  void Tell(int addr, int code);
  void Withdraw(Unit& u);
  void EnterOff(int addr, Unit& u, int64_t now);

  Context& ctx_;
  std::function<int64_t()> now_;
  std::array<Unit, kTableSize> units_{};
};

}  // namespace tessel
