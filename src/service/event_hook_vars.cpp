/*
 * Builds the environment for one event-log record as name and value pairs: the record's own
 * fields, the unit's name and network UPS status from the Context, and the site's host and folder.
 * A record whose address lies outside 1..kMaxAddr gets empty unit fields. SampleHookVars sends a
 * made-up battery record through the same path, so a test sees the same variables a real event
 * would.
 */
#include "service/event_hook_vars.h"

#include <unistd.h>

#include "app/power_cycle.h"
#include "log/event_log_query.h"
#include "model/clock.h"
#include "nut/nut_protocol.h"

namespace tessel {

namespace {

// Every kind other than 1 and 2 reads as comm.
const char* KindName(uint8_t kind) {
  switch (kind) {
    case 1:
      return "state";
    case 2:
      return "alarm";
    default:
      return "comm";
  }
}

const char* StateName(const TEventRec& rec) {
  if (rec.Kind == 2) return rec.AlarmState == 1 ? "appeared" : "cleared";
  // Communication upbuilt / recovered end a loss.
  if (rec.Kind == 0 && (rec.Code == 22 || rec.Code == 23)) return "cleared";
  return "appeared";
}

std::string UnitName(const Context& ctx, int addr) {
  const TEquipList& list = ctx.model.EquipList;
  // Only an index above 0 names a unit; anything else yields an empty name.
  const int i = FindDevice(list, static_cast<uint8_t>(addr));
  return i > 0 ? NameFieldText(list.Items[static_cast<size_t>(i)].Name) : std::string();
}

}  // namespace

std::string HookUnitStatus(const Context& ctx, int addr, bool fsd, bool outputOff) {
  if (addr < 1 || addr > kMaxAddr) return "";
  const TUpsInfo& u = ctx.model.UpsTable[static_cast<size_t>(addr)];
  // A unit with lost communication or a negative RunState gives an empty status.
  if (u.CommState == kCommLost || u.RunState < 0) return "";
  return NutStatus(u, fsd, outputOff,
                   SiteLowBattery(u, ctx.settings.Units[static_cast<size_t>(addr)]));
}

HookVars EventHookVars(const Context& ctx, const TEventRec& rec, const std::string& upsStatus,
                       const HookSite& site) {
  const int addr = rec.Address;
  const bool unit = addr >= 1 && addr <= kMaxAddr;
  return {
      {"TESSEL_ADDRESS", unit ? std::to_string(addr) : ""},
      {"TESSEL_UNIT_NAME", unit ? UnitName(ctx, addr) : ""},
      {"TESSEL_NUT_NAME", unit ? NutUpsName(addr) : ""},
      {"TESSEL_EVENT_KIND", KindName(rec.Kind)},
      {"TESSEL_EVENT_CODE", std::to_string(rec.Code)},
      {"TESSEL_EVENT_STATE", StateName(rec)},
      {"TESSEL_TEXT_EN", EventText(rec, 0)},
      {"TESSEL_TEXT_ZH", EventText(rec, 1)},
      {"TESSEL_TIME", FormatIsoDateTime(rec.Time)},
      {"TESSEL_UPS_STATUS", unit ? upsStatus : ""},
      {"TESSEL_HOST", site.Host},
      {"TESSEL_HOME", site.Home},
  };
}

HookVars SampleHookVars(const Context& ctx, double now, const HookSite& site) {
  const TEquipList& list = ctx.model.EquipList;
  TEventRec rec;
  rec.Time = now;
  // The first listed unit is at Items[1]; an empty list falls back to address 1.
  rec.Address = list.Count > 0 ? list.Items[1].Addr : 1;
  rec.Kind = 1;
  rec.Code = kRunBattery;
  // The status is fixed at "OB" rather than read from the model, to fit the battery event.
  HookVars vars = EventHookVars(ctx, rec, "OB", site);
  vars.emplace_back("TESSEL_TEST", "1");
  return vars;
}

std::string LocalHostName() {
  char name[256] = {};
  // One byte is kept back and the buffer is zeroed, so a name cut at 255 bytes still ends in a
  // null.
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace tessel
