#include "protocol/fast_rotation.h"

#include <algorithm>

namespace tessel {

namespace {

bool Lost(const DeviceModel& model, int32_t addr) {
  return addr < 0 || addr > kMaxAddr ||
         model.UpsTable[static_cast<size_t>(addr)].CommState == kCommLost;
}

// The next communicating unit from list entry `entry` on (moved past it) that `wanted` accepts.
template <typename Wanted>
bool NextInTurn(const DeviceModel& model, int& entry, Wanted wanted, int32_t& addr) {
  const TEquipList& list = model.EquipList;
  for (int tries = 0; tries < list.Count; ++tries) {
    if (entry < 1 || entry > list.Count) entry = 1;
    const int32_t a = list.Items[static_cast<size_t>(entry)].Addr;
    entry = entry % list.Count + 1;
    if (!Lost(model, a) && wanted(a)) {
      addr = a;
      return true;
    }
  }
  return false;
}

}  // namespace

bool NeedsProtectionReads(const TUpsInfo& u) {
  if (u.InputSupply != 1) return true;
  switch (u.RunState) {
    case kRunOnline:
    case kRunEco:
    case kRunBypass:
    case kRunMaintBypass:
      return false;
    default:
      return true;
  }
}

bool TFastRotation::SlowTarget(const DeviceModel& model, int32_t& addr) {
  const TEquipList& list = model.EquipList;
  if (list.Count == 0) return false;
  if (slowEntry_ < 1 || slowEntry_ > list.Count) {
    slowEntry_ = 1;
    slowPos_ = 0;
  }
  // The unit whose slow steps are under way, or the next one that communicates.
  for (int tries = 0; tries < list.Count; ++tries) {
    const int32_t a = list.Items[static_cast<size_t>(slowEntry_)].Addr;
    if (!Lost(model, a)) {
      addr = a;
      return true;
    }
    slowEntry_ = slowEntry_ % list.Count + 1;
    slowPos_ = 0;
  }
  return false;
}

// A unit whose follow-up comes with its state request needs no turn here.
bool TFastRotation::FollowTarget(const DeviceModel& model, int32_t& addr) {
  return NextInTurn(
      model, followEntry_,
      [&](int32_t a) { return !NeedsProtectionReads(model.UpsTable[static_cast<size_t>(a)]); },
      addr);
}

bool TFastRotation::BatteryTarget(const DeviceModel& model, int32_t& addr) {
  // Not one whose battery was read after its last state request.
  return NextInTurn(
      model, batteryEntry_,
      [&](int32_t a) {
        return NeedsProtectionReads(model.UpsTable[static_cast<size_t>(a)]) &&
               sinceBattery_[static_cast<size_t>(a)] > 0;
      },
      addr);
}

FastPick TFastRotation::Next(DeviceModel& model, const FastPlan& plan) {
  FastPick pick;
  const bool follows = plan.statePerFollow > 0;

  // The unit just read goes on with its follow-up and, when due, its battery read, when its state
  // answer calls for them.
  const int32_t read = justRead_;
  justRead_ = -1;
  const bool battery = plan.batteryStep >= 0 && plan.batteryStep < plan.slowSteps;
  if (read >= 0 && !Lost(model, read) &&
      NeedsProtectionReads(model.UpsTable[static_cast<size_t>(read)])) {
    if (follows && !followed_) {
      // Either it stands in for one in turn (the round stays as long as without it), or its state
      // request does not count towards the turns of the others (the units on mains get their
      // follow-ups as often as before, the round grows by this one).
      if (plan.followStandsIn && sinceTurnFollow_ < 2 * plan.statePerFollow)
        sinceFollow_ = std::max(sinceFollow_ - plan.statePerFollow, -plan.statePerFollow);
      else
        --sinceFollow_;
      followed_ = true;
      justRead_ = read;
      pick.kind = FastPick::Follow;
      pick.addr = read;
      return pick;
    }
    uint8_t& since = sinceBattery_[static_cast<size_t>(read)];
    if (battery && plan.batteryRounds > 0 && since >= plan.batteryRounds) {
      since = 0;
      pick.kind = FastPick::Slow;
      pick.step = plan.batteryStep;
      pick.addr = read;
      return pick;
    }
  }

  const TEquipList& list = model.EquipList;
  const bool spread = list.Count > kFewUnits || sinceSpread_ >= list.Count;

  if (spread && plan.slowSteps > 0 && sinceSlow_ >= plan.statePerSlow) {
    if (battery && batteryTurn_ && BatteryTarget(model, pick.addr)) {
      // Not twice running: the slow steps of the units on mains go on at half their pace.
      batteryTurn_ = false;
      sinceBattery_[static_cast<size_t>(pick.addr)] = 0;
      sinceSlow_ = 0;
      sinceSpread_ = 0;
      pick.kind = FastPick::Slow;
      pick.step = plan.batteryStep;
      return pick;
    }
    if (SlowTarget(model, pick.addr)) {
      batteryTurn_ = true;
      sinceSlow_ = 0;
      sinceSpread_ = 0;
      if (slowPos_ >= plan.slowSteps) slowPos_ = 0;
      pick.kind = FastPick::Slow;
      pick.step = slowPos_++;
      if (pick.step == plan.batteryStep) sinceBattery_[static_cast<size_t>(pick.addr)] = 0;
      if (slowPos_ >= plan.slowSteps) {
        slowPos_ = 0;
        slowEntry_ = slowEntry_ % list.Count + 1;
      }
      return pick;
    }
  }

  if (spread && follows && sinceFollow_ >= plan.statePerFollow) {
    sinceFollow_ = 0;
    if (FollowTarget(model, pick.addr)) {
      sinceSpread_ = 0;
      sinceTurnFollow_ = 0;
      pick.kind = FastPick::Follow;
      return pick;
    }
  }

  TEquipList& devices = model.EquipList;
  NextDevice(devices);
  pick.addr = devices.Count > 0 ? devices.Items[devices.Cursor].Addr : devices.CurAddr;
  ++sinceSlow_;
  ++sinceFollow_;
  ++sinceSpread_;
  if (sinceTurnFollow_ < INT16_MAX) ++sinceTurnFollow_;
  justRead_ = pick.addr;
  followed_ = false;
  if (pick.addr >= 0 && pick.addr <= kMaxAddr) {
    uint8_t& since = sinceBattery_[static_cast<size_t>(pick.addr)];
    if (!NeedsProtectionReads(model.UpsTable[static_cast<size_t>(pick.addr)]))
      since = 0;
    else if (since < UINT8_MAX)
      ++since;
  }
  return pick;
}

}  // namespace tessel
