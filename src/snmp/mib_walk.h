// Answers the AgentX read requests (Get, GetNext, GetBulk) over one view: every served instance
// with its value, in object-identifier order. The view knows nothing of the requests and the
// requests nothing of what the view shows.
#pragma once

#include <cstddef>
#include <vector>

#include "snmp/agentx_pdu.h"

namespace tessel {

struct MibView {
  std::vector<VarBind> Vars;  // sorted by Name
  // The objects (scalars without their ".0", table columns) the view knows: a Get of an instance
  // under one of them that is not served is noSuchInstance, anything else noSuchObject.
  std::vector<Oid> Objects;
};

// The answers to a Get, GetNext or GetBulk in the order of the request's ranges. maxVars bounds
// what a GetBulk returns (the master cuts the reply to the manager's size anyway).
std::vector<VarBind> AnswerRead(const MibView& view, const AgentxPdu& request,
                                size_t maxVars = 1000);

}  // namespace tessel
