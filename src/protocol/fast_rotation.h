// The request order of fast polling, shared by the drivers. Three kinds of request:
// - the state request goes to every unit of the device list in every round;
// - a follow-up request (the ASCII alarm answer), which carries nothing a shutdown depends on
//   while the unit is on mains with its output on: for such units one follow-up after every
//   statePerFollow of their state requests, unit by unit; a unit in any other state (or not known
//   yet) gets its follow-up right after its state request, in the same round;
// - the slower requests (measurements, settings, static data), one after every statePerSlow state
//   requests, taken in turn from the units that communicate, all of one unit's before the next
//   unit's, so that none of them starves however long the list is. While units are off mains or
//   without output, every other one of these places goes to the battery read (charge, back-up
//   time) of one of them in turn: the site's own low-battery limits compare those values. Where
//   that is not enough (many such units), such a unit whose battery was not read in its last
//   batteryRounds state requests gets the battery read right after its state request (and
//   follow-up).
// With a few units (up to kFewUnits) no two requests other than state requests and the follow-ups
// right after them fall between two state requests to one unit: the later one waits, so that a
// unit's state is re-read within one round of state requests plus one slower exchange.
#pragma once

#include <array>
#include <cstdint>

#include "model/ups_info.h"

namespace tessel {

constexpr int kStatePerSlow = 4;
constexpr int kFewUnits = 4;

// Whether a shutdown may hang on more than the unit's state request: true unless its last state
// shows it on mains with its output on (online, ECO, bypass, maintenance bypass). Its low battery
// (the unit's own alarm, or the site's limits on its charge and back-up time) and a fault that can
// turn a standby into a fault state come with other answers.
bool NeedsProtectionReads(const TUpsInfo& u);

// How a driver spreads its requests.
struct FastPlan {
  int slowSteps = 0;  // count of the driver's slow steps; may change between calls (model code)
  int statePerSlow = kStatePerSlow;
  int statePerFollow = 0;  // 0: the driver has no follow-up request
  int batteryStep = -1;    // the slow step that reads battery charge and back-up time; -1: none
  int batteryRounds = 0;   // 0: the battery read waits for its place among the slow ones
  // The follow-up right after a state request stands in for one in turn, as long as one in turn
  // came within the last 2 * statePerFollow state requests: a shorter round while a unit is off
  // mains, for longer waits of the others' follow-ups.
  bool followStandsIn = false;
};

// What to send next: step is an index into the driver's slow steps (0 otherwise).
struct FastPick {
  enum Kind : uint8_t { State, Follow, Slow };
  Kind kind = State;
  int step = 0;
  int32_t addr = 0;
};

class TFastRotation {
 public:
  // A lost unit is asked only its state request and gets nothing else until it answers again.
  // The state round moves EquipList's cursor as the fixed rotation does (NextDevice), so
  // CurAddr follows it.
  FastPick Next(DeviceModel& model, const FastPlan& plan);
  // The last request went unanswered: a unit that did not answer its state request gets no
  // follow-up, so that a silent unit holds up the round no longer than under a plan without one.
  void Unanswered() { justRead_ = -1; }

 private:
  bool SlowTarget(const DeviceModel& model, int32_t& addr);
  bool BatteryTarget(const DeviceModel& model, int32_t& addr);
  bool FollowTarget(const DeviceModel& model, int32_t& addr);

  int32_t justRead_ = -1;  // the unit of the last state request, while its follow-up may be due
  bool followed_ = false;  // its follow-up has been sent
  // Per address: state requests since the last battery read, while the unit needs one.
  std::array<uint8_t, kMaxAddr + 1> sinceBattery_{};
  int sinceSlow_ = 0;        // state requests since the last slow one
  int sinceFollow_ = 0;      // state requests since the last follow-up taken in turn
  int sinceTurnFollow_ = 0;  // state requests since a follow-up in turn was sent
  int sinceSpread_ = 0;      // state requests since the last slow request or follow-up in turn
  int slowEntry_ = 0;        // 1-based list entry whose slow steps come next; 0: not started
  int slowPos_ = 0;          // its next slow step
  int followEntry_ = 0;      // 1-based list entry whose follow-up comes next in turn
  int batteryEntry_ = 0;     // 1-based list entry from which the next battery read is looked for
  bool batteryTurn_ = true;  // the next slow place goes to a battery read if a unit needs one
};

}  // namespace tessel
