/*
 * Builds the poll requests of the ASCII drivers and checks their answers. BuildRequest picks the
 * command kind and target, from the fast rotation when fast polling is on outside search mode and
 * from NextAsciiRequest otherwise. BuildFrame encodes that kind into TxBuf. ParseAnswer then
 * decodes a valid answer through the subclass's Decode into the record held in cur_. CurCmd links
 * the request to its answer.
 */
#include "protocol/ascii_driver.h"

#include <iterator>
#include <span>

namespace tessel {

namespace {

constexpr uint8_t kStatusKind = 2;
constexpr uint8_t kAlarmKind = 3;
// A slow step's index picks its kind here, so step 2 (kFastBatteryStep) is kind 5.
constexpr uint8_t kFastSlowKinds[] = {1, 4, 5};
constexpr int kFastBatteryStep = 2;  // kind 5: battery capacity and back-up time
// A unit off mains has its battery answer read at least every fourth round, however many of them.
constexpr int kFastBatteryRounds = 4;

}  // namespace

TAsciiDriver::TAsciiDriver(Context& ctx, uint8_t versionByte, const std::array<uint8_t, 6>& cid2,
                           FastSpacing fast)
    : ctx_(ctx),
      versionByte_(versionByte),
      cid2_(cid2),
      cur_(&ctx.model.UpsTable[1]),
      fastPlan_{.slowSteps = static_cast<int>(std::size(kFastSlowKinds)),
                .statePerSlow = fast.statePerSlow,
                .statePerFollow = fast.statePerAlarms,
                .batteryStep = kFastBatteryStep,
                .batteryRounds = kFastBatteryRounds,
                .followStandsIn = fast.offMainsAlarmsInTurn} {
  TargetAddr = 1;
}

void TAsciiDriver::BuildRequest() {
  const TPollState& ps = ctx_.comm.PollState;
  uint8_t kind = 0;
  if (ctx_.settings.PortInfo.FastPoll && ps.SearchMode == 0) {
    // Manual send mode: no request is built, and CurCmd and TargetAddr stay as they are.
    if (ps.ManualMode != 0) return;
    // A CurCmd still set means the previous request got no decoded answer, so the rotation is
    // told.
    if (CurCmd != 0) fast_.Unanswered();
    const FastPick pick = fast_.Next(ctx_.model, fastPlan_);
    TargetAddr = pick.addr;
    kind = pick.kind == FastPick::Slow     ? kFastSlowKinds[pick.step]
           : pick.kind == FastPick::Follow ? kAlarmKind
                                           : kStatusKind;
  } else {
    kind = NextAsciiRequest(ctx_.comm.PollState, ctx_.model, TargetAddr);
  }
  if (kind == 0) return;
  CurCmd = kind;
  BuildFrame();
}

void TAsciiDriver::BuildFrame() {
  // Guards the index into cid2_, which has entries 0..5.
  if (CurCmd < 1 || CurCmd > 5) return;
  TxLen = tessel::BuildFrame(ctx_.comm.TxBuf, versionByte_, TargetAddr, cid2_[CurCmd]);
}

bool TAsciiDriver::ParseAnswer(const uint8_t* data, int n) {
  const std::span<const uint8_t> answer(data,
                                        data != nullptr && n > 0 ? static_cast<size_t>(n) : 0);
  auto& table = ctx_.model.UpsTable;
  if (!CheckAnswer(answer, versionByte_, TargetAddr, ctx_.comm.Debug,
                   [&](int addr) { cur_ = &table[static_cast<size_t>(addr)]; }))
    return false;
  // CurCmd 0: a late answer whose request was already answered; nothing to decode.
  if (CurCmd >= 1 && CurCmd <= 5) Decode(CurCmd, AnswerInfo(answer), *cur_);
  // Cleared after every valid answer, so the next BuildRequest does not count this one as
  // unanswered.
  CurCmd = 0;
  return true;
}

}  // namespace tessel
