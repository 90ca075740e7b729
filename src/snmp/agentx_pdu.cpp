/*
 * Encodes and decodes AgentX packets. Writer appends fields most-significant byte first, and
 * EncodeAgentx always sets the network-byte-order flag to match. Reader takes fields in whichever
 * order the received packet's flag names, and it keeps the first failure, so that later reads
 * yield zeros and the caller checks Failed once at the end. EncodeAgentx writes the header with a
 * zero length, the optional context and the payload for the type, then patches the length in.
 * DecodeAgentx validates the header, waits for the whole payload, and parses it with a Reader
 * bounded to that payload.
 */
#include "snmp/agentx_pdu.h"

#include <charconv>

namespace tessel {

namespace {

// Writer cuts longer identifiers to this many parts, and Reader fails on them.
constexpr size_t kMaxSubids = 128;  // the longest object identifier SNMP carries

// Types whose payload may start with a context string. For every other type the
// non-default-context flag is dropped in both directions.
bool HasContextField(AgentxType t) {
  switch (t) {
    case AgentxType::Register:
    case AgentxType::Unregister:
    case AgentxType::Get:
    case AgentxType::GetNext:
    case AgentxType::GetBulk:
    case AgentxType::TestSet:
    case AgentxType::Notify:
    case AgentxType::Ping:
    case AgentxType::IndexAllocate:
    case AgentxType::IndexDeallocate:
    case AgentxType::AddAgentCaps:
    case AgentxType::RemoveAgentCaps:
      return true;
    default:
      return false;
  }
}

class Writer {
 public:
  void U8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void U16(uint16_t v) {
    U8(static_cast<uint8_t>(v >> 8));
    U8(static_cast<uint8_t>(v));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v >> 16));
    U16(static_cast<uint16_t>(v));
  }
  void U64(uint64_t v) {
    U32(static_cast<uint32_t>(v >> 32));
    U32(static_cast<uint32_t>(v));
  }
  // Four header bytes (part count, prefix, include, reserved), then 32 bits per part: {1,3,6,1,4}
  // takes 4 + 5 * 4 = 24 bytes.
  void Id(const Oid& oid, bool include = false) {
    const size_t n = oid.size() > kMaxSubids ? kMaxSubids : oid.size();
    U8(static_cast<uint8_t>(n));
    U8(0);  // no prefix compression: every reader takes the long form
    U8(include ? 1 : 0);
    U8(0);
    for (size_t i = 0; i < n; ++i) U32(oid[i]);
  }
  // Padding is measured on the whole output. It aligns the string because every field written
  // before it comes in 4-byte units: "abcde" takes 4 + 5 + 3 = 12 bytes.
  void Octets(std::string_view s) {
    U32(static_cast<uint32_t>(s.size()));
    out_.append(s);
    while (out_.size() % 4) U8(0);
  }
  // The types not listed here, such as Null and the exception types, are written as a name with no
  // value.
  void Var(const VarBind& v) {
    U16(static_cast<uint16_t>(v.Type));
    U16(0);
    Id(v.Name);
    switch (v.Type) {
      case SnmpType::Integer:
      case SnmpType::Counter32:
      case SnmpType::Gauge32:
      case SnmpType::TimeTicks:
        U32(static_cast<uint32_t>(v.Number));
        break;
      case SnmpType::Counter64:
        U64(static_cast<uint64_t>(v.Number));
        break;
      case SnmpType::ObjectId:
        Id(v.Value);
        break;
      case SnmpType::OctetString:
      case SnmpType::IpAddress:
      case SnmpType::Opaque:
        Octets(v.Text);
        break;
      default:
        break;
    }
  }
  std::string& Out() { return out_; }

 private:
  std::string out_;
};

class Reader {
 public:
  Reader(std::string_view data, bool network) : data_(data), network_(network) {}
  bool Failed() const { return failed_; }
  bool AtEnd() const { return pos_ >= data_.size(); }
  const std::string& Why() const { return why_; }

