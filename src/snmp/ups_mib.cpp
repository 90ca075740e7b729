/*
 * Builds one unit's view of the UPS MIB from the model's live values, the settings, the power
 * cycles and the control state, and raises that unit's traps. Update is called for a unit with the
 * current tick count. It keeps the per-unit state that View also reads: the alarm table with its
 * ids and times, the line-bad counter, the self-test record and the on-battery start. View
 * rebuilds the whole sorted view on each call, and Update builds one only when a trap needs
 * values. Live values of a stale unit are left out.
 */
#include "snmp/ups_mib.h"

#include <algorithm>
#include <cmath>

#include "model/param_items.h"

namespace tessel {

namespace {

// Protocol value 1 shows three input and output lines; any other protocol shows one.
constexpr uint8_t kThreePhaseProtocol = 1;
constexpr uint32_t kTicksPerSecond = 100;
// 6000 ticks, with the tick counting hundredths of a second.
constexpr uint32_t kOnBatteryRepeat = 60 * kTicksPerSecond;  // the trap is sent again each minute
// Every trap starts with a binding of this name whose value is the trap's own identifier.
const Oid kSnmpTrapOid = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};

bool IsModbus(uint8_t protocol) {
  return protocol == 2 || protocol == 3;
}

// upsObjects (upsMIB.1) below.
Oid Obj(std::initializer_list<uint32_t> below) {
  Oid o = UpsMibOid({1});
  o.insert(o.end(), below);
  return o;
}

// Takes the Oid by value, so the caller's object stays without the index.
Oid Instance(Oid object, uint32_t index) {
  object.push_back(index);
  return object;
}

// Non-finite values give 0. Others are clamped to the int32 range, then rounded half away from
// zero: 2.5 gives 3, -2.5 gives -3 and 3e10 gives 2147483647.
int32_t Round(double v) {
  if (!std::isfinite(v)) return 0;
  v = std::clamp(v, -2147483648.0, 2147483647.0);
  return static_cast<int32_t>(std::lround(v));
}

// What a value is shown as; a value below zero (a gauge cannot hold one) as zero.
uint32_t NonNegative(double v) {
  // -3.4 rounds to -3 and is then shown as 0.
  return static_cast<uint32_t>(std::max(0, Round(v)));
}

// Collects the bindings in any order, plus the objects that GetOne uses to tell noSuchInstance
// from noSuchObject. View sorts the bindings afterwards.
struct ObjectSet {
  std::vector<VarBind> vars;
  std::vector<Oid> objects;

