/*
 * Answers Get, GetNext and GetBulk by binary search over the view's Vars, so those must be sorted
 * by Name in Oid's lexicographic order. GetOne and NextOne each answer one range, and AnswerRead
 * runs them for each range; for GetBulk it also walks the repeaters forward one repetition at a
 * time.
 */
#include "snmp/mib_walk.h"

#include <algorithm>

namespace tessel {

namespace {

// An exact match wins. Otherwise an Objects entry strictly above the name gives noSuchInstance:
// with object X, a Get of X.5 is noSuchInstance but a Get of X itself is noSuchObject.
VarBind GetOne(const MibView& view, const Oid& name) {
  const auto it = std::lower_bound(view.Vars.begin(), view.Vars.end(), name,
                                   [](const VarBind& v, const Oid& n) { return v.Name < n; });
  if (it != view.Vars.end() && it->Name == name) return *it;
  for (const Oid& object : view.Objects)
    if (OidStartsWith(name, object) && name.size() > object.size())
      return VarBind::Exception(SnmpType::NoSuchInstance, name);
  return VarBind::Exception(SnmpType::NoSuchObject, name);
}

// The first served instance after start (or at it, with include) and before end (when given).
VarBind NextOne(const MibView& view, const Oid& start, bool include, const Oid& end) {
  auto it = std::lower_bound(view.Vars.begin(), view.Vars.end(), start,
                             [](const VarBind& v, const Oid& n) { return v.Name < n; });
  if (it != view.Vars.end() && it->Name == start && !include) ++it;
  // End is exclusive, so a first candidate equal to end counts as past it. The exception carries
  // start as its name.
  if (it == view.Vars.end() || (!end.empty() && !(it->Name < end)))
    return VarBind::Exception(SnmpType::EndOfMibView, start);
  return *it;
}

}  // namespace

std::vector<VarBind> AnswerRead(const MibView& view, const AgentxPdu& request, size_t maxVars) {
  std::vector<VarBind> out;
  const auto& ranges = request.Ranges;
  switch (request.Type) {
    case AgentxType::Get:
      for (const SearchRange& r : ranges) out.push_back(GetOne(view, r.Start));
      break;
    case AgentxType::GetNext:
      for (const SearchRange& r : ranges) out.push_back(NextOne(view, r.Start, r.Include, r.End));
      break;
    case AgentxType::GetBulk: {
      const size_t nonRep = std::min<size_t>(request.NonRepeaters, ranges.size());
      for (size_t i = 0; i < nonRep; ++i)
        out.push_back(NextOne(view, ranges[i].Start, ranges[i].Include, ranges[i].End));
      // Each repeater's cursor moves past its last answer. With maxVars 1000, 2 non-repeaters and
      // 3 repeaters, the loop below stops after 332 repetitions, at 998 bindings.
      std::vector<SearchRange> cursor(ranges.begin() + static_cast<std::ptrdiff_t>(nonRep),
                                      ranges.end());
      // Every repetition answers every repeater, as long as there is room for all of them.
      for (int rep = 0;
           rep < request.MaxRepetitions && !cursor.empty() && out.size() + cursor.size() <= maxVars;
           ++rep) {
        bool more = false;
        for (SearchRange& r : cursor) {
          VarBind v = NextOne(view, r.Start, r.Include, r.End);
          // A repeater at endOfMibView keeps its Start and answers endOfMibView again, and the
          // loop ends once a whole repetition found nothing new.
          if (v.Type != SnmpType::EndOfMibView) {
            r.Start = v.Name;
            r.Include = false;
            more = true;
          }
          out.push_back(std::move(v));
        }
        if (!more) break;
      }
      break;
    }
    default:
      break;
  }
  return out;
}

}  // namespace tessel
