/*
 * Validates and applies SNMP writes to one unit's control and test objects. Which maps each exact
 * instance name to an Object, and Check judges one binding. Test runs Check over a request and
 * reports the first failure with its 1-based index. Commit repeats Test before acting through
 * PowerCycle or the command queue. The shutdown type, auto-restart choice and spin lock of each
 * unit are kept in arrays indexed by address; the getters expose them and only Commit changes
 * them.
 */
#include "snmp/ups_control.h"

#include "log/event_log.h"
#include "model/cmd_request.h"
#include "snmp/ups_mib.h"

namespace tessel {

namespace {

constexpr uint16_t kQuickTestSeconds = 10;  // as test.battery.start without a value
constexpr uint16_t kDeepTestSeconds = 600;  // a long discharge for the deep calibration test

enum class Object {
  None,
  ShutdownType,
  ShutdownAfterDelay,
  StartupAfterDelay,
  AutoRestart,
  TestId,
  TestSpinLock
};

// Only the exact instance names ending in .0 match. Anything else, including the object without
// its .0, is None and so not writable.
Object Which(const Oid& name) {
  if (name == UpsMibOid({1, 8, 1, 0})) return Object::ShutdownType;
  if (name == UpsMibOid({1, 8, 2, 0})) return Object::ShutdownAfterDelay;
  if (name == UpsMibOid({1, 8, 3, 0})) return Object::StartupAfterDelay;
  if (name == UpsMibOid({1, 8, 5, 0})) return Object::AutoRestart;
  if (name == UpsMibOid({1, 7, 1, 0})) return Object::TestId;
  if (name == UpsMibOid({1, 7, 2, 0})) return Object::TestSpinLock;
  return Object::None;
}

const char* NameOf(Object o) {
  switch (o) {
    case Object::ShutdownType:
      return "upsShutdownType";
    case Object::ShutdownAfterDelay:
      return "upsShutdownAfterDelay";
    case Object::StartupAfterDelay:
      return "upsStartupAfterDelay";
    case Object::AutoRestart:
      return "upsAutoRestart";
    case Object::TestId:
      return "upsTestId";
    case Object::TestSpinLock:
      return "upsTestSpinLock";
    case Object::None:
      break;
  }
  return "?";
}

bool IsModbus(uint8_t protocol) {
  return protocol == 2 || protocol == 3;
}

}  // namespace

UpsControl::UpsControl(Context& ctx, PowerCycle& cycle) : ctx_(ctx), cycle_(cycle) {
  shutdownType_.fill(1);  // output
  autoRestart_.fill(1);   // on: the output returns with the mains
}

SetOutcome UpsControl::Check(int addr, const VarBind& v) const {
  const Object o = Which(v.Name);
  if (o == Object::None) return {kNotWritable, 0};
  const bool integer = v.Type == SnmpType::Integer;
  switch (o) {
    case Object::ShutdownType:
      if (!integer) return {kWrongType, 0};
      return {v.Number == 1 || v.Number == 2 ? kNoError : kWrongValue, 0};
    case Object::AutoRestart:
      if (!integer) return {kWrongType, 0};
      return {v.Number == 1 || v.Number == 2 ? kNoError : kWrongValue, 0};
    case Object::ShutdownAfterDelay:
    case Object::StartupAfterDelay:
      if (!integer) return {kWrongType, 0};
      // Delays run from -1, which makes Commit cancel the pending step, up to
      // PowerCycle::kMaxDelay.
      if (v.Number < -1 || v.Number > PowerCycle::kMaxDelay) return {kWrongValue, 0};
      // The switch writes exist under the Modbus protocol choices only.
      return {IsModbus(ctx_.settings.PortInfo.Protocol) ? kNoError : kInconsistentValue, 0};
    case Object::TestSpinLock:
      if (!integer) return {kWrongType, 0};
      // A spin-lock write must carry the current value. Commit then increments it, so a second
      // write with the same value fails.
      return {v.Number == SpinLock(addr) ? kNoError : kInconsistentValue, 0};
    case Object::TestId: {
      if (v.Type != SnmpType::ObjectId) return {kWrongType, 0};
      const bool known = v.Value == UpsMibOid({1, 7, 7, 2}) || v.Value == UpsMibOid({1, 7, 7, 4}) ||
                         v.Value == UpsMibOid({1, 7, 7, 5});
      if (!known) return {kWrongValue, 0};
      return {IsModbus(ctx_.settings.PortInfo.Protocol) ? kNoError : kInconsistentValue, 0};
    }
    case Object::None:
      break;
  }
  return {kNotWritable, 0};
}

SetOutcome UpsControl::Test(int addr, const std::vector<VarBind>& vars) const {
  for (size_t i = 0; i < vars.size(); ++i) {
    // A non-positive address fails the first binding with noAccess, while an empty request passes
    // for any address.
    SetOutcome r = addr > 0 ? Check(addr, vars[i]) : SetOutcome{kNoAccess, 0};
    if (r.Error != kNoError) {
      r.Index = static_cast<uint16_t>(i + 1);
      return r;
    }
  }
  return {};
}

SetOutcome UpsControl::Commit(int addr, const std::vector<VarBind>& vars,
                              std::vector<std::string>& audit) {
  // Test runs again so that nothing is done unless every binding still passes. A failure here is
  // reported as commitFailed with index 0.
  if (Test(addr, vars).Error != kNoError) return {kCommitFailed, 0};
  const auto a = static_cast<size_t>(addr);
  const TUnitPolicy& policy = ctx_.settings.Units[a];
  SetOutcome out;
  // The choices first, so that a delay in the same request follows them.
  for (const VarBind& v : vars) {
    // A request that sets upsAutoRestart to 2 together with a shutdown delay therefore passes
    // false as RequestOff's restart argument.
    if (Which(v.Name) == Object::ShutdownType) shutdownType_[a] = static_cast<int>(v.Number);
    if (Which(v.Name) == Object::AutoRestart) autoRestart_[a] = static_cast<int>(v.Number);
  }
  for (size_t i = 0; i < vars.size(); ++i) {
    const VarBind& v = vars[i];
    const Object o = Which(v.Name);
    std::string value = o == Object::TestId ? OidText(v.Value) : std::to_string(v.Number);
    bool ok = true;
    using R = PowerCycle::Result;
    if (o == Object::ShutdownAfterDelay) {
      // A negative delay, which Check limits to -1, cancels. Done and NothingPending both count as
      // success, so cancelling with nothing pending still reports OK.
      const R r = v.Number < 0 ? cycle_.Cancel(addr)
                               : cycle_.RequestOff(addr, static_cast<int32_t>(v.Number),
                                                   autoRestart_[a] == 1, policy.DelayStart);
      ok = r == R::Done || r == R::NothingPending;
    } else if (o == Object::StartupAfterDelay) {
      const R r = v.Number < 0 ? cycle_.Cancel(addr)
                               : cycle_.RequestOn(addr, static_cast<int32_t>(v.Number));
      ok = r == R::Done || r == R::NothingPending;
    } else if (o == Object::TestId) {
      const bool abort = v.Value == UpsMibOid({1, 7, 7, 2});
      // The requested id picks the length: the abort id gives 0 seconds, the deep id
      // kDeepTestSeconds and the remaining accepted id kQuickTestSeconds.
      const uint16_t seconds = abort                                ? 0
                               : v.Value == UpsMibOid({1, 7, 7, 5}) ? kDeepTestSeconds
                                                                    : kQuickTestSeconds;
      ok = RequestSelfTest(ctx_.cmd, ctx_.settings.PortInfo.Protocol, static_cast<uint8_t>(addr),
                           seconds) == CmdResult::Queued;
      // The event is raised only after the command is queued, and only when a callback is set.
      if (ok && OnUnitEvent) OnUnitEvent(addr, abort ? kEventNetTestStop : kEventNetTestStart);
    } else if (o == Object::TestSpinLock) {
      ++spinLock_[a];
    }
    // Every binding gets an audit line, even after an earlier one has failed. The lines for
    // ShutdownType and AutoRestart always report OK.
    audit.push_back(std::string("SNMP audit: SET ups=ups") + std::to_string(addr) +
                    " var=" + NameOf(o) + " value=" + value + " result=" + (ok ? "OK" : "FAILED"));
    // Only the first failure's index is reported, and later bindings are still carried out.
    if (!ok && out.Error == kNoError) out = {kCommitFailed, static_cast<uint16_t>(i + 1)};
  }
  return out;
}

}  // namespace tessel