  void Fail(const std::string& why) {
    if (!failed_) why_ = why;
    failed_ = true;
  }
  // On a shortfall, or once failed, it returns 0 and jumps to the end so that AtEnd stops the
  // loops in Vars and Ranges. Bytes 01 02 read as 0x0102 in network order and as 0x0201 otherwise.
  // Since pos_ never passes data_.size(), the subtraction cannot wrap.
  uint32_t Take(size_t n) {
    if (failed_ || data_.size() - pos_ < n) {
      Fail("the packet ends inside a field");
      pos_ = data_.size();
      return 0;
    }
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) {
      const auto b = static_cast<uint8_t>(data_[pos_ + (network_ ? i : n - 1 - i)]);
      v = (v << 8) | b;
    }
    pos_ += n;
    return v;
  }
  uint8_t U8() { return static_cast<uint8_t>(Take(1)); }
  uint16_t U16() { return static_cast<uint16_t>(Take(2)); }
  uint32_t U32() { return Take(4); }
  // In little-endian order the first 32-bit half is the low one.
  uint64_t U64() {
    const uint64_t a = U32(), b = U32();
    return network_ ? (a << 32) | b : (b << 32) | a;
  }
  // A nonzero prefix stands for 1.3.6.1.prefix, so prefix 4 with parts {1,42} gives
  // 1.3.6.1.4.1.42. The limit is checked again after the prefix is added: 125 parts with a prefix
  // make 130 and fail.
  Oid Id(bool* include = nullptr) {
    const uint8_t n = U8();
    const uint8_t prefix = U8();
    const uint8_t inc = U8();
    U8();
    if (include) *include = inc != 0;
    if (n > kMaxSubids) Fail("an object identifier has " + std::to_string(n) + " parts");
    Oid oid;
    if (failed_) return oid;
    if (prefix != 0) oid = {1, 3, 6, 1, prefix};
    for (uint8_t i = 0; i < n && !failed_; ++i) oid.push_back(U32());
    if (oid.size() > kMaxSubids) Fail("an object identifier has more than 128 parts");
    return oid;
  }
  // Padding is skipped up to a multiple of 4 counted from the start of this Reader's data, which
  // is the payload.
  std::string Octets() {
    const uint32_t n = U32();
    if (failed_ || n > data_.size() - pos_) {
      Fail("an octet string is longer than the packet");
      return {};
    }
    std::string s(data_.substr(pos_, n));
    pos_ += n;
    while (pos_ % 4 && !failed_) U8();
    return s;
  }
  // Integer is sign-extended from 32 bits and the other 32-bit types are zero-extended. An unknown
  // type fails because the size of its value, and so the rest of the packet, cannot be known.
  VarBind Var() {
    VarBind v;
    const uint16_t type = U16();
    U16();
    v.Type = static_cast<SnmpType>(type);
    v.Name = Id();
    switch (v.Type) {
      case SnmpType::Integer:
        v.Number = static_cast<int32_t>(U32());
        break;
      case SnmpType::Counter32:
      case SnmpType::Gauge32:
      case SnmpType::TimeTicks:
        v.Number = U32();
        break;
      case SnmpType::Counter64:
        v.Number = static_cast<int64_t>(U64());
        break;
      case SnmpType::ObjectId:
        v.Value = Id();
        break;
      case SnmpType::OctetString:
      case SnmpType::IpAddress:
      case SnmpType::Opaque:
        v.Text = Octets();
        break;
      case SnmpType::Null:
      case SnmpType::NoSuchObject:
      case SnmpType::NoSuchInstance:
      case SnmpType::EndOfMibView:
        break;
      default:
        Fail("a value has the unknown type " + std::to_string(type));
    }
    return v;
  }
  // A binding cut short by a failure is still pushed. The caller sees Failed and discards the
  // packet.
  std::vector<VarBind> Vars() {
    std::vector<VarBind> out;
    while (!AtEnd() && !failed_) out.push_back(Var());
    return out;
  }
  std::vector<SearchRange> Ranges() {
    std::vector<SearchRange> out;
    while (!AtEnd() && !failed_) {
      SearchRange r;
      r.Start = Id(&r.Include);
      r.End = Id();
      out.push_back(std::move(r));
    }
    return out;
  }

 private:
  std::string_view data_;
  bool network_;
  size_t pos_ = 0;
  bool failed_ = false;
  std::string why_;
};

}  // namespace

std::string OidText(const Oid& oid) {
  std::string s;
  for (uint32_t p : oid) s += (s.empty() ? "" : ".") + std::to_string(p);
  return s;
}