  // A scalar's instance is the object with .0 appended, while Objects records the object without
  // it.
  void Scalar(Oid object, VarBind v) {
    v.Name = Instance(object, 0);
    objects.push_back(std::move(object));
    vars.push_back(std::move(v));
  }
  void Int(Oid object, int32_t v) { Scalar(std::move(object), VarBind::Int({}, v)); }
  void Gauge(Oid object, uint32_t v) {
    Scalar(std::move(object), VarBind::Unsigned(SnmpType::Gauge32, {}, v));
  }
  void Text(Oid object, std::string v) {
    Scalar(std::move(object), VarBind::Str({}, std::move(v)));
  }
  // Each column enters Objects once, however many rows it gets; the lookup is linear.
  void Column(const Oid& column, uint32_t index, VarBind v) {
    v.Name = Instance(column, index);
    if (std::find(objects.begin(), objects.end(), column) == objects.end())
      objects.push_back(column);
    vars.push_back(std::move(v));
  }
};

// Battery under voltage and the low-battery pre-alarms.
constexpr int kLowBatteryCodes[] = {21, 23, 67, 206, 209};

struct CodeAlarm {
  int code;
  UpsAlarm alarm;
};

// Every alarm code not named here is a GeneralFault.
constexpr CodeAlarm kCodeAlarms[] = {
    {17, kAlarmBatteryBad},      {18, kAlarmBatteryBad},      {22, kAlarmBatteryBad},
    {64, kAlarmBatteryBad},      {66, kAlarmBatteryBad},      {144, kAlarmBatteryBad},
    {146, kAlarmBatteryBad},     {148, kAlarmBatteryBad},     {160, kAlarmBatteryBad},
    {207, kAlarmBatteryBad},     {208, kAlarmBatteryBad},     {210, kAlarmBatteryBad},
    {21, kAlarmLowBattery},      {23, kAlarmLowBattery},      {67, kAlarmLowBattery},
    {206, kAlarmLowBattery},     {209, kAlarmLowBattery},     {1, kAlarmTempBad},
    {2, kAlarmTempBad},          {65, kAlarmTempBad},         {108, kAlarmTempBad},
    {114, kAlarmTempBad},        {136, kAlarmTempBad},        {137, kAlarmTempBad},
    {143, kAlarmTempBad},        {145, kAlarmTempBad},        {14, kAlarmInputBad},
    {16, kAlarmInputBad},        {24, kAlarmInputBad},        {25, kAlarmInputBad},
    {100, kAlarmInputBad},       {102, kAlarmInputBad},       {103, kAlarmInputBad},
    {202, kAlarmInputBad},       {53, kAlarmOutputBad},       {123, kAlarmOutputBad},
    {204, kAlarmOutputBad},      {51, kAlarmOutputOverload},  {52, kAlarmOutputOverload},
    {119, kAlarmOutputOverload}, {120, kAlarmOutputOverload}, {121, kAlarmOutputOverload},
    {126, kAlarmOutputOverload}, {36, kAlarmBypassBad},       {37, kAlarmBypassBad},
    {40, kAlarmBypassBad},       {42, kAlarmBypassBad},       {43, kAlarmBypassBad},
    {48, kAlarmBypassBad},       {54, kAlarmBypassBad},       {117, kAlarmBypassBad},
    {122, kAlarmBypassBad},      {125, kAlarmBypassBad},      {134, kAlarmBypassBad},
    {138, kAlarmBypassBad},      {205, kAlarmBypassBad},      {19, kAlarmChargerFailed},
    {20, kAlarmChargerFailed},   {9, kAlarmFanFailure},       {10, kAlarmFanFailure},
    {115, kAlarmFanFailure},     {45, kAlarmFuseFailure},     {101, kAlarmFuseFailure},
    {147, kAlarmFuseFailure},
};

}  // namespace

Oid UpsMibOid(std::initializer_list<uint32_t> below) {
  Oid o = {1, 3, 6, 1, 2, 1, 33};
  o.insert(o.end(), below);
  return o;
}

// Scans kCodeAlarms linearly, and any code listed nowhere maps to GeneralFault.
UpsAlarm UpsAlarmOfCode(int code) {
  for (const CodeAlarm& c : kCodeAlarms)
    if (c.code == code) return c.alarm;
  return kAlarmGeneralFault;
}

// For run states not listed, the source comes from InputSupply: 2 gives 5 and anything else gives
// 1.
int UpsOutputSource(const TUpsInfo& u) {
  switch (u.RunState) {
    case kRunOnline:
    case kRunEco:
    case kRunSelfTest:  // the test runs on purpose; the mains is there to return to
      return 3;
    case kRunBattery:
      return 5;
    case kRunBypass:
    case kRunMaintBypass:
      return 4;
    case kRunStandby:
    case kRunNoOutput:
    case kRunEpo:
      return 2;
    default:  // soft start, fault and anything new: where the power comes from, if known
      return u.InputSupply == 2 ? 5 : 1;
  }
}

UpsMib::UpsMib(const Context& ctx, const PowerCycle* cycle) : ctx_(ctx), cycle_(cycle) {}

// A closed line, a lost unit or a negative RunState each mark the unit stale.
bool UpsMib::Stale(int addr) const {
  const TUpsInfo& u = ctx_.model.UpsTable[static_cast<size_t>(addr)];
  return !lineOpen_ || u.CommState == kCommLost || u.RunState < 0;
}

// Returns the model's code when it is accepted, otherwise the configured one when that is
// accepted, otherwise an empty string.
std::string UpsMib::ModelCode() const {
  if (IsAcceptedModelCode(ctx_.model.ModelCode)) return ctx_.model.ModelCode;
  return IsAcceptedModelCode(configModel_) ? configModel_ : "";
}

