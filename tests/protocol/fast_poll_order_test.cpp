// The request order of fast polling, through the real drivers.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "model/cmd_request.h"
#include "model/comm_state.h"
#include "model/param_items.h"
#include "protocol/ascii_answer.h"
#include "protocol/epower_driver.h"
#include "protocol/func_unit.h"
#include "protocol/modbus_driver.h"
#include "protocol/ydt_v31_driver.h"

namespace tessel {
namespace {

using testing::FrameAnswer;
using testing::InfoText;

struct FastContext {
  explicit FastContext(std::initializer_list<int> addrs, int protocol = 2) {
    InitUpsTable(ctx.model.UpsTable);
    ctx.settings.PortInfo.FastPoll = true;
    ctx.settings.PortInfo.Protocol = static_cast<uint8_t>(protocol);
    for (int a : addrs) {
      TEquipRec rec;
      rec.Addr = static_cast<uint8_t>(a);
      AppendDevice(ctx.model.EquipList, rec);
      ctx.model.UpsTable[a].CommState = kCommOk;
    }
  }
  Context ctx;
};

// "addr/register" of the next Modbus request, as the scheduler takes it.
std::string NextModbus(Context& ctx, TMModbus& drv) {
  drv.BuildRequest();
  ctx.model.EquipList.CurAddr = static_cast<uint8_t>(drv.TargetAddr & 0xFF);
  return std::to_string(drv.Request().SlaveAddr) + "/" + std::to_string(drv.Request().Reg);
}

// "addr/kind" of the next ASCII request. answered: the request then counts as answered, as an
// accepted answer that carries nothing new leaves it.
std::string NextAscii(Context& ctx, TAsciiDriver& drv, bool answered = false) {
  drv.BuildRequest();
  ctx.model.EquipList.CurAddr = static_cast<uint8_t>(drv.TargetAddr & 0xFF);
  std::string r = std::to_string(drv.TargetAddr) + "/" + std::to_string(drv.CurCmd);
  if (answered) drv.CurCmd = 0;
  return r;
}

TEST(FastPollOrder, StateOfEveryUnitEveryRoundWithSlowRequestsBetween) {
  struct Case {
    const char* name;
    int protocol;
    const char* model;
    int onBattery;  // ASCII: the unit on battery, the others online; 0 none
    std::vector<std::string> expected;
  } cases[] = {
      {"Modbus: 30081 for each unit, one slower read after every four",
       2,
       "",
       0,
       {"1/30081", "2/30081", "3/30081", "1/30081", "1/30001", "2/30081", "3/30081",
        "1/30081", "2/30081", "1/30021", "3/30081", "1/30081", "2/30081", "3/30081",
        "1/40001", "1/30081", "2/30081", "3/30081", "1/30081", "2/30001"}},
      {"Modbus with the operation-mode register: a fourth slower read",
       3,
       kOptModeModel,
       0,
       {"1/30081", "2/30081", "3/30081", "1/30081", "1/30001", "2/30081", "3/30081",
        "1/30081", "2/30081", "1/30021", "3/30081", "1/30081", "2/30081", "3/30081",
        "1/40001", "1/30081", "2/30081", "3/30081", "1/30081", "1/40029"}},
      {"ASCII, units online: status (kind 2) of each unit, alarms (kind 3) of one unit after "
       "every three, kinds 1, 4, 5 after every twelve; with three units never two of these "
       "between two status requests to one unit, so the alarms wait a round after a slower read",
       0,
       "",
       0,
       {"1/2", "2/2", "3/2", "1/3", "1/2", "2/2", "3/2", "2/3", "1/2", "2/2",
        "3/2", "3/3", "1/2", "2/2", "3/2", "1/1", "1/2", "2/2", "3/2", "1/3"}},
      {"ASCII, unit 2 on battery: its alarms right after its status in every round; the others' "
       "after every three of their own status requests, in turn; its battery answer (kind 5) "
       "after every fourth of its status requests, unless a slower read's place brought it "
       "sooner",
       0,
       "",
       2,
       {"1/2", "2/2", "2/3", "3/2", "1/2", "1/3", "2/2", "2/3", "3/2", "1/2",
        "2/2", "2/3", "3/2", "3/3", "1/2", "2/2", "2/3", "2/5", "3/2", "1/1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FastContext f({1, 2, 3}, c.protocol);
    f.ctx.model.ModelCode = c.model;
    for (int a : {1, 2, 3}) {
      TUpsInfo& u = f.ctx.model.UpsTable[a];
      const bool battery = a == c.onBattery;
      u.InputSupply = battery ? 2 : 1;
      u.RunState = battery ? kRunBattery : kRunOnline;
    }
    TMModbus modbus(f.ctx);
    TYdtV31Protocol ascii(f.ctx);
    std::vector<std::string> got;
    for (size_t i = 0; i < c.expected.size(); ++i)
      got.push_back(c.protocol == 0 ? NextAscii(f.ctx, ascii, true) : NextModbus(f.ctx, modbus));
    EXPECT_EQ(got, c.expected);
  }
}

// Whether a unit's alarms and battery read may wait for their turn: only while it is on mains with
// its output on.
TEST(FastPollOrder, ProtectionReadsWaitOnlyForAUnitOnMainsWithItsOutputOn) {
  struct Case {
    int32_t runState;
    uint8_t inputSupply;
    bool atOnce;
  } cases[] = {
      {kRunOnline, 1, false},      {kRunEco, 1, false},      {kRunBypass, 1, false},
      {kRunMaintBypass, 1, false}, {kRunOnline, 2, true},    {kRunBypass, 2, true},
      {kRunOnline, 0, true},       {kRunBattery, 2, true},   {kRunSelfTest, 2, true},
      {kRunStandby, 1, true},      {kRunNoOutput, 1, true},  {kRunEpo, 1, true},
      {kRunFault, 1, true},        {kRunSoftStart, 1, true}, {kRunUnknown, 0, true},
  };
  for (const auto& c : cases) {
    TUpsInfo u;
    u.RunState = c.runState;
    u.InputSupply = c.inputSupply;
    EXPECT_EQ(NeedsProtectionReads(u), c.atOnce) << c.runState << " " << int{c.inputSupply};
  }
}

// The site's low-battery limits compare the battery answer: a unit on battery has it read within a
// few of its own state requests, under every protocol, on a long and a short bus and with every
// unit on battery at once; the units on mains still get all their slower reads.
TEST(FastPollOrder, AUnitOnBatteryHasItsBatteryReadWithinAFewRounds) {
  struct Case {
    int protocol;
    int units;
    bool allOnBattery;  // otherwise unit 2 alone
    int maxRounds;      // state requests to an on-battery unit between two of its battery reads
  } cases[] = {
      {0, 16, false, 2}, {1, 16, false, 3}, {2, 16, false, 1}, {0, 3, false, 4}, {1, 3, false, 4},
      {2, 3, false, 3},  {0, 16, true, 4},  {1, 16, true, 4},  {2, 16, true, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("protocol " + std::to_string(c.protocol) + ", " + std::to_string(c.units) +
                 " units" + (c.allOnBattery ? ", all on battery" : ""));
    std::vector<int> addrs;
    for (int a = 1; a <= c.units; ++a) addrs.push_back(a);
    FastContext f({}, c.protocol);
    for (int a : addrs) {
      TEquipRec rec;
      rec.Addr = static_cast<uint8_t>(a);
      AppendDevice(f.ctx.model.EquipList, rec);
      TUpsInfo& u = f.ctx.model.UpsTable[a];
      u.CommState = kCommOk;
      const bool battery = c.allOnBattery || a == 2;
      u.InputSupply = battery ? 2 : 1;
      u.RunState = battery ? kRunBattery : kRunOnline;
    }
    TMModbus modbus(f.ctx);
    TYdtV31Protocol v31(f.ctx);
    TEpowerProtocol epower(f.ctx);
    TAsciiDriver& ascii = c.protocol == 0 ? static_cast<TAsciiDriver&>(v31) : epower;
    const std::string state = c.protocol == 2 ? "30081" : "2";
    const std::string battery = c.protocol == 2 ? "30021" : "5";
    const std::set<std::string> slowKinds = c.protocol == 2
                                                ? std::set<std::string>{"30001", "30021", "40001"}
                                                : std::set<std::string>{"1", "4", "5"};
    std::map<int, int> statesSinceBattery;
    std::map<int, std::set<std::string>> slowSeen;
    int worst = 0;
    for (int i = 0; i < 6000; ++i) {
      const std::string r =
          c.protocol == 2 ? NextModbus(f.ctx, modbus) : NextAscii(f.ctx, ascii, true);
      const int addr = std::stoi(r.substr(0, r.find('/')));
      const std::string kind = r.substr(r.find('/') + 1);
      if (f.ctx.model.UpsTable[addr].InputSupply == 1) {
        if (slowKinds.count(kind)) slowSeen[addr].insert(kind);
        continue;
      }
      if (kind == state) worst = std::max(worst, ++statesSinceBattery[addr]);
      if (kind == battery) statesSinceBattery[addr] = 0;
    }
    EXPECT_LE(worst, c.maxRounds);
    EXPECT_GT(worst, 0);
    if (!c.allOnBattery) {
      for (int a : addrs) {
        if (a != 2) {
          EXPECT_EQ(slowSeen[a], slowKinds) << "unit " << a;
        }
      }
    }
  }
}

// A unit on battery has its alarms read in every round. Under protocol 0 that lengthens the round
// by this one read; under protocol 1, whose alarm answer is long, it stands in for one of the
// others' alarm reads in turn, so the round stays as long as with every unit on mains and the
// units on mains wait longer for their alarms, but not without end.
TEST(FastPollOrder, AlarmsOfAUnitOnBatteryLengthenTheRoundOnlyUnderProtocol0) {
  struct Case {
    int protocol;
    double extraPerRound;  // requests a round grows by, on average, with unit 2 on battery
    int mostAlarmRounds;   // rounds a unit on mains waits for its alarms, unit 2 on battery
  } cases[] = {
      // Its alarm read, less the third of one in turn it no longer takes.
      {0, 2.0 / 3, 3},
      {1, 0.0, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("protocol " + std::to_string(c.protocol));
    std::map<bool, int> longestRound, mostRounds;
    std::map<bool, double> meanRound;
    for (bool battery : {false, true}) {
      FastContext f({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, c.protocol);
      for (int a = 1; a <= 16; ++a) {
        TUpsInfo& u = f.ctx.model.UpsTable[a];
        const bool off = battery && a == 2;
        u.InputSupply = off ? 2 : 1;
        u.RunState = off ? kRunBattery : kRunOnline;
      }
      TYdtV31Protocol v31(f.ctx);
      TEpowerProtocol epower(f.ctx);
      TAsciiDriver& drv = c.protocol == 0 ? static_cast<TAsciiDriver&>(v31) : epower;
      std::map<int, int> lastStatus, roundsSinceAlarms;
      constexpr int kRequests = 9600;
      int statusReads = 0;
      for (int i = 0; i < kRequests; ++i) {
        const std::string r = NextAscii(f.ctx, drv, true);
        const int addr = std::stoi(r.substr(0, r.find('/')));
        const std::string kind = r.substr(r.find('/') + 1);
        if (kind == "2") {
          ++statusReads;
          if (lastStatus.count(addr))
            longestRound[battery] = std::max(longestRound[battery], i - lastStatus[addr]);
          lastStatus[addr] = i;
          if (addr != 2)
            mostRounds[battery] = std::max(mostRounds[battery], ++roundsSinceAlarms[addr]);
        } else if (kind == "3") {
          roundsSinceAlarms[addr] = 0;
        }
      }
      meanRound[battery] = kRequests * 16.0 / statusReads;
    }
    EXPECT_NEAR(meanRound[true] - meanRound[false], c.extraPerRound, 0.1);
    if (c.extraPerRound == 0) {
      EXPECT_LE(longestRound[true], longestRound[false]);
    }
    EXPECT_EQ(mostRounds[true], c.mostAlarmRounds);
  }
}

// The units answer through the real drivers: when a unit's mains fails together with its battery
// running low, the status answer that shows the unit on battery is followed at once by its alarm
// answer, so "on battery" and "battery low" are known in the same round; back on mains, its alarms
// wait for their turn again and the low battery clears within a few rounds.
TEST(FastPollOrder, OnBatteryTheLowBatteryAlarmComesInTheSameRound) {
  for (int protocol : {0, 1}) {
    SCOPED_TRACE("protocol " + std::to_string(protocol));
    FastContext f({1, 2, 3}, protocol);
    for (int a : {1, 2, 3}) f.ctx.model.UpsTable[a].OkCnt = TEpowerProtocol::kMinOkCnt;
    TYdtV31Protocol v31(f.ctx);
    TEpowerProtocol epower(f.ctx);
    TAsciiDriver& drv = protocol == 0 ? static_cast<TAsciiDriver&>(v31) : epower;
    const int lowBatteryCode = protocol == 0 ? 21 : 206;

    bool battery2 = false;  // unit 2: on battery with its battery low
    auto answer = [&](int addr, int kind) {
      const bool bad = addr == 2 && battery2;
      const std::string head =
          (protocol == 0 ? "~31" : "~11") + WordToHex4(addr).substr(2) + "2A00";
      std::string info;
      if (protocol == 0 && kind == 2)
        info = InfoText(40).Put(21, bad ? "C800" : "CC00").Put(25, "4700").text;
      else if (protocol == 0 && kind == 3)
        info = InfoText(56).Put(37, bad ? "0400" : "0000").text;
      else if (kind == 2)
        info = InfoText(42).Put(15, "01").Put(19, "E1").Put(25, bad ? "E1" : "E0").text;
      else if (kind == 3)
        info = InfoText(148).Put(25, bad ? "01" : "00").Put(127, "E0").text;
      else
        return;  // the slower kinds go unanswered here
      const std::string frame = FrameAnswer(head, info);
      ASSERT_TRUE(drv.ParseAnswer(reinterpret_cast<const uint8_t*>(frame.data()),
                                  static_cast<int>(frame.size())));
    };
    auto hasLowBattery = [&] {
      const TUpsInfo& u = f.ctx.model.UpsTable[2];
      for (int i = 0; i < u.AlarmCount; ++i)
        if (u.AlarmCodes[static_cast<size_t>(i)] == lowBatteryCode) return true;
      return false;
    };
    std::vector<std::string> sent;
    auto step = [&] {
      sent.push_back(NextAscii(f.ctx, drv));
      answer(drv.TargetAddr, drv.CurCmd);
    };

    for (int i = 0; i < 40; ++i) step();
    EXPECT_EQ(f.ctx.model.UpsTable[2].RunState, kRunOnline);

    battery2 = true;
    do step();
    while (sent.back() != "2/2");
    step();
    EXPECT_EQ(sent.back(), "2/3");
    EXPECT_EQ(f.ctx.model.UpsTable[2].RunState, kRunBattery);
    EXPECT_TRUE(hasLowBattery());
    for (int i = 0; i < 60; ++i) {
      step();
      if (sent[sent.size() - 2] == "2/2") {
        EXPECT_EQ(sent.back(), "2/3");
      }
    }

    battery2 = false;
    do step();
    while (sent.back() != "2/2");
    step();
    EXPECT_NE(sent.back(), "2/3");
    EXPECT_EQ(f.ctx.model.UpsTable[2].RunState, kRunOnline);
    int statusReads = 0;
    while (hasLowBattery() && statusReads < 10) {
      step();
      if (sent.back() == "2/2") ++statusReads;
    }
    EXPECT_FALSE(hasLowBattery()) << "alarms of unit 2 not read in " << statusReads << " rounds";
  }
}

// On a long bus with a lost unit: every answering unit's state is re-read within one round of
// the list plus its share of alarm and slow reads, each of them gets its alarms within a few
// rounds and every slower read in turn, and the lost unit is only probed with the state request.
TEST(FastPollOrder, NoUnitStarvesAndALostUnitIsOnlyProbed) {
  for (int protocol : {0, 1, 2}) {
    SCOPED_TRACE("protocol " + std::to_string(protocol));
    FastContext f({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, protocol);
    for (int a = 1; a <= 16; ++a) {
      f.ctx.model.UpsTable[a].InputSupply = 1;
      f.ctx.model.UpsTable[a].RunState = kRunOnline;
    }
    f.ctx.model.UpsTable[7].CommState = kCommLost;
    TMModbus modbus(f.ctx);
    TYdtV31Protocol v31(f.ctx);
    TEpowerProtocol epower(f.ctx);
    TAsciiDriver& ascii = protocol == 0 ? static_cast<TAsciiDriver&>(v31) : epower;
    const std::string stateKind = protocol == 2 ? "30081" : "2";
    const std::set<std::string> slowKinds = protocol == 2
                                                ? std::set<std::string>{"30001", "30021", "40001"}
                                                : std::set<std::string>{"1", "4", "5"};
    // A round: one state request per unit and the slow reads between them (at most one per
    // four), under ASCII also alarm reads (at most one per three).
    const int maxGap = 16 + 16 / kStatePerSlow + (protocol == 2 ? 0 : 6);

    std::map<int, int> lastState, statusSinceAlarms;
    std::map<int, std::set<std::string>> slowSeen;
    int mostRoundsWithoutAlarms = 0;
    for (int i = 0; i < 2000; ++i) {
      const std::string r = protocol == 2 ? NextModbus(f.ctx, modbus) : NextAscii(f.ctx, ascii);
      const int addr = std::stoi(r.substr(0, r.find('/')));
      const std::string kind = r.substr(r.find('/') + 1);
      if (slowKinds.count(kind)) {
        EXPECT_NE(addr, 7) << "slow request to the lost unit at " << i;
        slowSeen[addr].insert(kind);
      } else if (kind == stateKind) {
        if (lastState.count(addr)) {
          EXPECT_LE(i - lastState[addr], maxGap) << r << " at " << i;
        }
        lastState[addr] = i;
        if (addr != 7)
          mostRoundsWithoutAlarms = std::max(mostRoundsWithoutAlarms, ++statusSinceAlarms[addr]);
      } else {
        ASSERT_EQ(kind, "3") << r;
        EXPECT_NE(addr, 7) << r;  // the alarm request of ASCII: not for the lost unit
        statusSinceAlarms[addr] = 0;
      }
    }
    EXPECT_EQ(lastState.size(), 16u);
    for (int a = 1; a <= 16; ++a) {
      if (a != 7) {
        EXPECT_EQ(slowSeen[a], slowKinds) << "unit " << a;
      }
    }
    if (protocol != 2) {
      EXPECT_LE(mostRoundsWithoutAlarms, 8);
    }
  }
}

// A unit on battery that falls silent is asked only its status until it answers again: no alarm
// request waits for the timeout of an answer that did not come, as no second state request does
// under Modbus; once it answers, its alarms follow its status again.
TEST(FastPollOrder, ASilentUnitOnBatteryGetsNoAlarmRequest) {
  for (int protocol : {0, 1}) {
    SCOPED_TRACE("protocol " + std::to_string(protocol));
    FastContext f({1, 2, 3}, protocol);
    for (int a : {1, 2, 3}) {
      f.ctx.model.UpsTable[a].InputSupply = a == 2 ? 2 : 1;
      f.ctx.model.UpsTable[a].RunState = a == 2 ? kRunBattery : kRunOnline;
    }
    TYdtV31Protocol v31(f.ctx);
    TEpowerProtocol epower(f.ctx);
    TAsciiDriver& drv = protocol == 0 ? static_cast<TAsciiDriver&>(v31) : epower;
    std::vector<std::string> sent;
    for (int i = 0; i < 40; ++i) {
      sent.push_back(NextAscii(f.ctx, drv));
      if (drv.TargetAddr != 2) drv.CurCmd = 0;  // units 1 and 3 answer
    }
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "2/3"), 0);
    EXPECT_GE(std::count(sent.begin(), sent.end(), "2/2"), 8);

    std::string last;
    do last = NextAscii(f.ctx, drv, true);
    while (last != "2/2");
    EXPECT_EQ(NextAscii(f.ctx, drv, true), "2/3");
  }
}

TEST(FastPollOrder, CommandRequestGoesFirstAndTheRoundCarriesOn) {
  FastContext f({1, 2, 3});
  TMModbus drv(f.ctx);
  EXPECT_EQ(NextModbus(f.ctx, drv), "1/30081");
  ASSERT_EQ(RequestSwitchOn(f.ctx.cmd, 2, 3), CmdResult::Queued);
  EXPECT_EQ(NextModbus(f.ctx, drv), "3/20001");
  EXPECT_EQ(drv.Request().Func, 6);
  EXPECT_EQ(NextModbus(f.ctx, drv), "2/30081");
  EXPECT_EQ(NextModbus(f.ctx, drv), "3/30081");
}

}  // namespace
}  // namespace tessel
