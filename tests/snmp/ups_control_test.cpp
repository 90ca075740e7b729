// The UPS MIB's writes: every variable checked before anything is done, the power cycle and the
// self-test driven by the committed writes, and one audit line per variable.
#include "snmp/ups_control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/event_log.h"
#include "snmp/ups_mib.h"

namespace tessel {
namespace {

constexpr int kAddr = 4;

VarBind Int(std::initializer_list<uint32_t> below, int32_t v) {
  return VarBind::Int(UpsMibOid(below), v);
}

class UpsControlTest : public ::testing::Test {
 protected:
  UpsControlTest() {
    InitUpsTable(ctx_.model.UpsTable);
    ctx_.settings.PortInfo.Protocol = 2;
    TEquipRec rec;
    rec.Addr = kAddr;
    AppendDevice(ctx_.model.EquipList, rec);
    TUpsInfo& u = ctx_.model.UpsTable[kAddr];
    u.CommState = kCommOk;
    u.RunState = kRunOnline;
    u.InputSupply = 1;
    control_.OnUnitEvent = [this](int addr, int code) { events_.push_back(code); };
  }

  Context ctx_;
  int64_t now_ = 0;
  PowerCycle cycle_{ctx_, [this] { return now_; }};
  UpsControl control_{ctx_, cycle_};
  std::vector<int> events_;
};

TEST_F(UpsControlTest, EveryVariableIsCheckedBeforeAnythingIsDone) {
  struct Case {
    const char* what;
    std::vector<VarBind> vars;
    uint16_t error;
    uint16_t index;
  };
  const Case cases[] = {
      {"a delay", {Int({1, 8, 2, 0}, 30)}, kNoError, 0},
      {"cancel", {Int({1, 8, 3, 0}, -1)}, kNoError, 0},
      {"delay below -1", {Int({1, 8, 2, 0}, -2)}, kWrongValue, 1},
      {"delay too long", {Int({1, 8, 2, 0}, 65536)}, kWrongValue, 1},
      {"delay as text", {VarBind::Str(UpsMibOid({1, 8, 2, 0}), "30")}, kWrongType, 1},
      {"shutdown type 3", {Int({1, 8, 1, 0}, 1), Int({1, 8, 1, 0}, 3)}, kWrongValue, 2},
      {"auto restart off", {Int({1, 8, 5, 0}, 2)}, kNoError, 0},
      {"read-only object", {Int({1, 2, 1, 0}, 2)}, kNotWritable, 1},
      {"reboot duration", {Int({1, 8, 4, 0}, 10)}, kNotWritable, 1},
      {"quick test",
       {VarBind::ObjectId(UpsMibOid({1, 7, 1, 0}), UpsMibOid({1, 7, 7, 4}))},
       kNoError,
       0},
      {"unknown test",
       {VarBind::ObjectId(UpsMibOid({1, 7, 1, 0}), UpsMibOid({1, 7, 7, 3}))},
       kWrongValue,
       1},
      {"stale spin lock", {Int({1, 7, 2, 0}, 5)}, kInconsistentValue, 1},
  };
  for (const Case& c : cases) {
    const SetOutcome o = control_.Test(kAddr, c.vars);
    EXPECT_EQ(o.Error, c.error) << c.what;
    EXPECT_EQ(o.Index, c.index) << c.what;
  }
  EXPECT_EQ(control_.Test(0, {Int({1, 8, 2, 0}, 30)}).Error, kNoAccess);  // no such unit
  ctx_.settings.PortInfo.Protocol = 1;  // no switch writes without Modbus
  EXPECT_EQ(control_.Test(kAddr, {Int({1, 8, 2, 0}, 30)}).Error, kInconsistentValue);
  EXPECT_EQ(cycle_.TimerShutdown(kAddr), -1);  // nothing was done by the checks
}

TEST_F(UpsControlTest, CommittedWritesDriveThePowerCycleAndTheSelfTest) {
  std::vector<std::string> audit;
  // Auto restart off in the same request: the switch-off stays off.
  SetOutcome o = control_.Commit(kAddr, {Int({1, 8, 2, 0}, 30), Int({1, 8, 5, 0}, 2)}, audit);
  EXPECT_EQ(o.Error, kNoError);
  EXPECT_EQ(cycle_.TimerShutdown(kAddr), 30);
  EXPECT_EQ(control_.AutoRestart(kAddr), 2);
  ASSERT_EQ(audit.size(), 2u);
  EXPECT_EQ(audit[0], "SNMP audit: SET ups=ups4 var=upsShutdownAfterDelay value=30 result=OK");
  o = control_.Commit(kAddr, {Int({1, 8, 2, 0}, -1)}, audit);
  EXPECT_EQ(o.Error, kNoError);
  EXPECT_EQ(cycle_.TimerShutdown(kAddr), -1);

  // The quick test with the spin lock: the slot holds the self-test write, the lock moves on.
  o = control_.Commit(
      kAddr,
      {Int({1, 7, 2, 0}, 0), VarBind::ObjectId(UpsMibOid({1, 7, 1, 0}), UpsMibOid({1, 7, 7, 4}))},
      audit);
  EXPECT_EQ(o.Error, kNoError);
  EXPECT_EQ(control_.SpinLock(kAddr), 1);
  bool queued = false;
  for (const TCmdRequest& slot : ctx_.cmd.CmdSlots)
    queued |= slot.Pending != 0 && slot.Addr == kAddr && slot.Reg == 20003 && slot.Value == 10;
  EXPECT_TRUE(queued);
  EXPECT_EQ(events_, std::vector<int>{kEventNetTestStart});
  // A commit whose checks no longer hold does nothing.
  EXPECT_EQ(control_.Commit(kAddr, {Int({1, 7, 2, 0}, 0)}, audit).Error, kCommitFailed);
}

}  // namespace
}  // namespace tessel