// Shifts a tick count by agentOffset_ and clamps the sum into the 32-bit TimeTicks range instead
// of letting it wrap.
uint32_t UpsMib::Stamp(uint32_t ticks) const {
  return static_cast<uint32_t>(std::clamp<int64_t>(ticks + agentOffset_, 0, 0xFFFFFFFF));
}

std::vector<UpsAlarm> UpsMib::AlarmsNow(int addr) const {
  // A stale unit shows only communicationsLost, whatever the model's alarm codes still say.
  if (Stale(addr)) return {kAlarmCommunicationsLost};
  const auto a = static_cast<size_t>(addr);
  const TUpsInfo& u = ctx_.model.UpsTable[a];
  std::vector<UpsAlarm> out;
  const auto add = [&](UpsAlarm alarm) {
    if (std::find(out.begin(), out.end(), alarm) == out.end()) out.push_back(alarm);
  };
  // At most kMaxAlarms codes are read even if AlarmCount is larger. The add lambda drops
  // duplicates, so several codes that map to BatteryBad give one entry.
  for (int i = 0; i < u.AlarmCount && i < kMaxAlarms; ++i) add(UpsAlarmOfCode(u.AlarmCodes[i]));
  if (OnBattery(u)) add(kAlarmOnBattery);
  if (SiteLowBattery(u, ctx_.settings.Units[a])) add(kAlarmLowBattery);
  if (u.RunState == kRunBypass || u.RunState == kRunMaintBypass) add(kAlarmOnBypass);
  if (u.RunState == kRunSelfTest) add(kAlarmTestInProgress);
  if (u.RunState == kRunFault) add(kAlarmGeneralFault);
  const bool offOnRequest = cycle_ && cycle_->OutputOff(addr);
  if (offOnRequest) add(kAlarmOutputOffAsRequested);
  // When a standby, no-output or EPO state comes with an output the cycle switched off, only
  // outputOffAsRequested appears.
  if (u.RunState == kRunStandby || u.RunState == kRunNoOutput || u.RunState == kRunEpo)
    add(offOnRequest ? kAlarmOutputOffAsRequested : kAlarmUpsOutputOff);
  if (cycle_ && cycle_->TimerShutdown(addr) >= 0) add(kAlarmShutdownPending);
  // Sorting by enum value keeps the order independent of the order of the alarm codes.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::vector<VarBind>> UpsMib::Update(int addr, uint32_t now) {
  std::vector<std::vector<VarBind>> traps;
  // Addresses outside 1..kMaxAddr produce no traps and leave all state untouched.
  if (addr < 1 || addr > kMaxAddr) return traps;
  Unit& unit = units_[static_cast<size_t>(addr)];
  const TUpsInfo& u = ctx_.model.UpsTable[static_cast<size_t>(addr)];
  const bool stale = Stale(addr);

  // A line goes bad when the mains it had goes away (the unit's first answer counts nothing).
  if (!stale) {
    const bool inputBad = !MainsPresent(u);
    // Counts only a change from mains present to mains absent after the unit's first sample. A
    // unit whose first answer lacks mains adds nothing, and stale periods neither count nor reset
    // InputBad.
    if (inputBad && unit.InputKnown && !unit.InputBad) ++unit.LineBads;
    unit.InputBad = inputBad;
    unit.InputKnown = true;
  }

  // The alarm table: what went is removed, what came is added with the next id.
  const std::vector<UpsAlarm> now_alarms = AlarmsNow(addr);
  // Each entry trap carries the trap id UpsMibOid({2, trap}) followed by the entry's id and
  // alarm-type columns.
  const auto entryTrap = [&](uint32_t trap, const ActiveAlarm& a) {
    traps.push_back({VarBind::ObjectId(kSnmpTrapOid, UpsMibOid({2, trap})),
                     VarBind::Int(Obj({6, 2, 1, 1, a.Id}), static_cast<int32_t>(a.Id)),
                     VarBind::ObjectId(Obj({6, 2, 1, 2, a.Id}), Obj({6, 3, a.Alarm}))});
  };
  for (auto it = unit.Alarms.begin(); it != unit.Alarms.end();) {
    if (std::find(now_alarms.begin(), now_alarms.end(), it->Alarm) == now_alarms.end()) {
      // A vanished alarm sends trap 4, except testInProgress, whose end the self-test trap below
      // reports.
      if (it->Alarm != kAlarmTestInProgress) entryTrap(4, *it);
      it = unit.Alarms.erase(it);
    } else {
      ++it;
    }
  }
  for (UpsAlarm alarm : now_alarms) {
    if (std::any_of(unit.Alarms.begin(), unit.Alarms.end(),
                    [&](const ActiveAlarm& a) { return a.Alarm == alarm; }))
      continue;
    // A new alarm gets the next id and the current tick as its time. Ids run up to 0x7FFFFFFF and
    // then restart at 1, so they stay positive int32 values.
    unit.Alarms.push_back({unit.NextAlarmId, alarm, now});
    unit.NextAlarmId = unit.NextAlarmId >= 0x7FFFFFFF ? 1 : unit.NextAlarmId + 1;
    // onBattery has its own repeating trap and testInProgress has none, so neither sends trap 3.
    if (alarm != kAlarmOnBattery && alarm != kAlarmTestInProgress) entryTrap(3, unit.Alarms.back());
  }

  // The battery self-test: it ran while the unit said so; how it ended, from the alarms then.
  const bool testing = !stale && u.RunState == kRunSelfTest;
  // A unit going stale in the middle of a test also ends the test, and its result is then 4.
  const bool testEnded = !testing && unit.Testing;
  if (testing && !unit.Testing) {
    unit.TestStart = now;
    unit.TestResult = 5;  // inProgress
  }
  if (testEnded) {
    // Unsigned subtraction keeps the elapsed time right across a wrap of now.
    unit.TestElapsed = now - unit.TestStart;
    const bool batteryAlarm = std::any_of(now_alarms.begin(), now_alarms.end(), [](UpsAlarm a) {
      return a == kAlarmBatteryBad || a == kAlarmLowBattery;
    });
    unit.TestResult = stale ? 4 : batteryAlarm ? 2 : 1;  // aborted, doneWarning, donePass
  }
  unit.Testing = testing;

  // On battery: the trap at once and every minute after, while it lasts.
  const bool onBattery = !stale && OnBattery(u);
  // The first trap comes when battery use begins, then again once 6000 ticks have passed since the
  // last one. Starting at tick 1000 with an Update every tick, traps go at 1000, 7000, 13000 and
  // so on.
  const bool onBatteryTrap =
      onBattery && (!unit.OnBattery || now - unit.LastOnBatteryTrap >= kOnBatteryRepeat);
  if (onBatteryTrap) {
    // BatterySince is set only at the start, so the view's time on battery counts from there.
    if (!unit.OnBattery) unit.BatterySince = now;
    unit.LastOnBatteryTrap = now;
  }
  unit.OnBattery = onBattery;

  // The view is built only when some trap needs values.
  if (traps.empty() && !onBatteryTrap && !testEnded) return traps;
  const MibView view = View(addr, now);
  // A linear lookup. A value the view lacks, as for a stale unit, is sent as noSuchInstance.
  const auto valueOf = [&](const Oid& name) {
    for (const VarBind& v : view.Vars)
      if (v.Name == name) return v;
    return VarBind::Exception(SnmpType::NoSuchInstance, name);
  };
  if (onBatteryTrap)
    traps.push_back({VarBind::ObjectId(kSnmpTrapOid, UpsMibOid({2, 1})), valueOf(Obj({2, 3, 0})),
                     valueOf(Obj({2, 2, 0})), valueOf(Obj({9, 7, 0}))});
  if (testEnded)
    traps.push_back({VarBind::ObjectId(kSnmpTrapOid, UpsMibOid({2, 2})), valueOf(Obj({7, 1, 0})),
                     valueOf(Obj({7, 2, 0})), valueOf(Obj({7, 3, 0})), valueOf(Obj({7, 4, 0})),
                     valueOf(Obj({7, 5, 0})), valueOf(Obj({7, 6, 0}))});
  // Whoever receives a trap learns which unit it is about from its name.
  for (auto& t : traps) t.push_back(valueOf(Obj({1, 5, 0})));
  return traps;
}

