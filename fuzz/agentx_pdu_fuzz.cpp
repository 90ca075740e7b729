// The AgentX reader on whatever the master's socket might carry, packet after packet as the
// subagent reads them. A packet read whole must write back to bytes that read as the same packet;
// a read request must be answered from a unit's view without running past it; anything else must
// be told as incomplete or broken, never crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "snmp/agentx_pdu.h"
#include "snmp/mib_walk.h"
#include "snmp/ups_mib.h"

using namespace tessel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Context* ctx = [] {
    auto* c = new Context;
    InitUpsTable(c->model.UpsTable);
    c->settings.PortInfo.Protocol = 1;
    TEquipRec rec;
    rec.Addr = 3;
    rec.Name = MakeNameField("unit 3");
    AppendDevice(c->model.EquipList, rec);
    c->model.UpsTable[3].CommState = kCommOk;
    c->model.UpsTable[3].RunState = kRunBattery;
    return c;
  }();
  static UpsMib mib(*ctx, nullptr);
  static const MibView view = [] {
    mib.Update(3, 0);
    return mib.View(3, 100);
  }();

  std::string_view in(reinterpret_cast<const char*>(data), size);
  while (!in.empty()) {
    AgentxPdu pdu;
    size_t used = 0;
    std::string why;
    const AgentxDecode r = DecodeAgentx(in, pdu, used, why);
    if (r == AgentxDecode::Bad && why.empty()) __builtin_trap();
    if (r != AgentxDecode::Ok) break;
    if (used < kAgentxHeaderSize || used > in.size()) __builtin_trap();
    in.remove_prefix(used);

    const std::string again = EncodeAgentx(pdu);
    AgentxPdu back;
    size_t usedAgain = 0;
    if (DecodeAgentx(again, back, usedAgain, why) != AgentxDecode::Ok) __builtin_trap();
    if (usedAgain != again.size()) __builtin_trap();
    // An empty context is written as none.
    if (pdu.Context.empty()) pdu.Flags &= static_cast<uint8_t>(~kAgentxNonDefaultContext);
    if (!(back == pdu)) __builtin_trap();

    const std::vector<VarBind> answer = AnswerRead(view, pdu, 200);
    if (answer.size() > 200 + pdu.Ranges.size()) __builtin_trap();
  }
  return 0;
}
