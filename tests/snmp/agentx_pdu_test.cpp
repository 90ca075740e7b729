// The AgentX packets as the master writes and reads them: byte layouts pinned against hand-made
// packets, both byte orders read, every packet type round-trips, and broken or partial input is
// told apart from a whole packet.
#include "snmp/agentx_pdu.h"

#include <gtest/gtest.h>

#include <string>

namespace tessel {
namespace {

// Each int becomes one char, so values such as 0x10 or 0xFF turn into single raw bytes and the
// hand-made packets read as bytes.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

TEST(AgentxPdu, OpenIsWrittenInNetworkOrderWithPaddedText) {
  AgentxPdu open;
  open.Type = AgentxType::Open;
  open.PacketId = 7;
  open.Timeout = 5;
  open.Id = {1, 3, 6};
  open.Descr = "abcde";
  // The header is version 1, type 1, flags 0x10 (network order), a reserved byte, then session 0,
  // transaction 0, packet 7 and a payload length of 32. That 32 is 4 for the timeout, 4 plus 3×4
  // for the three-subid id, and 4 plus "abcde" padded to 8 for the descr.
  EXPECT_EQ(
      EncodeAgentx(open),
      Bytes({1, 1, 0x10, 0, 0,   0,   0,   0,   0,   0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 32,  // header
             5, 0, 0,    0,                                                             // timeout
             3, 0, 0,    0, 0,   0,   0,   1,   0,   0, 0, 3, 0, 0, 0, 6,               // id
             0, 0, 0,    5, 'a', 'b', 'c', 'd', 'e', 0, 0, 0}));                        // descr
}

// Flags 0x08 without 0x10 mean a non-default context in little-endian order. The payload of 40 is
// the context (4 plus 4), the start id (4 plus 6×4) and the null end (4). Its prefix 2 expands to
// 1.3.6.1.2 ahead of 1.33.1.1.5.0.
TEST(AgentxPdu, LittleEndianGetWithContextAndPrefixedOidIsRead) {
  // What a master in little-endian order sends: Get in context "ups3" for 1.3.6.1.2.1.33.1.1.5.0
  // written with the internet prefix (2), then the null end.
  const std::string in =
      Bytes({1,  5, 0x08, 0, 1, 0, 0, 0, 2,   0,   0,   0,   3, 0, 0, 0,
             40, 0, 0,    0, 4, 0, 0, 0, 'u', 'p', 's', '3',                // context
             6,  2, 0,    0, 1, 0, 0, 0, 33,  0,   0,   0,   1, 0, 0, 0,    // start ...
             1,  0, 0,    0, 5, 0, 0, 0, 0,   0,   0,   0,   0, 0, 0, 0});  // ... end
  AgentxPdu pdu;
  size_t used = 0;
  std::string why;
  ASSERT_EQ(DecodeAgentx(in, pdu, used, why), AgentxDecode::Ok) << why;
  // used counts the bytes of the one packet taken, here the whole input.
  EXPECT_EQ(used, in.size());
  EXPECT_EQ(pdu.Type, AgentxType::Get);
  EXPECT_EQ(pdu.SessionId, 1u);
  EXPECT_EQ(pdu.TransactionId, 2u);
  EXPECT_EQ(pdu.PacketId, 3u);
  EXPECT_EQ(pdu.Context, "ups3");
  ASSERT_EQ(pdu.Ranges.size(), 1u);
  EXPECT_EQ(OidText(pdu.Ranges[0].Start), "1.3.6.1.2.1.33.1.1.5.0");
  EXPECT_TRUE(pdu.Ranges[0].End.empty());
}

TEST(AgentxPdu, EveryPacketTypeRoundTrips) {
  VarBind counter64 = VarBind::Unsigned(SnmpType::Counter64, {1, 2}, 0);
  // The cast fills all 64 bits, so both halves of the Counter64 must survive the round trip.
  counter64.Number = static_cast<int64_t>(0x0123456789ABCDEFULL);
  const std::vector<VarBind> vars = {
      VarBind::Int({1, 3, 6, 1, 2, 1, 33, 1, 2, 6, 0}, -12),
      VarBind::Unsigned(SnmpType::Gauge32, {1, 1}, 0xFFFFFFFFu),
      VarBind::Unsigned(SnmpType::TimeTicks, {1, 1, 2}, 12345),
      VarBind::Unsigned(SnmpType::Counter32, {1, 1, 3}, 7),
      counter64,
      VarBind::Str({1, 4}, std::string("a\0b\xff", 4)),
      VarBind::ObjectId({1, 5}, {1, 3, 6, 1, 2, 1, 33, 1, 6, 3, 2}),
      VarBind::Exception(SnmpType::NoSuchObject, {1, 6}),
      VarBind::Exception(SnmpType::NoSuchInstance, {1, 7}),
      VarBind::Exception(SnmpType::EndOfMibView, {1, 8}),
      VarBind::Exception(SnmpType::Null, {}),
  };
  std::vector<AgentxPdu> pdus;
  // make hands back a reference into pdus. emplace_back may move the elements, so each reference
  // is used only before the next make.
  auto make = [&](AgentxType t) -> AgentxPdu& {
    AgentxPdu p;
    p.Type = t;
    p.SessionId = 0x01020304;
    p.TransactionId = 9;
    p.PacketId = 0xFFFFFFFF;
    return pdus.emplace_back(p);
  };
  AgentxPdu& open = make(AgentxType::Open);
  open.Timeout = 10;
  open.Id = {1, 3, 6, 1, 2, 1, 33};
  open.Descr = "units";
  make(AgentxType::Close).Reason = kCloseShutdown;
  AgentxPdu& reg = make(AgentxType::Register);
  reg.Context = "ups12";
  reg.Timeout = 3;
  reg.Priority = 100;
  reg.Subtree = {1, 3, 6, 1, 2, 1, 33};
  AgentxPdu& ranged = make(AgentxType::Register);
  ranged.RangeSubid = 7;
  ranged.UpperBound = 40;
  ranged.Subtree = {1, 3, 6, 1, 2, 1, 33, 1};
  make(AgentxType::Unregister).Subtree = {1, 3};
  for (AgentxType t : {AgentxType::Get, AgentxType::GetNext, AgentxType::GetBulk}) {
    AgentxPdu& g = make(t);
    g.Context = "ups1";
    g.Ranges = {{{1, 3, 6}, true, {1, 4}}, {{1, 3, 6, 1, 2, 1, 33, 1, 1, 1, 0}, false, {}}};
    if (t == AgentxType::GetBulk) {
      g.NonRepeaters = 1;
      g.MaxRepetitions = 25;
    }
  }
  make(AgentxType::TestSet).Vars = vars;
  for (AgentxType t : {AgentxType::CommitSet, AgentxType::UndoSet, AgentxType::CleanupSet}) make(t);
  AgentxPdu& notify = make(AgentxType::Notify);
  notify.Context = "ups252";
  notify.Vars = vars;
  make(AgentxType::Ping).Context = "ups2";
  AgentxPdu& resp = make(AgentxType::Response);
  resp.SysUpTime = 4242;
  resp.Error = kDuplicateRegistration;
  resp.Index = 2;
  resp.Vars = vars;

  for (const AgentxPdu& p : pdus) {
    AgentxPdu expected = p;
    // A non-empty Context makes the decoded packet carry the non-default-context flag, so the
    // expected copy gets it too.
    if (!expected.Context.empty()) expected.Flags |= kAgentxNonDefaultContext;
    const std::string bytes = EncodeAgentx(p);
    EXPECT_EQ(bytes.size() % 4, 0u);
    AgentxPdu back;
    size_t used = 0;
    std::string why;
    // The appended "trailing" checks that the decoder stops at the packet's own length and leaves
    // the rest for the next packet.
    ASSERT_EQ(DecodeAgentx(bytes + "trailing", back, used, why), AgentxDecode::Ok)
        << static_cast<int>(p.Type) << ": " << why;
    EXPECT_EQ(used, bytes.size());
    EXPECT_EQ(back, expected) << "type " << static_cast<int>(p.Type);
    // Every cut short of the whole packet waits for more.
    for (size_t cut = 0; cut < bytes.size(); cut += 3)
      EXPECT_EQ(DecodeAgentx(bytes.substr(0, cut), back, used, why), AgentxDecode::NeedMore);
  }
}

TEST(AgentxPdu, BrokenPacketsAreToldApart) {
  AgentxPdu resp;
  resp.Type = AgentxType::Response;
  resp.Vars = {VarBind::Str({1, 3}, "abc")};
  const std::string good = EncodeAgentx(resp);
  struct Case {
    const char* what;
    std::string bytes;
  };
  // good is a network-order Response: a 20-byte header, then 8 bytes of sysUpTime, error and
  // index, then the varbind's type word, its two-subid id (4 plus 8) and the string's length word
  // and text.
  std::string badVersion = good;
  badVersion[0] = 2;
  std::string badType = good;
  badType[1] = 19;
  std::string oddLength = good;
  // Byte 19 is the low byte of the payload length; adding 2 and two bytes keeps the packet whole
  // but the length odd to 4.
  oddLength[19] = static_cast<char>(oddLength[19] + 2);
  oddLength += "xx";
  std::string huge = good;
  // Byte 16 is the high byte of the payload length, which makes it far larger than any packet.
  huge[16] = 0x7F;
  std::string longString = good;  // the string's length runs past the payload
  // Offset 47 is the low byte of the string's length word, set to 100 while only "abc" follows.
  longString[20 + 8 + 4 + 4 + 8 + 3] = 100;
  std::string badValueType = good;
  // Offset 29 is the low byte of the varbind's value type.
  badValueType[20 + 8 + 1] = 99;
  std::string tooManySubids = good;
  // Offset 32 is the id's subid count, set to 200.
  tooManySubids[20 + 8 + 4] = static_cast<char>(200);
  const Case cases[] = {
      {"version", badVersion},
      {"packet type", badType},
      {"length not a multiple of 4", oddLength},
      {"length beyond the limit", huge},
      {"string past the end", longString},
      {"value type", badValueType},
      {"object identifier too long", tooManySubids},
  };
  for (const Case& c : cases) {
    AgentxPdu out;
    size_t used = 0;
    std::string why;
    EXPECT_EQ(DecodeAgentx(c.bytes, out, used, why), AgentxDecode::Bad) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
  }
}

TEST(AgentxPdu, OidTextRoundTripsAndRejectsMalformedText) {
  // A leading dot is accepted. The largest 32-bit subid round-trips, while one past it, empty
  // parts and other separators all give an empty Oid.
  EXPECT_EQ(ParseOid(".1.3.6.1.2.1.33"), (Oid{1, 3, 6, 1, 2, 1, 33}));
  EXPECT_EQ(OidText(ParseOid("1.3.4294967295")), "1.3.4294967295");
  for (const char* bad : {"1..3", "1.3.", "a.b", "1.3.4294967296", "1,3"})
    EXPECT_TRUE(ParseOid(bad).empty()) << bad;
  // OidStartsWith asks whether the first id begins with the second, so a shorter first id never
  // matches.
  EXPECT_TRUE(OidStartsWith({1, 3, 6, 1}, {1, 3}));
  EXPECT_FALSE(OidStartsWith({1, 3}, {1, 3, 6}));
}

}  // namespace
}  // namespace tessel