MibView UpsMib::View(int addr, uint32_t now) const {
  ObjectSet s;
  // An address out of range gives an empty view, which every Get answers with noSuchObject.
  if (addr < 1 || addr > kMaxAddr) return {};
  const auto a = static_cast<size_t>(addr);
  const TUpsInfo& u = ctx_.model.UpsTable[a];
  const Unit& unit = units_[a];
  const bool stale = Stale(addr);
  const uint8_t protocol = ctx_.settings.PortInfo.Protocol;
  const bool threePhase = protocol == kThreePhaseProtocol;
  const uint32_t lines = threePhase ? 3 : 1;

  // upsIdent
  std::string name;
  // Only a position above 0 in the equipment list supplies a name; otherwise the name is empty.
  if (const int pos = FindDevice(ctx_.model.EquipList, static_cast<uint8_t>(addr)); pos > 0)
    name = NameFieldText(ctx_.model.EquipList.Items[static_cast<size_t>(pos)].Name);
  s.Text(Obj({1, 1}), "");  // the units do not say who made them
  s.Text(Obj({1, 2}), ModelCode());
  s.Text(Obj({1, 3}), "");
  s.Text(Obj({1, 4}), "Tessel " TESSEL_VERSION);
  s.Text(Obj({1, 5}), name);
  s.Text(Obj({1, 6}), "");

  // upsBattery: the status even for a silent unit (unknown), nothing else then.
  bool lowNow = false;
  // Low battery is read from the alarm table as the last Update left it. A stale unit shows 1, a
  // low-battery alarm 3, and any other case 2.
  for (const ActiveAlarm& al : unit.Alarms) lowNow |= al.Alarm == kAlarmLowBattery;
  s.Int(Obj({2, 1}), stale ? 1 : lowNow ? 3 : 2);
  if (!stale) {
    s.Int(Obj({2, 2}),
          unit.OnBattery ? static_cast<int32_t>((now - unit.BatterySince) / kTicksPerSecond) : 0);
    s.Int(Obj({2, 3}), u.BattLivingTime);
    // Capacity is capped at 100 and left out for three-phase units.
    if (!threePhase) s.Int(Obj({2, 4}), static_cast<int32_t>(std::min<uint32_t>(u.BattCapa, 100)));
    // Shown in tenths: a DC voltage of 54.3 shows as 543, and a negative reading as 0.
    s.Int(Obj({2, 5}), static_cast<int32_t>(NonNegative(u.DCInputV * 10)));
    s.Int(Obj({2, 6}), Round(u.BattCurr1 * 10));
  }

  // upsInput
  s.Scalar(Obj({3, 1}), VarBind::Unsigned(SnmpType::Counter32, {}, unit.LineBads));
  if (!stale) {
    s.Int(Obj({3, 2}), static_cast<int32_t>(lines));
    const double in[3] = {u.InputV_A, u.InputV_B, u.InputV_C};
    // Rows run from 1 to lines, and only the first lines readings of each array are used.
    for (uint32_t i = 1; i <= lines; ++i)
      s.Column(Obj({3, 3, 1, 1}), i, VarBind::Int({}, static_cast<int32_t>(i)));
    for (uint32_t i = 1; i <= lines; ++i)
      s.Column(Obj({3, 3, 1, 3}), i,
               VarBind::Int({}, static_cast<int32_t>(NonNegative(in[i - 1]))));
  }

  // upsOutput
  if (!stale) {
    s.Int(Obj({4, 1}), UpsOutputSource(u));
    s.Int(Obj({4, 2}), static_cast<int32_t>(NonNegative(u.OutputFreq * 10)));
    s.Int(Obj({4, 3}), static_cast<int32_t>(lines));
    const double out[3] = {u.OutputV_A, u.OutputV_B, u.OutputV_C};
    const double load[3] = {u.LoadPer_A, u.LoadPer_B, u.LoadPer_C};
    for (uint32_t i = 1; i <= lines; ++i)
      s.Column(Obj({4, 4, 1, 1}), i, VarBind::Int({}, static_cast<int32_t>(i)));
    for (uint32_t i = 1; i <= lines; ++i)
      s.Column(Obj({4, 4, 1, 2}), i,
               VarBind::Int({}, static_cast<int32_t>(NonNegative(out[i - 1]))));
    for (uint32_t i = 1; i <= lines; ++i)
      s.Column(Obj({4, 4, 1, 5}), i,
               VarBind::Int({}, static_cast<int32_t>(NonNegative(load[i - 1]))));
  }

  // upsAlarm
  s.Gauge(Obj({6, 1}), static_cast<uint32_t>(unit.Alarms.size()));
  // The alarm table's rows are keyed by each alarm's id, not by its position, so removed alarms
  // leave gaps in the indexes.
  for (const ActiveAlarm& al : unit.Alarms)
    s.Column(Obj({6, 2, 1, 1}), al.Id, VarBind::Int({}, static_cast<int32_t>(al.Id)));
  for (const ActiveAlarm& al : unit.Alarms)
    s.Column(Obj({6, 2, 1, 2}), al.Id, VarBind::ObjectId({}, Obj({6, 3, al.Alarm})));
  for (const ActiveAlarm& al : unit.Alarms)
    s.Column(Obj({6, 2, 1, 3}), al.Id, VarBind::Unsigned(SnmpType::TimeTicks, {}, Stamp(al.Since)));

  // upsTest
  s.Scalar(Obj({7, 1}), VarBind::ObjectId({}, Obj({7, 7, unit.TestResult == 6 ? 1u : 4u})));
  s.Int(Obj({7, 2}), control_ ? control_->SpinLock(addr) : 0);
  s.Int(Obj({7, 3}), unit.TestResult);
  static const char* const kDetail[] = {"",
                                        "Battery test passed",
                                        "Battery test ended with a battery alarm",
                                        "",
                                        "Battery test ended without an answer from the unit",
                                        "Battery test in progress",
                                        "No battery test since the program started"};
  // TestResult, clamped to 0..6, picks the detail text; results 0 and 3 show an empty text.
  s.Text(Obj({7, 4}), kDetail[std::clamp(unit.TestResult, 0, 6)]);
  s.Scalar(Obj({7, 5}), VarBind::Unsigned(SnmpType::TimeTicks, {},
                                          unit.TestResult == 6 ? 0 : Stamp(unit.TestStart)));
  // While a test runs, the elapsed time grows with now. Afterwards it stays at the value Update
  // recorded at the end.
  s.Int(Obj({7, 6}), static_cast<int32_t>(unit.Testing ? now - unit.TestStart : unit.TestElapsed));

  // upsControl: the output power cycle, where the protocol choice has one.
  if (cycle_ && IsModbus(protocol)) {
    s.Int(Obj({8, 1}), control_ ? control_->ShutdownType(addr) : 1);
    s.Int(Obj({8, 2}), cycle_->TimerShutdown(addr));
    s.Int(Obj({8, 3}), cycle_->TimerStart(addr));
    s.Int(Obj({8, 4}), -1);
    // on: a switch-off is a return cycle, the output comes back with the mains
    s.Int(Obj({8, 5}), control_ ? control_->AutoRestart(addr) : 1);
  }

  // upsConfig: the nominal values where the unit has told them.
  const TUpsParams& p = u.Params;
  if (IsModbus(protocol) && p.VoltLevel != 0) {
    s.Int(Obj({9, 1}), p.VoltLevel);
    s.Int(Obj({9, 3}), p.VoltLevel);
  }
  if (IsModbus(protocol) && p.FreqLevel != 0) {
    // FreqLevel is shown in tenths: 50 gives 500.
    s.Int(Obj({9, 2}), p.FreqLevel * 10);
    s.Int(Obj({9, 4}), p.FreqLevel * 10);
  }
  // Divided by 60 rounding up: 61 gives 2 and 60 gives 1. A negative value leaves the object out.
  if (const int32_t runtimeLow = ctx_.settings.Units[a].RuntimeLow; runtimeLow >= 0)
    s.Int(Obj({9, 7}), (runtimeLow + 59) / 60);

  // GetOne and NextOne binary-search Vars, so the bindings must be sorted by name. Objects needs
  // no order because GetOne scans it.
  std::sort(s.vars.begin(), s.vars.end(),
            [](const VarBind& x, const VarBind& y) { return x.Name < y.Name; });
  return {std::move(s.vars), std::move(s.objects)};
}

}  // namespace tessel
