#include "protocol/fast_rotation.h"

namespace tessel {

namespace {

bool Lost(const DeviceModel& model, int32_t addr) {
  return addr < 0 || addr > kMaxAddr ||
         model.UpsTable[static_cast<size_t>(addr)].CommState == kCommLost;
}

}  // namespace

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

bool TFastRotation::FollowTarget(const DeviceModel& model, const FastPlan& plan, int32_t& addr) {
  const TEquipList& list = model.EquipList;
  for (int tries = 0; tries < list.Count; ++tries) {
    if (followEntry_ < 1 || followEntry_ > list.Count) followEntry_ = 1;
    const int32_t a = list.Items[static_cast<size_t>(followEntry_)].Addr;
    followEntry_ = followEntry_ % list.Count + 1;
    // A unit whose follow-up comes with its state request needs no turn here.
    if (!Lost(model, a) && !plan.followNow(model.UpsTable[static_cast<size_t>(a)])) {
      addr = a;
      return true;
    }
  }
  return false;
}

FastPick TFastRotation::Next(DeviceModel& model, const FastPlan& plan) {
  FastPick pick;
  const bool follows = plan.statePerFollow > 0 && plan.followNow != nullptr;

  // The unit just read goes on with its follow-up when its state answer calls for it.
  const int32_t read = justRead_;
  justRead_ = -1;
  if (follows && read >= 0 && !Lost(model, read) &&
      plan.followNow(model.UpsTable[static_cast<size_t>(read)])) {
    // Its state request does not count towards the turns of the others: the units on mains get
    // their follow-ups as often as before, the round grows by this one only.
    --sinceFollow_;
    pick.kind = FastPick::Follow;
    pick.addr = read;
    return pick;
  }

  if (plan.slowSteps > 0 && sinceSlow_ >= plan.statePerSlow && SlowTarget(model, pick.addr)) {
    sinceSlow_ = 0;
    if (slowPos_ >= plan.slowSteps) slowPos_ = 0;
    pick.kind = FastPick::Slow;
    pick.step = slowPos_++;
    if (slowPos_ >= plan.slowSteps) {
      slowPos_ = 0;
      slowEntry_ = slowEntry_ % model.EquipList.Count + 1;
    }
    return pick;
  }

  if (follows && sinceFollow_ >= plan.statePerFollow) {
    sinceFollow_ = 0;
    if (FollowTarget(model, plan, pick.addr)) {
      pick.kind = FastPick::Follow;
      return pick;
    }
  }

  TEquipList& list = model.EquipList;
  NextDevice(list);
  pick.addr = list.Count > 0 ? list.Items[list.Cursor].Addr : list.CurAddr;
  ++sinceSlow_;
  ++sinceFollow_;
  justRead_ = pick.addr;
  return pick;
}

}  // namespace tessel
