// The units as the UPS MIB shows them: values in the MIB's units, the output source and alarm
// mappings, the alarm table's ids and the traps its changes raise, a silent unit showing nothing
// stale, and the read requests walking the view.
#include "snmp/ups_mib.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "snmp/mib_walk.h"

namespace tessel {
namespace {

class UpsMibTest : public ::testing::Test {
 protected:
  UpsMibTest() : mib_(ctx_, nullptr) {
    InitUpsTable(ctx_.model.UpsTable);
    ctx_.settings.PortInfo.Protocol = 2;
    TEquipRec rec;
    rec.Addr = 5;
    rec.Name = MakeNameField("Server room");
    AppendDevice(ctx_.model.EquipList, rec);
    TUpsInfo& u = Unit();
    u.CommState = kCommOk;
    u.RunState = kRunOnline;
    u.InputSupply = 1;
    u.BattCapa = 87;
    u.BattLivingTime = 42;
    u.DCInputV = 271.26;
    u.BattCurr1 = -1.24;
    u.InputV_A = 229.5;
    u.OutputV_A = 230.4;
    u.OutputFreq = 49.96;
    u.LoadPer_A = 41.6;
    u.Params.VoltLevel = 220;
    u.Params.FreqLevel = 50;
    ctx_.settings.Units[5].RuntimeLow = 301;
    mib_.SetConfiguredModel("ZEV305LB");
  }
  TUpsInfo& Unit() { return ctx_.model.UpsTable[5]; }
  std::map<std::string, VarBind> Values(uint32_t now = 0) {
    std::map<std::string, VarBind> out;
    for (const VarBind& v : mib_.View(5, now).Vars) out[OidText(v.Name)] = v;
    return out;
  }
  int64_t Num(const std::string& below, uint32_t now = 0) {
    auto values = Values(now);
    const auto it = values.find("1.3.6.1.2.1.33.1." + below);
    EXPECT_NE(it, values.end()) << below;
    return it == values.end() ? -999 : it->second.Number;
  }
  bool Has(const std::string& below) { return Values().count("1.3.6.1.2.1.33.1." + below) > 0; }
  std::vector<std::string> TrapNames(const std::vector<std::vector<VarBind>>& traps) {
    std::vector<std::string> out;
    for (const auto& t : traps) out.push_back(OidText(t.at(0).Value));
    return out;
  }

