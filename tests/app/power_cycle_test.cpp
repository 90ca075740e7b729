// The output power cycle stepped by a hand-moved clock: the test plays the driver (it takes the
// slot the cycle filled and reports the unit's answer) and the unit (mains, lost).
#include "app/power_cycle.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "log/event_log.h"

namespace tessel {
namespace {

// The cycle's clock counts nanoseconds; At converts seconds with this factor.
constexpr int64_t kSecond = 1'000'000'000;
using Phase = PowerCycle::Phase;
using R = TCmdOutcome::Result;

class PowerCycleTest : public ::testing::Test {
 protected:
  PowerCycleTest() {
    // Protocol 2 lets requests through: at protocol 1 RequestOff answers NotModbus, as the
    // busy-slot test shows.
    ctx_.settings.PortInfo.Protocol = 2;
    // Every event is recorded with its address, so Codes can compare the sequence a test produced.
    cycle_.OnEvent = [this](int addr, int code) { events_.emplace_back(addr, code); };
    // The unit starts on battery, so a return cycle waits for the mains after its switch-off.
    SetUnit(kOnBattery);
  }

  enum UnitState { kOnMains, kOnBattery, kLost };
  // Writes the UpsTable fields the cycle reads: communication state, run state and input supply,
  // where 1 is mains, 2 battery and 0 a lost unit.
  void SetUnit(UnitState s) {
    TUpsInfo& u = ctx_.model.UpsTable[kAddr];
    u.Addr = kAddr;
    u.CommState = s == kLost ? kCommLost : kCommOk;
    u.RunState = s == kLost ? kRunUnknown : (s == kOnMains ? kRunOnline : kRunBattery);
    u.InputSupply = s == kOnMains ? 1 : (s == kOnBattery ? 2 : 0);
  }

  // Moves the clock to t seconds and runs what is due, as the host does at its deadline.
  void At(double t) {
    // 19.5 becomes 19'500'000'000 ns; Run then does whatever is due at that instant.
    now_ = static_cast<int64_t>(t * kSecond);
    cycle_.Run();
  }

  // The driver takes the waiting slot: the write it names ("20002" / "20001"), or "" for none.
  std::string Take() {
    // Takes the first pending slot, as the driver would, and reports it Sent at once, which is
    // what makes a later Cancel answer TooLate.
    for (TCmdRequest& slot : ctx_.cmd.CmdSlots) {
      if (slot.Pending == 0) continue;
      slot.Pending = 0;
      // The outcome is kept so Answer can report the same write again with its final result.
      last_ = {0, R::Sent, slot.Addr, slot.Reg, slot.Value, 0, slot.Id};
      NotifyWriteOutcome(ctx_.cmd, last_);
      // The register names the write: 20002 switches off, 20001 on, and 20003 is the self test of
      // the busy-slot test.
      return std::to_string(slot.Reg);
    }
    return "";
  }
  // The unit's answer to the write taken last.
  void Answer(R outcome) {
    last_.Outcome = outcome;
    // The cycle learns the result here, and Run lets it act at the same clock time, so a switch-on
    // that follows can be taken at once.
    NotifyWriteOutcome(ctx_.cmd, last_);
    cycle_.Run();
  }
  std::vector<int> Codes() const {
    std::vector<int> out;
    for (const auto& [addr, code] : events_) out.push_back(code);
    return out;
  }

