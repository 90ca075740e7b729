// The AgentX protocol's packets (version 1): a subagent's side of the conversation with the
// machine's SNMP agent. Plain bytes in and out, so the socket code and the tests share one codec.
// Packets are written in network byte order; packets in either byte order are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessel {

using Oid = std::vector<uint32_t>;

// "1.3.6.1.2.1.33" and back; ParseOid gives an empty Oid for text that is none.
std::string OidText(const Oid& oid);
Oid ParseOid(std::string_view text);
// a lies below (or is) prefix.
bool OidStartsWith(const Oid& a, const Oid& prefix);

enum class AgentxType : uint8_t {
  Open = 1,
  Close = 2,
  Register = 3,
  Unregister = 4,
  Get = 5,
  GetNext = 6,
  GetBulk = 7,
  TestSet = 8,
  CommitSet = 9,
  UndoSet = 10,
  CleanupSet = 11,
  Notify = 12,
  Ping = 13,
  IndexAllocate = 14,
  IndexDeallocate = 15,
  AddAgentCaps = 16,
  RemoveAgentCaps = 17,
  Response = 18,
};

// Header flags.
constexpr uint8_t kAgentxInstanceRegistration = 0x01;
constexpr uint8_t kAgentxNonDefaultContext = 0x08;
constexpr uint8_t kAgentxNetworkByteOrder = 0x10;

// Value types of a variable binding.
enum class SnmpType : uint16_t {
  Integer = 2,
  OctetString = 4,
  Null = 5,
  ObjectId = 6,
  IpAddress = 64,
  Counter32 = 65,
  Gauge32 = 66,
  TimeTicks = 67,
  Opaque = 68,
  Counter64 = 70,
  NoSuchObject = 128,
  NoSuchInstance = 129,
  EndOfMibView = 130,
};

// res.error of a Response: the SNMP errors and AgentX's own.
enum AgentxError : uint16_t {
  kNoError = 0,
  kTooBig = 1,
  kGenErr = 5,
  kNoAccess = 6,
  kWrongType = 7,
  kWrongLength = 8,
  kWrongValue = 10,
  kNoCreation = 11,
  kInconsistentValue = 12,
  kResourceUnavailable = 13,
  kCommitFailed = 14,
  kUndoFailed = 15,
  kNotWritable = 17,
  kOpenFailed = 256,
  kNotOpen = 257,
  kDuplicateRegistration = 263,
  kUnknownRegistration = 264,
  kUnknownAgentCaps = 265,
  kParseError = 266,
  kRequestDenied = 267,
  kProcessingError = 268,
};

// Close reasons.
enum AgentxCloseReason : uint8_t {
  kCloseOther = 1,
  kCloseParseError = 2,
  kCloseProtocolError = 3,
  kCloseTimeouts = 4,
  kCloseShutdown = 5,
  kCloseByManager = 6,
};

struct VarBind {
  SnmpType Type = SnmpType::Null;
  Oid Name;
  int64_t Number = 0;  // Integer (signed), Counter32/Gauge32/TimeTicks, Counter64
  std::string Text;    // OctetString, Opaque, IpAddress (4 bytes)
  Oid Value;           // ObjectId

  static VarBind Int(Oid name, int32_t v);
  static VarBind Unsigned(SnmpType type, Oid name, uint32_t v);
  static VarBind Str(Oid name, std::string v);
  static VarBind ObjectId(Oid name, Oid v);
  static VarBind Exception(SnmpType type, Oid name);
  bool operator==(const VarBind&) const = default;
};

struct SearchRange {
  Oid Start;
  bool Include = false;  // Start itself may be the answer
  Oid End;               // empty: no end
  bool operator==(const SearchRange&) const = default;
};

// One packet. Which fields count depends on Type.
struct AgentxPdu {
  AgentxType Type = AgentxType::Ping;
  uint8_t Flags = 0;  // without the byte-order flag, which the codec handles
  uint32_t SessionId = 0;
  uint32_t TransactionId = 0;
  uint32_t PacketId = 0;
  std::string Context;  // kAgentxNonDefaultContext in Flags says it is there
  // Open: the master's wait for an answer in seconds (0: its default), the subagent's id and text.
  // Register: Timeout as well.
  uint8_t Timeout = 0;
  Oid Id;
  std::string Descr;
  // Close
  uint8_t Reason = kCloseOther;
  // Register / Unregister
  uint8_t Priority = 127;
  uint8_t RangeSubid = 0;
  Oid Subtree;
  uint32_t UpperBound = 0;
  // Get, GetNext, GetBulk
  uint16_t NonRepeaters = 0;
  uint16_t MaxRepetitions = 0;
  std::vector<SearchRange> Ranges;
  // Response
  uint32_t SysUpTime = 0;
  uint16_t Error = 0;
  uint16_t Index = 0;
  // Response, TestSet, Notify
  std::vector<VarBind> Vars;
  bool operator==(const AgentxPdu&) const = default;
};

constexpr size_t kAgentxHeaderSize = 20;
// Longer packets are refused: nothing this subagent is asked needs more.
constexpr uint32_t kAgentxMaxPayload = 1 << 20;

std::string EncodeAgentx(const AgentxPdu& pdu);

enum class AgentxDecode { Ok, NeedMore, Bad };
// Reads the first packet of data. Ok: pdu is filled and used says how many bytes it took.
// NeedMore: the packet is not complete yet. Bad: the bytes are no packet (why says what is wrong);
// the stream cannot be resynchronised then.
AgentxDecode DecodeAgentx(std::string_view data, AgentxPdu& pdu, size_t& used, std::string& why);

}  // namespace tessel