  Context ctx_;
  UpsMib mib_;
};

TEST_F(UpsMibTest, ValuesAreInTheMibsUnits) {
  mib_.Update(5, 0);
  struct Case {
    const char* oid;
    int64_t value;
    const char* what;
  };
  const Case cases[] = {
      {"2.1.0", 2, "battery normal"},
      {"2.2.0", 0, "seconds on battery"},
      {"2.3.0", 42, "minutes remaining"},
      {"2.4.0", 87, "charge %"},
      {"2.5.0", 2713, "battery 0.1 V DC"},
      {"2.6.0", -12, "battery 0.1 A"},
      {"3.2.0", 1, "input lines"},
      {"3.3.1.3.1", 230, "input V RMS"},
      {"4.1.0", 3, "output source normal"},
      {"4.2.0", 500, "output 0.1 Hz"},
      {"4.3.0", 1, "output lines"},
      {"4.4.1.2.1", 230, "output V RMS"},
      {"4.4.1.5.1", 42, "load %"},
      {"6.1.0", 0, "no alarms"},
      {"7.3.0", 6, "no test initiated"},
      {"9.1.0", 220, "nominal input V"},
      {"9.2.0", 500, "nominal input 0.1 Hz"},
      {"9.7.0", 6, "low battery minutes, rounded up"},
  };
  for (const Case& c : cases) EXPECT_EQ(Num(c.oid), c.value) << c.what;
  const auto values = Values();
  EXPECT_EQ(values.at("1.3.6.1.2.1.33.1.1.5.0").Text, "Server room");
  EXPECT_EQ(values.at("1.3.6.1.2.1.33.1.1.2.0").Text, "ZEV305LB");
  EXPECT_EQ(values.at("1.3.6.1.2.1.33.1.3.1.0").Type, SnmpType::Counter32);
  EXPECT_EQ(values.at("1.3.6.1.2.1.33.1.6.1.0").Type, SnmpType::Gauge32);
  // What the units never report is not served at all.
  EXPECT_FALSE(Has("2.7.0"));      // temperature
  EXPECT_FALSE(Has("3.3.1.2.1"));  // input frequency
  EXPECT_FALSE(Has("8.1.0"));      // no power cycle here
}

TEST_F(UpsMibTest, ThreePhaseUnitsHaveThreeLinesAndNoCharge) {
  ctx_.settings.PortInfo.Protocol = 1;
  Unit().InputV_B = 231;
  Unit().OutputV_C = 219.6;
  Unit().LoadPer_B = 77;
  mib_.Update(5, 0);
  EXPECT_EQ(Num("3.2.0"), 3);
  EXPECT_EQ(Num("3.3.1.3.2"), 231);
  EXPECT_EQ(Num("4.4.1.2.3"), 220);
  EXPECT_EQ(Num("4.4.1.5.2"), 77);
  EXPECT_FALSE(Has("2.4.0"));
  EXPECT_FALSE(Has("9.1.0"));  // nominal values come with the Modbus choices only
}

TEST_F(UpsMibTest, OutputSourceFollowsTheRunState) {
  struct Case {
    int32_t run;
    uint8_t input;
    int source;
  };
  const Case cases[] = {
      {kRunOnline, 1, 3}, {kRunEco, 1, 3},         {kRunSelfTest, 2, 3}, {kRunBattery, 2, 5},
      {kRunBypass, 1, 4}, {kRunMaintBypass, 1, 4}, {kRunStandby, 1, 2},  {kRunNoOutput, 0, 2},
      {kRunEpo, 1, 2},    {kRunFault, 2, 5},       {kRunFault, 1, 1},    {kRunSoftStart, 1, 1},
  };
  for (const Case& c : cases) {
    Unit().RunState = c.run;
    Unit().InputSupply = c.input;
    EXPECT_EQ(UpsOutputSource(Unit()), c.source) << c.run << "/" << int(c.input);
  }
}

TEST_F(UpsMibTest, EveryAlarmCodeMapsToOneWellKnownAlarm) {
  const std::pair<int, UpsAlarm> cases[] = {
      {21, kAlarmLowBattery},     {209, kAlarmLowBattery},     {18, kAlarmBatteryBad},
      {51, kAlarmOutputOverload}, {120, kAlarmOutputOverload}, {9, kAlarmFanFailure},
      {45, kAlarmFuseFailure},    {19, kAlarmChargerFailed},   {25, kAlarmInputBad},
      {43, kAlarmBypassBad},      {65, kAlarmTempBad},         {123, kAlarmOutputBad},
      {0, kAlarmGeneralFault},    {999, kAlarmGeneralFault},   {-1, kAlarmGeneralFault},
  };
  for (const auto& [code, alarm] : cases) EXPECT_EQ(UpsAlarmOfCode(code), alarm) << code;
}

TEST_F(UpsMibTest, AlarmTableKeepsIdsAndTrapsTellTheChanges) {
  EXPECT_TRUE(mib_.Update(5, 100).empty());
  // Mains fails: OnBattery is in the table, with its own trap rather than an entry trap.
  Unit().RunState = kRunBattery;
  Unit().InputSupply = 2;
  auto traps = mib_.Update(5, 200);
  ASSERT_EQ(TrapNames(traps), std::vector<std::string>{"1.3.6.1.2.1.33.2.1"});
  EXPECT_TRUE(mib_.Update(5, 200).empty());  // a second answer within the same tick
  EXPECT_EQ(OidText(traps[0][1].Name), "1.3.6.1.2.1.33.1.2.3.0");  // minutes remaining
  EXPECT_EQ(traps[0].back().Text, "Server room");                  // whose trap it is
  EXPECT_EQ(Num("3.1.0", 200), 1);                                 // one input line bad
  EXPECT_EQ(Num("4.1.0", 200), 5);
  EXPECT_EQ(OidText(Values(200).at("1.3.6.1.2.1.33.1.6.2.1.2.1").Value), "1.3.6.1.2.1.33.1.6.3.2");
  EXPECT_EQ(Num("6.2.1.3.1", 200), 200);
  EXPECT_EQ(Num("2.2.0", 1700), 15);  // seconds on battery

  // Two codes of one kind give one entry; its trap names id 2.
  Unit().AlarmCount = 2;
  Unit().AlarmCodes[0] = 23;
  Unit().AlarmCodes[1] = 21;
  traps = mib_.Update(5, 300);
  ASSERT_EQ(TrapNames(traps), std::vector<std::string>{"1.3.6.1.2.1.33.2.3"});
  EXPECT_EQ(traps[0][1].Number, 2);
  EXPECT_EQ(OidText(traps[0][2].Value), "1.3.6.1.2.1.33.1.6.3.3");
  EXPECT_EQ(Num("6.1.0", 300), 2);
  EXPECT_EQ(Num("2.1.0", 300), 3);  // battery low

  // A minute on battery: the on-battery trap again.
  EXPECT_EQ(TrapNames(mib_.Update(5, 6150)), std::vector<std::string>{});
  EXPECT_EQ(TrapNames(mib_.Update(5, 6200)), std::vector<std::string>{"1.3.6.1.2.1.33.2.1"});

  // Mains back: both entries go, each with its removal trap; the ids are not reused.
  Unit().RunState = kRunOnline;
  Unit().InputSupply = 1;
  Unit().AlarmCount = 0;
  traps = mib_.Update(5, 6300);
  EXPECT_EQ(TrapNames(traps),
            (std::vector<std::string>{"1.3.6.1.2.1.33.2.4", "1.3.6.1.2.1.33.2.4"}));
  EXPECT_EQ(Num("6.1.0", 6300), 0);
  Unit().AlarmCount = 1;
  Unit().AlarmCodes[0] = 9;
  mib_.Update(5, 6400);
  EXPECT_EQ(Num("6.2.1.1.3", 6400), 3);
}

TEST_F(UpsMibTest, SilentUnitShowsCommunicationsLostAndNoStaleValues) {
  mib_.Update(5, 0);
  Unit().CommState = kCommLost;
  const auto traps = mib_.Update(5, 100);
  EXPECT_EQ(TrapNames(traps), std::vector<std::string>{"1.3.6.1.2.1.33.2.3"});
  EXPECT_EQ(Num("2.1.0", 100), 1);  // battery status unknown
  EXPECT_EQ(OidText(Values(100).at("1.3.6.1.2.1.33.1.6.2.1.2.1").Value), "1.3.6.1.2.1.33.1.6.3.20");
  for (const char* gone : {"2.3.0", "2.4.0", "2.5.0", "3.3.1.3.1", "4.1.0", "4.4.1.2.1"})
    EXPECT_FALSE(Has(gone)) << gone;
  EXPECT_TRUE(Has("1.5.0"));
  // The same for every unit while the line is closed.
  Unit().CommState = kCommOk;
  mib_.SetLineOpen(false);
  EXPECT_FALSE(Has("4.1.0"));
}

TEST_F(UpsMibTest, SelfTestResultsAndTrap) {
  mib_.Update(5, 0);
  Unit().RunState = kRunSelfTest;
  EXPECT_TRUE(TrapNames(mib_.Update(5, 1000)).empty());
  EXPECT_EQ(Num("7.3.0", 1000), 5);  // in progress
  EXPECT_EQ(Num("6.1.0", 1000), 1);  // TestInProgress
  Unit().RunState = kRunOnline;
  const auto traps = mib_.Update(5, 2500);
  ASSERT_EQ(TrapNames(traps), std::vector<std::string>{"1.3.6.1.2.1.33.2.2"});
  EXPECT_EQ(Num("7.3.0", 2500), 1);     // done, passed
  EXPECT_EQ(Num("7.5.0", 2500), 1000);  // start time
  EXPECT_EQ(Num("7.6.0", 9999), 1500);  // elapsed, in hundredths
}

TEST(MibWalk, GetGetNextAndGetBulkOverAView) {
  MibView view;
  view.Vars = {VarBind::Int({1, 1, 0}, 1), VarBind::Int({1, 2, 1}, 2), VarBind::Int({1, 2, 2}, 3),
               VarBind::Int({1, 3, 0}, 4)};
  view.Objects = {{1, 1}, {1, 2}, {1, 3}};
  AgentxPdu get;
  get.Type = AgentxType::Get;
  get.Ranges = {{{1, 2, 2}, false, {}}, {{1, 2, 9}, false, {}}, {{1, 9}, false, {}}};
  auto out = AnswerRead(view, get);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].Number, 3);
  EXPECT_EQ(out[1].Type, SnmpType::NoSuchInstance);
  EXPECT_EQ(out[2].Type, SnmpType::NoSuchObject);