// One leading dot is accepted. An empty part, a trailing dot, a non-digit or a part beyond 32 bits
// gives an empty Oid: ".1.3.6" gives {1,3,6}, while "1..3" and "1.3." give {}.
Oid ParseOid(std::string_view text) {
  Oid oid;
  if (!text.empty() && text.front() == '.') text.remove_prefix(1);
  while (!text.empty()) {
    uint32_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end == text.data()) return {};
    oid.push_back(v);
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    if (text.empty()) break;
    if (text.front() != '.' || text.size() == 1) return {};
    text.remove_prefix(1);
  }
  return oid;
}

// True for an equal identifier and for an empty prefix.
bool OidStartsWith(const Oid& a, const Oid& prefix) {
  return a.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), a.begin());
}

VarBind VarBind::Int(Oid name, int32_t v) {
  VarBind b;
  b.Type = SnmpType::Integer;
  b.Name = std::move(name);
  b.Number = v;
  return b;
}

// Number holds v zero-extended, and the given type decides how Writer encodes it.
VarBind VarBind::Unsigned(SnmpType type, Oid name, uint32_t v) {
  VarBind b;
  b.Type = type;
  b.Name = std::move(name);
  b.Number = v;
  return b;
}

VarBind VarBind::Str(Oid name, std::string v) {
  VarBind b;
  b.Type = SnmpType::OctetString;
  b.Name = std::move(name);
  b.Text = std::move(v);
  return b;
}

VarBind VarBind::ObjectId(Oid name, Oid v) {
  VarBind b;
  b.Type = SnmpType::ObjectId;
  b.Name = std::move(name);
  b.Value = std::move(v);
  return b;
}

// A binding without a value, which suits the types Writer writes as a name only.
VarBind VarBind::Exception(SnmpType type, Oid name) {
  VarBind b;
  b.Type = type;
  b.Name = std::move(name);
  return b;
}

std::string EncodeAgentx(const AgentxPdu& pdu) {
  Writer w;
  const bool context = HasContextField(pdu.Type) && !pdu.Context.empty();
  w.U8(1);  // version
  w.U8(static_cast<uint8_t>(pdu.Type));
  // The caller's context bit is replaced by whether a context is actually written.
  uint8_t flags = static_cast<uint8_t>(pdu.Flags & ~kAgentxNonDefaultContext);
  if (context) flags |= kAgentxNonDefaultContext;
  w.U8(flags | kAgentxNetworkByteOrder);
  w.U8(0);
  w.U32(pdu.SessionId);
  w.U32(pdu.TransactionId);
  w.U32(pdu.PacketId);
  w.U32(0);  // the payload's length, filled in below
  if (context) w.Octets(pdu.Context);
  switch (pdu.Type) {
    case AgentxType::Open:
      w.U8(pdu.Timeout);
      w.U8(0);
      w.U16(0);
      w.Id(pdu.Id);
      w.Octets(pdu.Descr);
      break;
    case AgentxType::Close:
      w.U8(pdu.Reason);
      w.U8(0);
      w.U16(0);
      break;
    case AgentxType::Register:
    case AgentxType::Unregister:
      // Unregister's timeout byte is reserved and written as 0.
      w.U8(pdu.Type == AgentxType::Register ? pdu.Timeout : 0);
      w.U8(pdu.Priority);
      w.U8(pdu.RangeSubid);
      w.U8(0);
      w.Id(pdu.Subtree);
      // The upper bound is present only when a range part is named.
      if (pdu.RangeSubid) w.U32(pdu.UpperBound);
      break;
    case AgentxType::GetBulk:
      w.U16(pdu.NonRepeaters);
      w.U16(pdu.MaxRepetitions);
      [[fallthrough]];
    case AgentxType::Get:
    case AgentxType::GetNext:
      for (const SearchRange& r : pdu.Ranges) {
        w.Id(r.Start, r.Include);
        w.Id(r.End);
      }
      break;
    case AgentxType::Response:
      w.U32(pdu.SysUpTime);
      w.U16(pdu.Error);
      w.U16(pdu.Index);
      [[fallthrough]];
    case AgentxType::TestSet:
    case AgentxType::Notify:
      for (const VarBind& v : pdu.Vars) w.Var(v);
      break;
    default:  // the Set phases and Ping carry nothing more
      break;
  }
  std::string& out = w.Out();
  // The length counts the payload only. A Close packet has a 4-byte payload, which is patched in
  // as bytes 00 00 00 04.
  const auto len = static_cast<uint32_t>(out.size() - kAgentxHeaderSize);
  for (int i = 0; i < 4; ++i) out[16 + i] = static_cast<char>(len >> (24 - 8 * i));
  return out;
}

