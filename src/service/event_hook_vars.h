// What the site's event command is told about one record of the event log: environment variables
// with fixed names, the same in every front end. Their values come from the record and the device
// model as they stand when the record is taken; they reach the command as they are, through no
// shell.
//
//   TESSEL_ADDRESS      the unit's bus address ("3"); empty for the program's own records
//   TESSEL_UNIT_NAME    the unit's name in the device tree (UTF-8)
//   TESSEL_NUT_NAME     the unit's name for network UPS clients ("ups3")
//   TESSEL_EVENT_KIND   comm (communication and the program's own records), state or alarm
//   TESSEL_EVENT_CODE   the record's code, decimal
//   TESSEL_EVENT_STATE  appeared or cleared: an alarm as recorded; communication established or
//                       recovered is cleared; every other record appeared
//   TESSEL_TEXT_EN      the event log's text in English
//   TESSEL_TEXT_ZH      the event log's text in Chinese (UTF-8)
//   TESSEL_TIME         the record's time, ISO 8601 with the local offset
//   TESSEL_UPS_STATUS   the unit's ups.status words after the event ("OB", "OL BYPASS"); empty
//                       while the unit does not answer
//   TESSEL_HOST         this machine's host name
//   TESSEL_HOME         the program folder
//   TESSEL_TEST         1 for the sample event of a test run; absent otherwise
#pragma once

#include <string>

#include "log/event_log.h"
#include "model/context.h"
#include "service/hook_runner.h"

namespace tessel {

struct HookSite {
  std::string Host;
  std::string Home;
};

// The unit's ups.status words for the hook: empty for address 0 and while it does not answer.
// fsd: a primary set the forced-shutdown flag; outputOff: its output is off on a request.
std::string HookUnitStatus(const Context& ctx, int addr, bool fsd, bool outputOff);

HookVars EventHookVars(const Context& ctx, const TEventRec& rec, const std::string& upsStatus,
                       const HookSite& site);

// The sample event of a test run: the first listed unit (or address 1) went to battery, with
// TESSEL_TEST=1.
HookVars SampleHookVars(const Context& ctx, double now, const HookSite& site);

// This machine's host name.
std::string LocalHostName();

}  // namespace tessel