  AgentxPdu next;
  next.Type = AgentxType::GetNext;
  next.Ranges = {{{1, 2, 1}, false, {}},
                 {{1, 2, 1}, true, {}},
                 {{1}, false, {1, 2, 2}},
                 {{1, 3, 0}, false, {}},
                 {{1, 2, 1}, false, {1, 2, 2}}};
  out = AnswerRead(view, next);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0].Number, 3);
  EXPECT_EQ(out[1].Number, 2);
  EXPECT_EQ(out[2].Number, 1);
  EXPECT_EQ(out[3].Type, SnmpType::EndOfMibView);
  EXPECT_EQ(out[4].Type, SnmpType::EndOfMibView);  // the range ends before the next one

  AgentxPdu bulk;
  bulk.Type = AgentxType::GetBulk;
  bulk.NonRepeaters = 1;
  bulk.MaxRepetitions = 10;
  bulk.Ranges = {{{1, 1, 0}, false, {}}, {{1, 1}, false, {}}, {{1, 2, 2}, false, {}}};
  out = AnswerRead(view, bulk);
  // The non-repeater, then repetitions of both repeaters until both are past the end.
  std::vector<int64_t> numbers;
  for (const VarBind& v : out) numbers.push_back(v.Type == SnmpType::EndOfMibView ? -1 : v.Number);
  EXPECT_EQ(numbers, (std::vector<int64_t>{2, 1, 4, 2, -1, 3, -1, 4, -1, -1, -1}));
  // A bound on the answer's size cuts whole repetitions.
  EXPECT_EQ(AnswerRead(view, bulk, 4).size(), 3u);
}

}  // namespace
}  // namespace tessel