  static constexpr int kAddr = 3;
  Context ctx_;
  int64_t now_ = 0;
  // The clock reads now_, which the tests move by hand; ctx_ and now_ are declared above cycle_,
  // so both exist before it is built.
  PowerCycle cycle_{ctx_, [this] { return now_; }};
  std::vector<std::pair<int, int>> events_;
  TCmdOutcome last_;
};

TEST_F(PowerCycleTest, ReturnCycleSwitchesOffAfterTheDelayAndOnAfterTheMainsAndTheStartDelay) {
  ASSERT_EQ(cycle_.RequestOff(kAddr, 20, true, 30), PowerCycle::Result::Done);
  // The shutdown count shows whole seconds rounded up: 20 at the start, 1 with half a second left
  // at 19.5, and 0 at 20.
  EXPECT_EQ(cycle_.TimerShutdown(kAddr), 20);
  EXPECT_EQ(cycle_.TimerStart(kAddr), 30);  // counts only once the mains is back
  // Deadlines are absolute clock times in nanoseconds: 0 plus the 20 s delay.
  EXPECT_EQ(cycle_.NextDeadline(), 20 * kSecond);
  At(19.5);
  EXPECT_EQ(Take(), "");
  EXPECT_EQ(cycle_.TimerShutdown(kAddr), 1);
  At(20);
  EXPECT_EQ(cycle_.TimerShutdown(kAddr), 0);
  // The output counts as off only once the unit accepts the write, not when the write is queued.
  EXPECT_FALSE(cycle_.OutputOff(kAddr));
  EXPECT_EQ(Take(), "20002");
  Answer(R::Accepted);
  EXPECT_TRUE(cycle_.OutputOff(kAddr));
  EXPECT_EQ(cycle_.PhaseOf(kAddr), Phase::Off);
  EXPECT_EQ(cycle_.TimerShutdown(kAddr), -1);
  // No mains: nothing to wake for; the answers bring the news.
  EXPECT_EQ(cycle_.NextDeadline(), PowerCycle::kNoDeadline);
  At(500);
  EXPECT_EQ(Take(), "");

  SetUnit(kOnMains);
  // Mains seen at 600 starts the 30 s count, so the switch-on is due at 630, and 629 still shows
  // 1.
  At(600);
  EXPECT_EQ(cycle_.PhaseOf(kAddr), Phase::OnDue);
  EXPECT_EQ(cycle_.TimerStart(kAddr), 30);
  At(629);
  EXPECT_EQ(cycle_.TimerStart(kAddr), 1);
  EXPECT_EQ(Take(), "");
  At(630);
  EXPECT_EQ(Take(), "20001");
  Answer(R::Accepted);
  EXPECT_FALSE(cycle_.OutputOff(kAddr));
  EXPECT_EQ(cycle_.PhaseOf(kAddr), Phase::Idle);
  EXPECT_EQ(cycle_.TimerStart(kAddr), -1);
  EXPECT_EQ(Codes(),
            (std::vector<int>{kEventCycleReturn, kEventCycleOff, kEventCycleOnDue, kEventCycleOn}));
}

// The switch-off is made even though the mains returned first; the 5 s start delay then counts
// from the accepted off at 10, giving the deadline 15.
TEST_F(PowerCycleTest, MainsBackBeforeTheOffStillCyclesTheOutputAndAFlapRestartsTheCount) {
  // The power race: the machines are halting while the mains returns.
  ASSERT_EQ(cycle_.RequestOff(kAddr, 10, true, 5), PowerCycle::Result::Done);
  SetUnit(kOnMains);
  At(4);
  EXPECT_EQ(Take(), "");
  At(10);
  EXPECT_EQ(Take(), "20002");
  Answer(R::Accepted);
  EXPECT_EQ(cycle_.PhaseOf(kAddr), Phase::OnDue);
  EXPECT_EQ(cycle_.NextDeadline(), 15 * kSecond);
  // The mains fails again before the start delay ran out: back to waiting, the count starts anew.
  SetUnit(kOnBattery);
  // Mains lost at 12 sends the phase back to Off; its return at 16 restarts the count, so the
  // switch-on waits for 21, not 15.
  At(12);
  EXPECT_EQ(cycle_.PhaseOf(kAddr), Phase::Off);
  At(15);
  EXPECT_EQ(Take(), "");
  SetUnit(kOnMains);
  At(16);
  At(20.5);
  EXPECT_EQ(Take(), "");
  At(21);
  EXPECT_EQ(Take(), "20001");
}

TEST_F(PowerCycleTest, StayOffAndTheCommandsThatSwitchOnByHand) {
  // A cycle without return has no start timer, and a zero delay queues the switch-off without a
  // Run.
  ASSERT_EQ(cycle_.RequestOff(kAddr, 0, false, 30), PowerCycle::Result::Done);
  EXPECT_EQ(cycle_.TimerStart(kAddr), -1);
  EXPECT_EQ(Take(), "20002");  // no delay: queued at once
  Answer(R::Accepted);
  SetUnit(kOnMains);
  At(100);
  EXPECT_EQ(Take(), "");
  EXPECT_TRUE(cycle_.OutputOff(kAddr));
  EXPECT_EQ(cycle_.Cancel(kAddr), PowerCycle::Result::NothingPending);
  // load.on.delay: on after its delay, without waiting for anything else.
  ASSERT_EQ(cycle_.RequestOn(kAddr, 5), PowerCycle::Result::Done);
  EXPECT_EQ(cycle_.TimerStart(kAddr), 5);
  At(105);
  EXPECT_EQ(Take(), "20001");
  Answer(R::Accepted);
  EXPECT_FALSE(cycle_.OutputOff(kAddr));
}

TEST_F(PowerCycleTest, CancelBeforeTheOffWritesNothingAndAfterTheOffKeepsTheOutputOff) {
  ASSERT_EQ(cycle_.RequestOff(kAddr, 20, true, 30), PowerCycle::Result::Done);
  At(10);
  EXPECT_EQ(cycle_.Cancel(kAddr), PowerCycle::Result::Done);
  At(40);
  EXPECT_EQ(Take(), "");
  EXPECT_EQ(cycle_.TimerShutdown(kAddr), -1);
  EXPECT_EQ(cycle_.NextDeadline(), PowerCycle::kNoDeadline);

  // Queued but not sent yet: taken back out of its slot.
  ASSERT_EQ(cycle_.RequestOff(kAddr, 0, true, 30), PowerCycle::Result::Done);
  EXPECT_EQ(cycle_.Cancel(kAddr), PowerCycle::Result::Done);
  EXPECT_EQ(Take(), "");

  // On the line: too late.
  ASSERT_EQ(cycle_.RequestOff(kAddr, 0, true, 30), PowerCycle::Result::Done);
  EXPECT_EQ(Take(), "20002");
  // Once the driver has reported the write Sent, it can no longer be withdrawn.
  EXPECT_EQ(cycle_.Cancel(kAddr), PowerCycle::Result::TooLate);
  Answer(R::Accepted);
  // While the switch-on counts down: the output stays off.
  SetUnit(kOnMains);
  At(50);
  EXPECT_EQ(cycle_.PhaseOf(kAddr), Phase::OnDue);
  EXPECT_EQ(cycle_.Cancel(kAddr), PowerCycle::Result::Done);
  At(200);
  EXPECT_EQ(Take(), "");
  EXPECT_TRUE(cycle_.OutputOff(kAddr));
  EXPECT_EQ(cycle_.TimerStart(kAddr), -1);
  // Each RequestOff logs Return first, and each successful Cancel logs Cancelled, whatever phase
  // it ends.
  EXPECT_EQ(Codes(), (std::vector<int>{kEventCycleReturn, kEventCycleCancelled, kEventCycleReturn,
                                       kEventCycleCancelled, kEventCycleReturn, kEventCycleOff,
                                       kEventCycleOnDue, kEventCycleCancelled}));
}

TEST_F(PowerCycleTest, ALostUnitHoldsTheCycleUntilItAnswersAgain) {
  ASSERT_EQ(cycle_.RequestOff(kAddr, 10, true, 5), PowerCycle::Result::Done);
  SetUnit(kLost);
  At(10);
  EXPECT_EQ(Take(), "");
  // A lost unit sets no deadline; the Run after its next answer sends the off, here at 300.
  EXPECT_EQ(cycle_.NextDeadline(), PowerCycle::kNoDeadline);  // its next answer brings it on
  SetUnit(kOnBattery);
  At(300);
  EXPECT_EQ(Take(), "20002");
  Answer(R::Accepted);
  // Lost again while off: the mains it cannot see does not count.
  SetUnit(kLost);
  // SetUnit(kLost) clears InputSupply; setting it to mains here shows that a lost unit's mains
  // report is ignored.
  ctx_.model.UpsTable[kAddr].InputSupply = 1;
  At(400);
  EXPECT_EQ(cycle_.PhaseOf(kAddr), Phase::Off);
  SetUnit(kOnMains);
  At(500);
  At(505);
  EXPECT_EQ(Take(), "20001");
}

TEST_F(PowerCycleTest, AnUnansweredSwitchOnIsSentAgainAndToldOnceARefusedOffEndsTheCycle) {
  ASSERT_EQ(cycle_.RequestOff(kAddr, 0, true, 0), PowerCycle::Result::Done);
  EXPECT_EQ(Take(), "20002");
  SetUnit(kOnMains);
  Answer(R::Accepted);
  EXPECT_EQ(Take(), "20001");
  Answer(R::NoAnswer);
  EXPECT_EQ(Take(), "");
  // now_ is 0, so the resend deadline equals the resend interval, which the At(2) and At(4) steps
  // show to be at most two seconds.
  EXPECT_EQ(cycle_.NextDeadline(), PowerCycle::kResendNs);
  At(2);
  EXPECT_EQ(Take(), "20001");
  Answer(R::NoAnswer);
  At(4);
  EXPECT_EQ(Take(), "20001");
  Answer(R::Accepted);
  EXPECT_EQ(cycle_.PhaseOf(kAddr), Phase::Idle);
  // Two unanswered switch-ons give a single NoAnswer event.
  EXPECT_EQ(Codes(), (std::vector<int>{kEventCycleReturn, kEventCycleOff, kEventCycleOnDue,
                                       kEventCycleNoAnswer, kEventCycleOn}));

  events_.clear();
  ASSERT_EQ(cycle_.RequestOff(kAddr, 0, true, 0), PowerCycle::Result::Done);
  EXPECT_EQ(Take(), "20002");
  // A refused switch-off ends the cycle at once and leaves the output on.
  Answer(R::Refused);
  EXPECT_EQ(cycle_.PhaseOf(kAddr), Phase::Idle);
  EXPECT_FALSE(cycle_.OutputOff(kAddr));
  EXPECT_EQ(Codes(), (std::vector<int>{kEventCycleReturn, kEventCycleRefused}));
}

TEST_F(PowerCycleTest, ABusySlotIsWaitedForAndOtherRequestsAreRefused) {
  // The self test takes the slot first; the cycle's switch-off waits behind it and is tried again
  // after kSlotBusyNs, which the 0.2 s step shows to be no longer than that.
  ASSERT_EQ(RequestSelfTest(ctx_.cmd, 2, kAddr, 10), CmdResult::Queued);
  ASSERT_EQ(cycle_.RequestOff(kAddr, 0, false, 0), PowerCycle::Result::Done);
  EXPECT_EQ(Take(), "20003");
  EXPECT_EQ(cycle_.NextDeadline(), PowerCycle::kSlotBusyNs);
  At(0.2);
  EXPECT_EQ(Take(), "20002");

  // Address 0 has no unit, and both 70000 and a negative delay are out of range.
  EXPECT_EQ(cycle_.RequestOff(0, 0, false, 0), PowerCycle::Result::NoUnit);
  EXPECT_EQ(cycle_.RequestOff(kAddr, 70000, false, 0), PowerCycle::Result::BadDelay);
  EXPECT_EQ(cycle_.RequestOn(kAddr, -1), PowerCycle::Result::BadDelay);
  ctx_.settings.PortInfo.Protocol = 1;
  EXPECT_EQ(cycle_.RequestOff(kAddr, 0, false, 0), PowerCycle::Result::NotModbus);
}

// Stopped during a cycle: the event log tells the start-up what was pending.
TEST_F(PowerCycleTest, RestoreResumesASwitchedOffReturnCycleAndDropsASwitchOffNotMade) {
  struct Case {
    const char* name;
    std::vector<int> log;
    std::vector<int> told;
    Phase phase;
  };
  const Case cases[] = {
      {"off, waiting for the mains",
       {kEventCycleReturn, kEventCycleOff},
       {kEventCycleResumed},
       Phase::Off},
      {"counting to the switch-on",
       {kEventCycleReturn, kEventCycleOff, kEventCycleOnDue, kEventCycleNoAnswer},
       {kEventCycleResumed},
       Phase::Off},
      {"resumed before and stopped again", {kEventCycleResumed}, {kEventCycleResumed}, Phase::Off},
      {"switch-off not made", {kEventCycleReturn}, {kEventCycleDropped}, Phase::Idle},
      {"done",
       {kEventCycleReturn, kEventCycleOff, kEventCycleOnDue, kEventCycleOn},
       {},
       Phase::Idle},
      {"stays off", {kEventCycleStayOff, kEventCycleOff}, {}, Phase::Idle},
      {"cancelled after the off",
       {kEventCycleReturn, kEventCycleOff, kEventCycleCancelled},
       {},
       Phase::Idle},
      {"off refused", {kEventCycleReturn, kEventCycleRefused}, {}, Phase::Idle},
      {"dropped before", {kEventCycleReturn, kEventCycleDropped}, {}, Phase::Idle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context ctx;
    ctx.settings.PortInfo.Protocol = 2;
    // A resumed cycle takes its start count from the unit's configured DelayStart, 7 here, not
    // from the log.
    ctx.settings.Units[kAddr].DelayStart = 7;
    // A fresh context and cycle for each case keep one case's restored phase out of the next.
    PowerCycle cycle(ctx, [this] { return now_; });
    std::vector<int> told;
    std::vector<std::pair<int, int>> records;
    for (int code : c.log) records.emplace_back(kAddr, code);
    // Another unit's Return must not change kAddr's result, and OnEvent keeps only kAddr's events.
    records.emplace_back(kAddr + 1, kEventCycleReturn);  // another unit's
    cycle.OnEvent = [&](int addr, int code) {
      if (addr == kAddr) told.push_back(code);
    };
    // A return cycle whose off was made and not ended by On, Cancelled or Refused resumes as Off;
    // a Return without an Off is dropped; a stay-off cycle, once off, has nothing to resume.
    cycle.Restore(records);
    EXPECT_EQ(told, c.told);
    EXPECT_EQ(cycle.PhaseOf(kAddr), c.phase);
    if (c.phase == Phase::Off) {
      EXPECT_EQ(cycle.TimerStart(kAddr), 7);
    }
  }
}

}  // namespace
}  // namespace tessel