// NeedMore means the header or payload is incomplete. used is set only on Ok, so the caller drops
// that many bytes and decodes again for the next packet. On NeedMore or Bad, pdu may be partly
// filled, and why is set only on Bad.
AgentxDecode DecodeAgentx(std::string_view data, AgentxPdu& pdu, size_t& used, std::string& why) {
  if (data.size() < kAgentxHeaderSize) return AgentxDecode::NeedMore;
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(data[i]); };
  if (byte(0) != 1) {
    why = "version " + std::to_string(byte(0)) + " is not AgentX 1";
    return AgentxDecode::Bad;
  }
  // The byte order must be known before any multi-byte header field is read.
  const bool network = (byte(2) & kAgentxNetworkByteOrder) != 0;
  Reader head(data.substr(0, kAgentxHeaderSize), network);
  head.U8();
  const uint8_t type = head.U8();
  const uint8_t flags = head.U8();
  head.U8();
  pdu = AgentxPdu{};
  pdu.SessionId = head.U32();
  pdu.TransactionId = head.U32();
  pdu.PacketId = head.U32();
  const uint32_t length = head.U32();
  // Known types run from 1 up to the value of Response.
  if (type < 1 || type > static_cast<uint8_t>(AgentxType::Response)) {
    why = "unknown packet type " + std::to_string(type);
    return AgentxDecode::Bad;
  }
  // The length is checked before waiting for the payload, so an oversized one is refused instead
  // of being buffered.
  if (length > kAgentxMaxPayload || length % 4 != 0) {
    why = "payload length " + std::to_string(length) + " is not allowed";
    return AgentxDecode::Bad;
  }
  if (data.size() - kAgentxHeaderSize < length) return AgentxDecode::NeedMore;
  pdu.Type = static_cast<AgentxType>(type);
  // The byte-order bit is dropped because EncodeAgentx sets it on every packet.
  pdu.Flags = static_cast<uint8_t>(flags & ~kAgentxNetworkByteOrder);
  // Bounding the Reader to the payload keeps fields from reading into the next packet and makes
  // the lists end where the payload ends.
  Reader r(data.substr(kAgentxHeaderSize, length), network);
  if ((flags & kAgentxNonDefaultContext) && HasContextField(pdu.Type)) pdu.Context = r.Octets();
  if (!HasContextField(pdu.Type)) pdu.Flags &= static_cast<uint8_t>(~kAgentxNonDefaultContext);
  switch (pdu.Type) {
    case AgentxType::Open:
      pdu.Timeout = r.U8();
      r.U8();
      r.U16();
      pdu.Id = r.Id();
      pdu.Descr = r.Octets();
      break;
    case AgentxType::Close:
      pdu.Reason = r.U8();
      r.U8();
      r.U16();
      break;
    case AgentxType::Register:
    case AgentxType::Unregister: {
      const uint8_t timeout = r.U8();  // reserved in Unregister
      if (pdu.Type == AgentxType::Register) pdu.Timeout = timeout;
      pdu.Priority = r.U8();
      pdu.RangeSubid = r.U8();
      r.U8();
      pdu.Subtree = r.Id();
      if (pdu.RangeSubid) pdu.UpperBound = r.U32();
      break;
    }
    case AgentxType::GetBulk:
      pdu.NonRepeaters = r.U16();
      pdu.MaxRepetitions = r.U16();
      [[fallthrough]];
    case AgentxType::Get:
    case AgentxType::GetNext:
      pdu.Ranges = r.Ranges();
      break;
    case AgentxType::Response:
      pdu.SysUpTime = r.U32();
      pdu.Error = r.U16();
      pdu.Index = r.U16();
      [[fallthrough]];
    case AgentxType::TestSet:
    case AgentxType::Notify:
      pdu.Vars = r.Vars();
      break;
    default:  // nothing this subagent reads; the payload is skipped
      break;
  }
  if (r.Failed()) {
    why = r.Why();
    return AgentxDecode::Bad;
  }
  used = kAgentxHeaderSize + length;
  return AgentxDecode::Ok;
}

}  // namespace tessel
