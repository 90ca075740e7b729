// The network UPS protocol as clients meet it: what anyone may read, what needs which user, the
// units' variables and status words, and the command requests it fills.
#include "nut/nut_protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/settings_file.h"
#include "log/event_log.h"
#include "model/cmd_request.h"
#include "protocol/modbus_crc.h"
#include "protocol/modbus_driver.h"

namespace tessel {
namespace {

// Users file shared by most tests. op's quoted password keeps its "#" and blanks, and its two
// instcmds lines add up to three commands. ALL gives admin every command. mon is an upsmon primary
// with no actions line, yet the users-file test shows it may still force a shutdown; watch is a
// secondary.
constexpr const char* kUsers = R"(# users of the test
[mon]
  password = pw
  upsmon primary
[watch]
  password = "w"
  upsmon secondary
[op]
  password = "two words # not a comment"
  instcmds = load.off
  instcmds = test.battery.start test.battery.stop
  actions = SET
[admin]
  password = adm
  instcmds = ALL
  actions = SET FSD
)";

// Fixture: one server over a fresh Context with two listed units, of which only address 1 has
// readings and a working line. Each test talks through the session s_, and ctx_.cmd.CmdSlots shows
// what a request queued for the driver.
class NutDialogue : public ::testing::Test {
 protected:
  // nut_ is built in the initializer list from ctx_, which works only because ctx_ is declared
  // before nut_; the unit table is initialized in the body, before any request reaches the server.
  NutDialogue() : nut_(ctx_, ParseNutUsers(kUsers)) {
    InitUpsTable(ctx_.model.UpsTable);
    // Under choice 2 a parameter write is preceded by the unlock write, as
    // WritesGoThroughTheParameterChecks shows; choice 0 has no commands or writes, and choice 3
    // has no unlock write.
    ctx_.settings.PortInfo.Protocol = 2;
    Add(1, "Server room");
    Add(2, "Lab \"B\"");
    // The table is indexed by unit address, so ups1 reads UpsTable[1]; only this unit gets a
    // communication state, which leaves ups2 as never heard from.
    TUpsInfo& u = ctx_.model.UpsTable[1];
    u.CommState = kCommOk;
    u.RunState = kRunOnline;
    u.InputSupply = 1;
    u.BattCapa = 87;
    // Minutes: battery.runtime reports 42 × 60 = 2520 seconds.
    u.BattLivingTime = 42;
    // Voltages are reported with one decimal, so 271.25 reads "271.2" and the 230 below reads
    // "230.0", while the load keeps no decimals ("42").
    u.DCInputV = 271.25;
    u.InputV_A = 229.5;
    u.OutputV_A = 230;
    u.OutputFreq = 50;
    u.LoadPer_A = 42;
    // Raw values: 220 lists as "380V", and 175 reads as the end-of-discharge voltage "1.75", one
    // hundredth per step.
    u.Params.VoltLevel = 220;
    u.Params.EodV = 175;
    u.Params.StatusCtrl = 0x2000;  // boost charge disabled, buzzer on
    // The peer address shows in LIST CLIENT and in audit lines.
    s_.Peer = "10.0.0.5";
  }

  // Registers one unit in the equipment list under the given address; the ups<addr> name follows
  // the address, and the name becomes the description, with its quotes escaped in replies.
  void Add(uint8_t addr, const std::string& name) {
    TEquipRec rec;
    rec.Addr = addr;
    rec.Name = MakeNameField(name);
    AppendDevice(ctx_.model.EquipList, rec);
  }

  // One request line in, the whole reply text out with its trailing newline; an empty string means
  // no reply.
  std::string Say(const std::string& line) { return nut_.Handle(s_, line); }
  // An ASSERT that fails inside a void helper ends only the helper, not the calling test, so the
  // later expectations report what follows from the failed login.
  void LogIn(const std::string& user, const std::string& password) {
    ASSERT_EQ(Say("USERNAME " + user), "OK\n");
    ASSERT_EQ(Say("PASSWORD " + password), "OK\n");
  }
  // Counts command slots whose Pending is nonzero, that is writes still waiting for the driver;
  // tests use it to show that a refused request queued nothing.
  int PendingSlots() const {
    int n = 0;
    for (const TCmdRequest& r : ctx_.cmd.CmdSlots) n += r.Pending != 0;
    return n;
  }

  // Declaration order is construction order: ctx_ first, then nut_ bound to it, then s_.
  Context ctx_;
  NutProtocol nut_;
  NutSession s_;
};

TEST_F(NutDialogue, AnyoneListsTheUnitsAndReadsTheirVariables) {
  EXPECT_EQ(Say("LIST UPS"),
            "BEGIN LIST UPS\nUPS ups1 \"Server room\"\nUPS ups2 \"Lab \\\"B\\\"\"\nEND LIST UPS\n");
  EXPECT_EQ(Say("GET UPSDESC ups2"), "UPSDESC ups2 \"Lab \\\"B\\\"\"\n");
  // Online on mains supply gives plain OL, as in the NutStatus table below.
  EXPECT_EQ(Say("GET VAR ups1 ups.status"), "VAR ups1 ups.status \"OL\"\n");
  EXPECT_EQ(Say("GET VAR ups1 battery.runtime"), "VAR ups1 battery.runtime \"2520\"\n");
  // NUMBER for a read-only number; RW ENUM marks a writable value chosen from a list.
  EXPECT_EQ(Say("GET TYPE ups1 battery.charge"), "TYPE ups1 battery.charge NUMBER\n");
  EXPECT_EQ(Say("GET TYPE ups1 ups.beeper.status"), "TYPE ups1 ups.beeper.status RW ENUM\n");

  const std::string list = Say("LIST VAR ups1");
  for (const char* line :
       {"VAR ups1 device.type \"ups\"\n", "VAR ups1 driver.name \"tessel\"\n",
        "VAR ups1 battery.charge \"87\"\n", "VAR ups1 battery.voltage \"271.2\"\n",
        "VAR ups1 input.voltage \"229.5\"\n", "VAR ups1 output.voltage \"230.0\"\n",
        "VAR ups1 output.frequency \"50.0\"\n", "VAR ups1 ups.load \"42\"\n",
        "VAR ups1 ups.tessel.voltage.level \"380V\"\n",
        "VAR ups1 ups.tessel.battery.eod.voltage \"1.75\"\n",
        "VAR ups1 ups.beeper.status \"enabled\"\n",
        "VAR ups1 ups.tessel.battery.boost \"disabled\"\n"})
    EXPECT_NE(list.find(line), std::string::npos) << line << list;
  // rfind at position 0 tests for a prefix.
  EXPECT_EQ(list.rfind("BEGIN LIST VAR ups1\n", 0), 0u);
  // device.model appears only once a model code is set, as the last two lines show.
  EXPECT_EQ(list.find("device.model"), std::string::npos) << "no model code entered";
  // The size check keeps substr from throwing on a short reply; 18 is the length of "END LIST VAR
  // ups1" with its newline.
  EXPECT_TRUE(list.size() > 20 && list.substr(list.size() - 18) == "END LIST VAR ups1\n");

  ctx_.model.ModelCode = "ZEV702";
  EXPECT_EQ(Say("GET VAR ups1 device.model"), "VAR ups1 device.model \"ZEV702\"\n");
}

// Staleness is judged per request: ups2 never answered, kCommError still counts as data, kCommLost
// does not, and with the line closed every live value is stale.
TEST_F(NutDialogue, ALostOrUnheardUnitAndAClosedLineAreStale) {
  EXPECT_EQ(Say("GET VAR ups2 ups.status"), "ERR DATA-STALE\n");  // never answered
  EXPECT_EQ(Say("LIST VAR ups2"), "ERR DATA-STALE\n");
  ctx_.model.UpsTable[1].CommState = kCommError;  // a few misses: still data
  EXPECT_EQ(Say("GET VAR ups1 ups.status"), "VAR ups1 ups.status \"OL\"\n");
  ctx_.model.UpsTable[1].CommState = kCommLost;
  EXPECT_EQ(Say("GET VAR ups1 ups.status"), "ERR DATA-STALE\n");
  ctx_.model.UpsTable[1].CommState = kCommOk;
  nut_.SetLineOpen(false);
  EXPECT_EQ(Say("LIST RW ups1"), "ERR DATA-STALE\n");
  // What a unit is and can do does not go stale.
  EXPECT_EQ(Say("GET UPSDESC ups1"), "UPSDESC ups1 \"Server room\"\n");
  // Commands depend on the protocol choice, not on readings, so they still list.
  EXPECT_NE(Say("LIST CMD ups1").find("CMD ups1 load.off\n"), std::string::npos);
}

// Each malformed or unknown request gets its own protocol error and leaves the connection open;
// only an overlong line also closes the session.
TEST_F(NutDialogue, RequestsOutsideTheProtocolGetItsErrorWords) {
  struct Case {
    const char* line;
    const char* reply;
  };
  // A unit name must be "ups" followed by the exact number of a listed address, so ups01 and ups0
  // fail. An unclosed quote gives INVALID-ARGUMENT, NETVER answers the protocol version, an empty
  // line gets no reply, and a range list may be empty.
  const Case cases[] = {
      {"GET VAR ups3 ups.status", "ERR UNKNOWN-UPS\n"},  // not in the list
      {"GET VAR ups01 ups.status", "ERR UNKNOWN-UPS\n"},
      {"GET VAR ups0 ups.status", "ERR UNKNOWN-UPS\n"},
      {"GET VAR ups1 no.such", "ERR VAR-NOT-SUPPORTED\n"},
      {"GET VAR ups1", "ERR INVALID-ARGUMENT\n"},
      {"GET CMDDESC ups1 shutdown.return", "ERR CMD-NOT-SUPPORTED\n"},
      {"LIST VAR", "ERR INVALID-ARGUMENT\n"},
      {"LIST SOMETHING ups1", "ERR INVALID-ARGUMENT\n"},
      {"GET VAR ups1 \"ups.status", "ERR INVALID-ARGUMENT\n"},
      {"FROB ups1", "ERR UNKNOWN-COMMAND\n"},
      {"STARTTLS", "ERR FEATURE-NOT-CONFIGURED\n"},
      {"NETVER", "1.3\n"},
      {"", ""},
      {"LIST RANGE ups1 ups.tessel.battery.groups",
       "BEGIN LIST RANGE ups1 ups.tessel.battery.groups\n"
       "END LIST RANGE ups1 ups.tessel.battery.groups\n"},
      {"LIST ENUM ups1 ups.tessel.frequency.level",
       "BEGIN LIST ENUM ups1 ups.tessel.frequency.level\n"
       "ENUM ups1 ups.tessel.frequency.level \"50Hz\"\n"
       "ENUM ups1 ups.tessel.frequency.level \"60Hz\"\n"
       "END LIST ENUM ups1 ups.tessel.frequency.level\n"},
      {"GET CMDDESC ups1 load.off", "CMDDESC ups1 load.off \"Turn off the load immediately\"\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Say(c.line), c.reply) << c.line;
  EXPECT_FALSE(s_.Close);
  // One byte over kNutMaxLine is refused and sets Close, so the caller drops the connection.
  EXPECT_EQ(Say(std::string(kNutMaxLine + 1, 'A')), "ERR TOO-LONG\n");
  EXPECT_TRUE(s_.Close);
}

// The order is USERNAME, PASSWORD, then a command; each missing step has its own error, and a
// second USERNAME is refused.
TEST_F(NutDialogue, CommandsNeedAUserTheUsersFileAllowsAndQueueTheUnitsWrite) {
  EXPECT_EQ(Say("INSTCMD ups1 load.off"), "ERR USERNAME-REQUIRED\n");
  ASSERT_EQ(Say("USERNAME op"), "OK\n");
  EXPECT_EQ(Say("USERNAME admin"), "ERR ALREADY-SET-USERNAME\n");
  EXPECT_EQ(Say("INSTCMD ups1 load.off"), "ERR PASSWORD-REQUIRED\n");
  // A quoted password is unquoted before it is compared.
  ASSERT_EQ(Say("PASSWORD \"two words # not a comment\""), "OK\n");
  // The password is right, but load.on is not among op's instcmds, so the reply is ACCESS-DENIED
  // and nothing is queued.
  EXPECT_EQ(Say("INSTCMD ups1 load.on"), "ERR ACCESS-DENIED\n");  // not among op's commands
  EXPECT_EQ(PendingSlots(), 0);

  EXPECT_EQ(Say("INSTCMD ups1 load.off"), "OK\n");
  // Under choice 2 a command takes slot 1; slot 0 holds the unlock write when a parameter is
  // written.
  EXPECT_NE(ctx_.cmd.CmdSlots[1].Pending, 0);
  EXPECT_EQ(ctx_.cmd.CmdSlots[1].Addr, 1);
  EXPECT_EQ(ctx_.cmd.CmdSlots[1].Reg, kRegSwitchOff);
  // The slot still waits for the line: refused, the waiting write stays as it was.
  EXPECT_EQ(Say("INSTCMD ups1 test.battery.stop"), "ERR INSTCMD-FAILED\n");
  EXPECT_EQ(PendingSlots(), 1);
  EXPECT_EQ(ctx_.cmd.CmdSlots[1].Reg, kRegSwitchOff);
  // Emptying the slots is how these tests mark queued writes as sent, which frees them for the
  // next request.
  ctx_.cmd.CmdSlots = {};  // sent

  // The battery test length is range-checked before anything is queued: 0 fails, and so does
  // 70000, beyond the 65535 a 16-bit register holds; 30 is stored as the self-test value.
  EXPECT_EQ(Say("INSTCMD ups1 test.battery.start 0"), "ERR INVALID-VALUE\n");
  EXPECT_EQ(Say("INSTCMD ups1 test.battery.start 70000"), "ERR INVALID-VALUE\n");
  EXPECT_EQ(Say("INSTCMD ups1 test.battery.start 30"), "OK\n");
  EXPECT_EQ(StoredValue(ctx_.cmd, kRegSelfTest), 30);
  // Commands refuse a stale unit just as reads do, and an unlisted unit is unknown.
  EXPECT_EQ(Say("INSTCMD ups2 test.battery.stop"), "ERR DATA-STALE\n");
  EXPECT_EQ(Say("INSTCMD ups9 test.battery.stop"), "ERR UNKNOWN-UPS\n");
}

TEST_F(NutDialogue, UpsNamesAndCommandWordsAreCaseBlindAndTheRepliesEchoTheName) {
  struct Case {
    const char* line;
    const char* reply;
  };
  // Command words and unit names match in any case, and replies echo the unit name as the client
  // spelled it, while LIST UPS gives the lower-case names. NUMLOGINS is 0 because nobody has
  // logged in to ups2.
  const Case cases[] = {
      {"GET VAR UPS1 ups.status", "VAR UPS1 ups.status \"OL\"\n"},
      {"get var Ups1 ups.status", "VAR Ups1 ups.status \"OL\"\n"},
      {"list ups",
       "BEGIN LIST UPS\nUPS ups1 \"Server room\"\nUPS ups2 \"Lab \\\"B\\\"\"\nEND LIST UPS\n"},
      {"list cmd UPS1",
       "BEGIN LIST CMD UPS1\nCMD UPS1 load.off\nCMD UPS1 load.on\nCMD UPS1 test.battery.start\n"
       "CMD UPS1 test.battery.stop\nEND LIST CMD UPS1\n"},
      {"Get NumLogins UPS2", "NUMLOGINS UPS2 0\n"},
      {"GET VAR UPS01 ups.status", "ERR UNKNOWN-UPS\n"},  // still one spelling of the number
      {"GET VAR UPX1 ups.status", "ERR UNKNOWN-UPS\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Say(c.line), c.reply) << c.line;
  LogIn("op", "two words # not a comment");
  EXPECT_EQ(Say("instcmd UPS1 load.off"), "OK\n");
  ctx_.cmd.CmdSlots = {};
  // A model code is needed before a parameter write is accepted, as
  // WritesGoThroughTheParameterChecks shows.
  ctx_.model.ModelCode = "ZEV305";
  EXPECT_EQ(Say("set var UPS1 ups.beeper.status disabled"), "OK\n");
}

// The driver between the server and a unit that echoes, refuses or stays silent.
class NutTracking : public NutDialogue {
 protected:
  // driver_ shares ctx_ with the server, so the writes nut_ queues are the ones the driver sends,
  // and the answers it parses decide the tracking results.
  NutTracking() : driver_(ctx_) {
    // Set so that parameter writes are accepted.
    ctx_.model.ModelCode = "ZEV305";
    // Audit lines and unit events are collected for comparison.
    nut_.OnAudit = [this](const std::string& l) { audit_.push_back(l); };
    nut_.OnUnitEvent = [this](int addr, int code) { events_.emplace_back(addr, code); };
  }
  // The driver takes the next waiting write; the unit echoes it, refuses it, or says nothing.
  enum class Unit { Echo, Refuse, Silent };
  // BuildRequest takes the next waiting slot into ctx_.comm.TxBuf, and every write here must be
  // function 6, a single-register write. Silent builds the request but feeds no answer, which
  // leaves the write on the line.
  void SendNext(Unit unit) {
    driver_.BuildRequest();
    ASSERT_EQ(driver_.Request().Func, 6);
    std::vector<uint8_t> a;
    if (unit == Unit::Echo) {
      // A single-register write that succeeds is answered with an exact copy of the request.
      a.assign(ctx_.comm.TxBuf.begin(), ctx_.comm.TxBuf.begin() + kModbusRequestLen);
    } else if (unit == Unit::Refuse) {
      // Exception reply: the function code with its high bit set (0x06 | 0x80) and exception code
      // 4, followed by the CRC low byte first, as Modbus RTU sends it. The audit shows the code as
      // "exception 4".
      a = {driver_.Request().SlaveAddr, 0x86, 4};
      const uint16_t crc = ModbusCrc(a.data(), a.size());
      a.push_back(static_cast<uint8_t>(crc & 0xFF));
      a.push_back(static_cast<uint8_t>(crc >> 8));
    } else {
      return;
    }
    driver_.ParseAnswer(a.data(), static_cast<int>(a.size()));
  }
  // Takes the id out of "OK TRACKING <id>\n": the prefix is 12 characters and the newline one
  // more, so a 49-character reply yields a 36-character id. A reply too short to hold an id gives
  // "".
  std::string Id(const std::string& reply) {
    EXPECT_EQ(reply.rfind("OK TRACKING ", 0), 0u) << reply;
    return reply.size() > 13 ? reply.substr(12, reply.size() - 13) : "";
  }

  TMModbus driver_;
  std::vector<std::string> audit_;
  std::vector<std::pair<int, int>> events_;
};

TEST_F(NutTracking, IdsFollowTheUnitsAnswerToTheWrite) {
  // Tracking starts off, takes only ON or OFF, and answers GET TRACKING in any case.
  EXPECT_EQ(Say("GET TRACKING"), "OFF\n");
  EXPECT_EQ(Say("SET TRACKING ON"), "OK\n");
  EXPECT_EQ(Say("get tracking"), "ON\n");
  EXPECT_EQ(Say("SET TRACKING MAYBE"), "ERR INVALID-ARGUMENT\n");
  // admin may run every command and may SET.
  LogIn("admin", "adm");

  // Echoed: pending until the echo, then SUCCESS.
  const std::string off = Id(Say("INSTCMD ups1 load.off"));
  // 36 characters, the textual UUID layout.
  EXPECT_EQ(off.size(), 36u);
  EXPECT_EQ(Say("GET TRACKING " + off), "PENDING\n");
  SendNext(Unit::Silent);  // on the line, no answer yet
  EXPECT_EQ(Say("GET TRACKING " + off), "PENDING\n");
  // The echo is fed in directly, because SendNext would first build another request instead of
  // answering the one already on the line.
  driver_.ParseAnswer(ctx_.comm.TxBuf.data(), kModbusRequestLen);
  EXPECT_EQ(Say("GET TRACKING " + off), "SUCCESS\n");

  // Refused with an exception.
  const std::string on = Id(Say("INSTCMD ups1 load.on"));
  SendNext(Unit::Refuse);
  EXPECT_EQ(Say("GET TRACKING " + on), "ERR FAILED\n");

  // Unanswered: failed once the driver moves on; the next write's outcome is its own.
  const std::string test = Id(Say("INSTCMD ups1 test.battery.start 20"));
  SendNext(Unit::Silent);
  EXPECT_EQ(Say("GET TRACKING " + test), "PENDING\n");
  const std::string stop = Id(Say("INSTCMD ups1 test.battery.stop"));
  SendNext(Unit::Echo);
  // The unanswered test write counts as failed once the driver moves on to the stop write, whose
  // own echo succeeds.
  EXPECT_EQ(Say("GET TRACKING " + test), "ERR FAILED\n");
  EXPECT_EQ(Say("GET TRACKING " + stop), "SUCCESS\n");

  // A parameter goes out behind the unlock write: its own echo decides.
  const std::string set = Id(Say("SET VAR ups1 ups.beeper.status disabled"));
  SendNext(Unit::Echo);  // the unlock write
  // Still pending after the unlock echo: only the parameter's own write decides.
  EXPECT_EQ(Say("GET TRACKING " + set), "PENDING\n");
  SendNext(Unit::Echo);
  EXPECT_EQ(Say("GET TRACKING " + set), "SUCCESS\n");

  // Emptied slots never send it.
  const std::string dropped = Id(Say("INSTCMD ups1 load.off"));
  // Emptying the slots before the driver sends the write turns its id into FAILED.
  ctx_.cmd.CmdSlots = {};
  EXPECT_EQ(Say("GET TRACKING " + dropped), "ERR FAILED\n");

  // A well-formed id that the server never issued is UNKNOWN, not FAILED.
  EXPECT_EQ(Say("GET TRACKING 00000000-0000-4000-8000-000000000000"), "ERR UNKNOWN\n");
  EXPECT_EQ(Say("SET TRACKING OFF"), "OK\n");
  // With tracking off, commands answer a plain OK without an id.
  EXPECT_EQ(Say("INSTCMD ups1 load.off"), "OK\n");
}

// A tracking id lets anyone read how a command ended, so it must not be guessable from the ids a
// client saw. Ids of servers started one after another must then never repeat: a generator seeded
// with few bits (2^32 seeds meet within a few hundred thousand starts) would be found from one id.
TEST_F(NutTracking, IdsOfSeparatelyStartedServersNeverRepeat) {
  // With 2^32 possible seeds, 300,000 starts would give about 300000² / (2 × 2^32) ≈ 10 expected
  // repeats, so even one repeat here means too few seed bits.
  constexpr int kStarts = 300'000;
  const NutUsers users = ParseNutUsers(kUsers);
  std::vector<std::string> ids;
  ids.reserve(kStarts);
  for (int i = 0; i < kStarts; ++i) {
    // Each iteration is a fresh server over the same ctx_ and users, like a separate start.
    NutProtocol server(ctx_, users);
    NutSession s;
    server.Handle(s, "USERNAME admin");
    server.Handle(s, "PASSWORD adm");
    server.Handle(s, "SET TRACKING ON");
    ids.push_back(server.Handle(s, "INSTCMD ups1 load.off"));
    // Clears the queued write so the next server's command finds slot 1 free; a busy slot would
    // give INSTCMD-FAILED and no id.
    ctx_.cmd.CmdSlots = {};
  }
  // Checks that the replies carry ids in the 36-character form.
  EXPECT_EQ(Id(ids.front()).size(), 36u);
  std::sort(ids.begin(), ids.end());
  // Sorting puts equal ids next to each other, so adjacent_find finds any repeat.
  const auto twin = std::adjacent_find(ids.begin(), ids.end());
  // The streamed message is evaluated only when the expectation fails, so *twin is dereferenced
  // only when twin points at a real element.
  EXPECT_EQ(twin, ids.end()) << "repeated: " << *twin;
}

TEST_F(NutTracking, EveryActionLeavesAnAuditLineAndUnitRequestsAnEvent) {
  // Each session has its own peer, so each audit line can be traced to its session.
  s_.Peer = "192.0.2.7";
  LogIn("mon", "pw");
  EXPECT_EQ(Say("LOGIN ups1"), "OK\n");
  EXPECT_EQ(Say("PRIMARY ups1"), "OK PRIMARY-GRANTED\n");
  EXPECT_FALSE(s_.AuthFailed);
  NutSession other;
  other.Peer = "198.51.100.9";
  EXPECT_EQ(nut_.Handle(other, "USERNAME admin"), "OK\n");
  // PASSWORD answers OK without checking; the wrong password shows only when a command is tried,
  // which also sets AuthFailed.
  EXPECT_EQ(nut_.Handle(other, "PASSWORD nope"), "OK\n");
  EXPECT_EQ(nut_.Handle(other, "INSTCMD ups1 load.off"), "ERR ACCESS-DENIED\n");
  EXPECT_TRUE(other.AuthFailed);
  NutSession op;
  op.Peer = "::1";
  for (const char* l : {"USERNAME op", "PASSWORD two words # not a comment"})
    ASSERT_EQ(nut_.Handle(op, l), "OK\n");
  EXPECT_EQ(nut_.Handle(op, "INSTCMD ups1 load.on"), "ERR ACCESS-DENIED\n");
  EXPECT_FALSE(op.AuthFailed) << "the password was right; the right is missing";
  EXPECT_EQ(nut_.Handle(op, "INSTCMD ups1 load.off"), "OK\n");
  // The driver sends op's load.off and the unit refuses it; that outcome arrives as a second audit
  // line with unit=FAILED.
  SendNext(Unit::Refuse);
  // A capacity text the unit cannot take is refused before anything is queued, yet it is still
  // audited, with the value quoted because it contains a blank.
  EXPECT_EQ(nut_.Handle(op, "SET VAR ups1 ups.tessel.battery.capacity \"7 Ah\""),
            "ERR INVALID-VALUE\n");
  EXPECT_EQ(nut_.Handle(op, "SET VAR ups1 ups.beeper.status disabled"), "OK\n");
  // Two echoes, first the unlock write and then the parameter, whose echo yields the unit=SUCCESS
  // line.
  SendNext(Unit::Echo);
  SendNext(Unit::Echo);
  EXPECT_EQ(nut_.Handle(other, "FSD ups1"), "ERR ACCESS-DENIED\n");
  // mon may force a shutdown as the upsmon primary even though it has no actions line.
  EXPECT_EQ(Say("FSD ups1"), "OK FSD-SET\n");
  // Nothing tried as anyone: no line.
  NutSession anon;
  EXPECT_EQ(nut_.Handle(anon, "INSTCMD ups1 load.off"), "ERR USERNAME-REQUIRED\n");

  // The lines come in call order. A denial after a wrong password adds "(wrong user or password)",
  // while a denial for a missing right does not.
  const std::vector<std::string> want = {
      "NUT audit: LOGIN user=mon client=192.0.2.7 ups=ups1 result=OK",
      "NUT audit: PRIMARY user=mon client=192.0.2.7 ups=ups1 result=OK PRIMARY-GRANTED",
      "NUT audit: INSTCMD user=admin client=198.51.100.9 ups=ups1 cmd=load.off "
      "result=ACCESS-DENIED (wrong user or password)",
      "NUT audit: INSTCMD user=op client=::1 ups=ups1 cmd=load.on result=ACCESS-DENIED",
      "NUT audit: INSTCMD user=op client=::1 ups=ups1 cmd=load.off result=OK",
      "NUT audit: INSTCMD user=op client=::1 ups=ups1 cmd=load.off unit=FAILED "
      "(refused, exception 4)",
      "NUT audit: SET VAR user=op client=::1 ups=ups1 var=ups.tessel.battery.capacity "
      "value=\"7 Ah\" result=INVALID-VALUE",
      "NUT audit: SET VAR user=op client=::1 ups=ups1 var=ups.beeper.status value=disabled "
      "result=OK",
      "NUT audit: SET VAR user=op client=::1 ups=ups1 var=ups.beeper.status value=disabled "
      "unit=SUCCESS",
      "NUT audit: FSD user=admin client=198.51.100.9 ups=ups1 "
      "result=ACCESS-DENIED (wrong user or password)",
      "NUT audit: FSD user=mon client=192.0.2.7 ups=ups1 result=OK FSD-SET",
  };
  ASSERT_EQ(audit_.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(audit_[i], want[i]);
  // Events come only from requests that were accepted: op's load.off raised one when it was
  // queued, even though the unit refused it later. The invalid capacity and every denied request
  // raised none.
  const std::vector<std::pair<int, int>> events = {
      {1, kEventNetLoadOff}, {1, kEventNetParamWrite}, {1, kEventNetFsd}};
  EXPECT_EQ(events_, events);
}

TEST_F(NutDialogue, CredentialsAreTheRestOfTheLineAsTheClientsSendThem) {
  // upscmd and upsrw send the password unquoted, blanks and all.
  ASSERT_EQ(Say("USERNAME op"), "OK\n");
  // Trailing blanks are dropped while inner blanks and "#" are kept, so this matches op's
  // password.
  ASSERT_EQ(Say("PASSWORD two words # not a comment  "), "OK\n");
  EXPECT_EQ(Say("INSTCMD ups1 load.off"), "OK\n");
  NutSession quoted;
  // Unquoted, a quote mark is an ordinary character, and the session keeps the text as given even
  // before any username is set.
  EXPECT_EQ(nut_.Handle(quoted, "PASSWORD a\"b"), "OK\n");
  EXPECT_EQ(quoted.Password, "a\"b");
  // Leading blanks are skipped, and a quoted username loses its quotes.
  EXPECT_EQ(nut_.Handle(quoted, "  USERNAME \"two words\""), "OK\n");
  EXPECT_EQ(quoted.Username, "two words");
  NutSession bad;
  EXPECT_EQ(nut_.Handle(bad, "USERNAME"), "ERR INVALID-ARGUMENT\n");
  // A quoted word followed by more text is refused and leaves the username unset.
  EXPECT_EQ(nut_.Handle(bad, "USERNAME \"a\" b"), "ERR INVALID-ARGUMENT\n");
  EXPECT_TRUE(bad.Username.empty());
}

TEST_F(NutDialogue, AWrongPasswordOrUnknownUserIsDeniedEverything) {
  for (const auto& [user, password] : std::vector<std::pair<std::string, std::string>>{
           {"admin", "wrong"}, {"admin", "ad"}, {"nobody", "adm"}}) {
    NutSession s;
    nut_.Handle(s, "USERNAME " + user);
    nut_.Handle(s, "PASSWORD " + password);
    // Every kind of privileged request is denied, and none of them queues a write or sets the FSD
    // flag.
    EXPECT_EQ(nut_.Handle(s, "INSTCMD ups1 load.on"), "ERR ACCESS-DENIED\n") << user;
    EXPECT_EQ(nut_.Handle(s, "SET VAR ups1 ups.beeper.status disabled"), "ERR ACCESS-DENIED\n");
    EXPECT_EQ(nut_.Handle(s, "FSD ups1"), "ERR ACCESS-DENIED\n");
    EXPECT_EQ(nut_.Handle(s, "LOGIN ups1"), "ERR ACCESS-DENIED\n");
  }
  EXPECT_EQ(PendingSlots(), 0);
  EXPECT_FALSE(nut_.FsdSet(1));
}

TEST_F(NutDialogue, NoCommandsOrWritesUnderTheAsciiProtocolChoices) {
  // Choice 0 is an ASCII protocol, with no command list and no unit writes.
  ctx_.settings.PortInfo.Protocol = 0;
  LogIn("admin", "adm");
  EXPECT_EQ(Say("LIST CMD ups1"), "BEGIN LIST CMD ups1\nEND LIST CMD ups1\n");
  // Only the site's low-battery limits, which every protocol choice honours.
  EXPECT_EQ(Say("LIST RW ups1"),
            "BEGIN LIST RW ups1\nRW ups1 battery.charge.low \"-1\"\n"
            "RW ups1 battery.runtime.low \"-1\"\nEND LIST RW ups1\n");
  // Both refusals come before any slot is touched.
  EXPECT_EQ(Say("INSTCMD ups1 load.off"), "ERR CMD-NOT-SUPPORTED\n");
  EXPECT_EQ(Say("SET VAR ups1 ups.beeper.status disabled"), "ERR VAR-NOT-SUPPORTED\n");
  EXPECT_EQ(PendingSlots(), 0);
}

TEST_F(NutDialogue, WritesGoThroughTheParameterChecks) {
  // The password is passed with quotes, as the users file writes it; the server unquotes it.
  LogIn("op", "\"two words # not a comment\"");
  // Without a model code the lists are not known to fit the unit: nothing is written.
  EXPECT_EQ(Say("SET VAR ups1 ups.beeper.status disabled"), "ERR FEATURE-NOT-CONFIGURED\n");
  // A configured code for which the server has no lists allows no writes either: ZEV305X fails,
  // while ZEV305 below passes.
  nut_.SetConfiguredModel("ZEV305X");
  EXPECT_EQ(Say("SET VAR ups1 ups.beeper.status disabled"), "ERR FEATURE-NOT-CONFIGURED\n");
  EXPECT_EQ(PendingSlots(), 0);
  nut_.SetConfiguredModel("ZEV305");
  struct Case {
    const char* line;
    const char* reply;
  };
  // Each refusal comes before anything is queued: a read-only variable, an unknown variable, a
  // text outside the list, a voltage out of range, a number beyond 16 bits or below zero, an
  // unknown beeper word, a variable this model lacks, and a stale unit.
  const Case refused[] = {
      {"SET VAR ups1 ups.status OB", "ERR READONLY\n"},
      {"SET VAR ups1 no.such 1", "ERR VAR-NOT-SUPPORTED\n"},
      {"SET VAR ups1 ups.tessel.voltage.level 999V", "ERR INVALID-VALUE\n"},
      {"SET VAR ups1 ups.tessel.battery.eod.voltage 2.5", "ERR INVALID-VALUE\n"},
      {"SET VAR ups1 ups.tessel.battery.groups 70000", "ERR INVALID-VALUE\n"},
      {"SET VAR ups1 ups.tessel.battery.groups -1", "ERR INVALID-VALUE\n"},
      {"SET VAR ups1 ups.beeper.status muted", "ERR INVALID-VALUE\n"},
      {"SET VAR ups1 ups.tessel.mode.operation Normal", "ERR VAR-NOT-SUPPORTED\n"},  // model
      {"SET VAR ups2 ups.beeper.status disabled", "ERR DATA-STALE\n"},
  };
  for (const Case& c : refused) EXPECT_EQ(Say(c.line), c.reply) << c.line;
  EXPECT_EQ(PendingSlots(), 0);

  // A list item by its text; under choice 2 the unlock write goes first.
  EXPECT_EQ(Say("SET VAR ups1 ups.tessel.voltage.level \"400v\""), "OK\n");
  EXPECT_EQ(ctx_.cmd.CmdSlots[0].Reg, kRegUnlock);
  EXPECT_EQ(ctx_.cmd.CmdSlots[1].Reg, 40005);
  EXPECT_EQ(ctx_.cmd.CmdSlots[1].Value, 230);
  // While both slots are busy, another write gets SET-FAILED and nothing changes.
  EXPECT_EQ(Say("SET VAR ups1 ups.tessel.battery.groups 2"), "ERR SET-FAILED\n");  // slots busy
  ctx_.cmd.CmdSlots = {};

  // One switch of the shared register changes; the other keeps the unit's setting.
  EXPECT_EQ(Say("SET VAR ups1 ups.beeper.status disabled"), "OK\n");
  EXPECT_EQ(ctx_.cmd.CmdSlots[1].Reg, 40027);
  // 0x3000 is the fixture's 0x2000 with the 0x1000 bit added: the beeper switch changes and the
  // other switch keeps the unit's setting.
  EXPECT_EQ(ctx_.cmd.CmdSlots[1].Value, 0x3000);
  ctx_.cmd.CmdSlots = {};

  ctx_.settings.PortInfo.Protocol = 3;  // no unlock write
  EXPECT_EQ(Say("SET VAR ups1 ups.tessel.battery.eod.voltage 1.8"), "OK\n");
  // Without the unlock write the parameter goes into slot 0; 1.8 is scaled by 100 to 180, the same
  // scale that shows the fixture's 175 as "1.75".
  EXPECT_EQ(ctx_.cmd.CmdSlots[0].Reg, 40020);
  EXPECT_EQ(ctx_.cmd.CmdSlots[0].Value, 180);

  NutSession reader;  // no user: reading only
  EXPECT_EQ(nut_.Handle(reader, "SET VAR ups1 ups.beeper.status enabled"),
            "ERR USERNAME-REQUIRED\n");
}

TEST_F(NutDialogue, TheOperatorsModelCodeChoosesTheListsOverTheConfiguredOne) {
  LogIn("admin", "adm");
  nut_.SetConfiguredModel("ZEV305");
  ctx_.model.ModelCode = "ZEV702";  // entered with the settings password in the windows
  EXPECT_EQ(Say("GET VAR ups1 device.model"), "VAR ups1 device.model \"ZEV702\"\n");
  // ZEV702's lists now apply: its voltage list offers "110V", and 380V, which ZEV305 accepts, is
  // refused.
  EXPECT_NE(Say("LIST ENUM ups1 ups.tessel.voltage.level").find("\"110V\""), std::string::npos);
  EXPECT_EQ(Say("SET VAR ups1 ups.tessel.voltage.level 380V"), "ERR INVALID-VALUE\n");
  ctx_.model.ModelCode = "wrong";  // a refused password: the configured code holds
  EXPECT_EQ(Say("GET VAR ups1 device.model"), "VAR ups1 device.model \"ZEV305\"\n");
  // The configured ZEV305 lists apply again, so 380V is accepted.
  EXPECT_EQ(Say("SET VAR ups1 ups.tessel.voltage.level 380V"), "OK\n");
}

TEST_F(NutDialogue, UpsmonLogsInAsPrimaryAndForcesTheShutdown) {
  LogIn("mon", "pw");
  // A second LOGIN on the same session is refused.
  EXPECT_EQ(Say("LOGIN ups1"), "OK\n");
  EXPECT_EQ(Say("LOGIN ups1"), "ERR ALREADY-LOGGED-IN\n");
  EXPECT_EQ(Say("PRIMARY ups1"), "OK PRIMARY-GRANTED\n");
  // MASTER is the older name of PRIMARY and gets its own reply word.
  EXPECT_EQ(Say("MASTER ups1"), "OK MASTER-GRANTED\n");
  NutSession second;
  second.Peer = "10.0.0.6";
  nut_.Handle(second, "USERNAME watch");
  nut_.Handle(second, "PASSWORD w");
  EXPECT_EQ(nut_.Handle(second, "LOGIN ups1"), "OK\n");
  // watch is a secondary: it may log in, but it may neither claim primary nor force a shutdown.
  EXPECT_EQ(nut_.Handle(second, "PRIMARY ups1"), "ERR ACCESS-DENIED\n");
  EXPECT_EQ(nut_.Handle(second, "FSD ups1"), "ERR ACCESS-DENIED\n");
  EXPECT_EQ(Say("GET NUMLOGINS ups1"), "NUMLOGINS ups1 2\n");
  // Clients are listed in login order, by peer address.
  EXPECT_EQ(Say("LIST CLIENT ups1"),
            "BEGIN LIST CLIENT ups1\nCLIENT ups1 10.0.0.5\nCLIENT ups1 10.0.0.6\n"
            "END LIST CLIENT ups1\n");
  // Forget drops the session's login, as when its connection ends.
  nut_.Forget(second);
  EXPECT_EQ(Say("GET NUMLOGINS ups1"), "NUMLOGINS ups1 1\n");

  EXPECT_EQ(Say("FSD ups1"), "OK FSD-SET\n");
  // Any session, even a forgotten one, now sees FSD ahead of the other status words.
  EXPECT_EQ(nut_.Handle(second, "GET VAR ups1 ups.status"), "VAR ups1 ups.status \"FSD OL\"\n");
  // LOGOUT replies and sets Close.
  EXPECT_EQ(Say("LOGOUT"), "OK Goodbye\n");
  EXPECT_TRUE(s_.Close);
}

// The protection cycle through the protocol: the forced-shutdown flag's end, the output's power
// cycle and the site's low-battery limits.
class NutCycle : public NutDialogue {
 protected:
  // A directory per process keeps parallel test runs from sharing the settings file. The file
  // starts with Protocol=2 so the shutdown test can show that later writes keep it.
  NutCycle() {
    namespace fs = std::filesystem;
    dir_ = fs::temp_directory_path() / ("nut-cycle-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    ini_ = (dir_ / "UserParaIni.ini").string();
    std::ofstream(ini_) << "[CommPort]\nProtocol=2\n";
    Attach(nut_);
    cycle_.OnEvent = [this](int addr, int code) { events_.emplace_back(addr, code); };
    // The fixture starts on battery, so the forced-shutdown cases must bring the mains back
    // themselves.
    SetMains(false);
  }
  ~NutCycle() override { std::filesystem::remove_all(dir_); }

  // Wires a server to the shared PowerCycle and settings file, to the test clock in nanoseconds
  // with a 300-second limit, and to the collectors. The cases below show that after the limit the
  // flag clears on mains even while a client stays.
  void Attach(NutProtocol& nut) {
    nut.SetPowerCycle(&cycle_, ini_);
    nut.SetClock([this] { return now_; }, 300 * kSecond);
    nut.OnAudit = [this](const std::string& l) { audit_.push_back(l); };
    nut.OnUnitEvent = [this](int addr, int code) { events_.emplace_back(addr, code); };
  }
  // InputSupply 1 means mains and 2 battery, together with the matching RunState.
  void SetMains(bool mains) {
    TUpsInfo& u = ctx_.model.UpsTable[1];
    u.RunState = mains ? kRunOnline : kRunBattery;
    u.InputSupply = mains ? 1 : 2;
  }
  // True only if all three steps answer OK; && stops at the first failure.
  static bool LogInAs(NutProtocol& nut, NutSession& s, const std::string& user,
                      const std::string& pw) {
    return nut.Handle(s, "USERNAME " + user) == "OK\n" &&
           nut.Handle(s, "PASSWORD " + pw) == "OK\n" && nut.Handle(s, "LOGIN ups1") == "OK\n";
  }
  // Drops the addresses and keeps the event codes in order.
  std::vector<int> Codes() const {
    std::vector<int> out;
    for (const auto& [addr, code] : events_) out.push_back(code);
    return out;
  }

  // Nanoseconds per second, the unit of the test clock.
  static constexpr int64_t kSecond = 1'000'000'000;
  std::filesystem::path dir_;
  std::string ini_;
  int64_t now_ = 0;
  // cycle_ reads the same now_, so moving now_ moves both clocks; now_ is declared first, so it is
  // set before cycle_ is built.
  PowerCycle cycle_{ctx_, [this] { return now_; }};
  std::vector<std::string> audit_;
  std::vector<std::pair<int, int>> events_;
};

TEST_F(NutCycle, ForcedShutdownClearsOnceTheMainsIsBackAndItsClientsHaveGone) {
  // Steps: "fsd" (the primary), "gone1"/"gone2" (primary's/secondary's connection ends),
  // "boot" (a machine starting again logs in), "mains"/"battery", "t=N" (seconds since the
  // start), "restart" (a new server); after each the flag as upsc sees it (1 set).
  struct Case {
    const char* name;
    std::vector<const char*> steps;
    const char* flag;
  };
  // Each flag string has one character per step. The flag clears only on mains, and only once both
  // logged-in clients are gone or 300 s have passed since the last FSD. A session that logs in
  // afterwards does not hold it, and a new server starts with the flag clear.
  const Case cases[] = {
      {"logout, then mains back", {"fsd", "gone2", "gone1", "mains"}, "1110"},
      {"mains back first", {"fsd", "mains", "gone2", "gone1"}, "1110"},
      {"a secondary that never logs out", {"fsd", "gone1", "mains", "t=299", "t=300"}, "11110"},
      {"the limit alone does not clear on battery", {"fsd", "t=400", "mains"}, "110"},
      {"a second FSD starts the limit again",
       {"fsd", "t=200", "fsd", "mains", "t=499", "t=500"},
       "111110"},
      {"set again after a clear",
       {"fsd", "gone2", "gone1", "mains", "battery", "fsd", "mains"},
       "1110011"},
      {"a machine booting meanwhile does not hold it",
       {"fsd", "gone1", "gone2", "boot", "mains"},
       "11110"},
      {"not kept over a restart", {"fsd", "restart"}, "10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case, so no flag or login carries over; events and audit lines are
    // cleared for the counts below.
    auto nut = std::make_unique<NutProtocol>(ctx_, ParseNutUsers(kUsers));
    Attach(*nut);
    now_ = 0;
    SetMains(false);
    audit_.clear();
    events_.clear();
    // unique_ptr, so a "gone" step can destroy a session and a later "fsd" can log in a new
    // primary.
    auto primary = std::make_unique<NutSession>(), secondary = std::make_unique<NutSession>();
    NutSession booted;
    ASSERT_TRUE(LogInAs(*nut, *primary, "mon", "pw"));
    ASSERT_TRUE(LogInAs(*nut, *secondary, "watch", "w"));
    std::string flags;
    int clears = 0;
    // Copies each step into a std::string so that == compares text, not pointers.
    for (const std::string step : c.steps) {
      if (step == "fsd") {
        if (!primary) {
          primary = std::make_unique<NutSession>();
          ASSERT_TRUE(LogInAs(*nut, *primary, "mon", "pw"));
        }
        ASSERT_EQ(nut->Handle(*primary, "FSD ups1"), "OK FSD-SET\n");
      } else if (step == "gone1" || step == "gone2") {
        // A reference to the pointer itself, so reset() empties the pointer used by later steps.
        auto& who = step == "gone1" ? primary : secondary;
        nut->Forget(*who);
        who.reset();
      } else if (step == "boot") {
        ASSERT_TRUE(LogInAs(*nut, booted, "watch", "w"));
      } else if (step == "mains" || step == "battery") {
        SetMains(step == "mains");
        // ReviewFsd judges the flag for unit 1 again after a change of mains or clock.
        nut->ReviewFsd(1);
      } else if (step.rfind("t=", 0) == 0) {
        now_ = std::stoll(step.substr(2)) * kSecond;
        nut->ReviewFsd(1);
      } else if (step == "restart") {
        // The new server is not attached, so the flag it loses raises no event or audit line; the
        // count below leaves the restart out.
        nut = std::make_unique<NutProtocol>(ctx_, ParseNutUsers(kUsers));
      }
      // A fresh session with no user reads the status, as upsc would.
      NutSession reader;
      const std::string status = nut->Handle(reader, "GET VAR ups1 ups.status");
      flags += status.find("FSD") != std::string::npos ? '1' : '0';
      // A clearing is a 1 followed by a 0, except after a restart, which loses the flag rather
      // than clearing it.
      clears += flags.size() > 1 && flags[flags.size() - 2] == '1' && flags.back() == '0' &&
                step != "restart";
      // FsdSet must agree with the status words after each step.
      EXPECT_EQ(nut->FsdSet(1), flags.back() == '1') << step;
    }
    EXPECT_EQ(flags, c.flag);
    // Each clearing in the event log and the audit lines.
    const std::vector<int> codes = Codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), kEventFsdCleared), clears);
    int audited = 0;
    for (const std::string& l : audit_)
      audited += l.rfind("NUT audit: FSD cleared ups=ups1", 0) == 0;
    EXPECT_EQ(audited, clears);
    // Every case begins with an FSD, so its event is present.
    EXPECT_NE(std::find(codes.begin(), codes.end(), kEventNetFsd), codes.end());
  }
}

TEST_F(NutCycle, CalibrationShowsWhileTheBatteryTestRunsAndNotUntilTheNextReading) {
  // Steps: "test=N" (the unit echoes a battery test of N seconds; 0 stops it), "read=S" (the
  // unit's state as read: test, online), "t=N" (seconds since the start); after each ups.status.
  struct Case {
    const char* name;
    std::vector<const char*> steps;
    std::vector<const char*> status;
  };
  // CAL needs a reading of the test. Once the echoed test length runs out, CAL stays hidden even
  // while readings still say test, until a reading shows the unit online. A stop clears CAL at
  // once, and a test without an echo shows exactly as read.
  const Case cases[] = {
      {"ends between readings",
       {"test=5", "read=test", "t=4", "t=5", "read=test", "read=online"},
       {"OL", "OL CAL", "OL CAL", "OL", "OL", "OL"}},
      {"stopped", {"test=30", "read=test", "t=2", "test=0"}, {"OL", "OL CAL", "OL CAL", "OL"}},
      {"the unit's own test later still shows",
       {"test=5", "read=test", "t=6", "read=online", "t=60", "read=test"},
       {"OL", "OL CAL", "OL", "OL", "OL", "OL CAL"}},
      {"a test without an echo shows as the unit reports it",
       {"read=test", "t=600", "read=online"},
       {"OL CAL", "OL CAL", "OL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server for each case, attached to the fixture's clock.
    NutProtocol nut(ctx_, ParseNutUsers(kUsers));
    Attach(nut);
    now_ = 0;
    SetMains(true);
    std::vector<std::string> seen;
    for (const std::string step : c.steps) {
      if (step.rfind("test=", 0) == 0) {
        // An accepted write to the self-test register, as the driver would report it, with Value
        // holding the test length in seconds.
        TCmdOutcome w;
        w.Outcome = TCmdOutcome::Result::Accepted;
        w.Addr = 1;
        w.Reg = kRegSelfTest;
        w.Value = static_cast<uint16_t>(std::stoi(step.substr(5)));
        nut.NoteWrite(w);
      } else if (step.rfind("read=", 0) == 0) {
        TUpsInfo& u = ctx_.model.UpsTable[1];
        const bool test = step == "read=test";
        u.RunState = test ? kRunSelfTest : kRunOnline;
        u.InputSupply = test ? 2 : 1;
        // UnitAnswered tells the server that a new reading of unit 1 has arrived.
        nut.UnitAnswered(1);
      } else {
        now_ = std::stoll(step.substr(2)) * kSecond;
      }
      NutSession reader;
      const std::string reply = nut.Handle(reader, "GET VAR ups1 ups.status");
      // Keeps the text between the first and the last quote, the bare status words.
      seen.push_back(reply.substr(reply.find('"') + 1, reply.rfind('"') - reply.find('"') - 1));
    }
    EXPECT_EQ(seen, std::vector<std::string>(c.status.begin(), c.status.end()));
  }
}

TEST_F(NutCycle, ShutdownCommandsDriveTheUnitsPowerCycleAndItsTimersAndStatus) {
  LogIn("admin", "adm");
  // Under choice 2, with the power cycle attached, the shutdown commands and the delayed switch
  // commands are listed.
  const std::string cmds = Say("LIST CMD ups1");
  for (const char* c :
       {"shutdown.return", "shutdown.stayoff", "shutdown.stop", "load.off.delay", "load.on.delay"})
    EXPECT_NE(cmds.find(std::string("CMD ups1 ") + c + "\n"), std::string::npos) << c;
  // The timer is -1 while nothing counts down, and the shutdown delay starts at 20.
  EXPECT_EQ(Say("GET VAR ups1 ups.timer.shutdown"), "VAR ups1 ups.timer.shutdown \"-1\"\n");
  EXPECT_EQ(Say("GET VAR ups1 ups.delay.shutdown"), "VAR ups1 ups.delay.shutdown \"20\"\n");

  // Delays are range-checked, so 70000 is refused. Accepted ones are stored in the [Unit1] section
  // of the settings file and leave other sections as they were; ups.timer.start is read-only.
  EXPECT_EQ(Say("SET VAR ups1 ups.delay.shutdown 70000"), "ERR INVALID-VALUE\n");
  EXPECT_EQ(Say("SET VAR ups1 ups.delay.shutdown 5"), "OK\n");
  EXPECT_EQ(Say("SET VAR ups1 ups.delay.start 7"), "OK\n");
  EXPECT_EQ(Say("SET VAR ups1 ups.timer.start 7"), "ERR READONLY\n");
  EXPECT_EQ(ReadIniValue(ini_, "Unit1", "DelayShutdown"), std::optional<std::string>("5"));
  EXPECT_EQ(ReadIniValue(ini_, "CommPort", "Protocol"), std::optional<std::string>("2"));

  // shutdown.return takes no argument.
  EXPECT_EQ(Say("INSTCMD ups1 shutdown.return 3"), "ERR INVALID-ARGUMENT\n");
  EXPECT_EQ(Say("INSTCMD ups1 shutdown.return"), "OK\n");
  // The timers now count down from the set delays: 5 until the switch-off, 7 until the output
  // comes back.
  EXPECT_EQ(Say("GET VAR ups1 ups.timer.shutdown"), "VAR ups1 ups.timer.shutdown \"5\"\n");
  EXPECT_EQ(Say("GET VAR ups1 ups.timer.start"), "VAR ups1 ups.timer.start \"7\"\n");
  now_ = 5 * kSecond;
  // At 5 s the power cycle queues the switch-off write in slot 1.
  cycle_.Run();
  ASSERT_NE(ctx_.cmd.CmdSlots[1].Pending, 0);
  EXPECT_EQ(ctx_.cmd.CmdSlots[1].Reg, kRegSwitchOff);
  // The unit takes the write: its output is off on request.
  ctx_.cmd.CmdSlots[1].Pending = 0;
  // The outcome names the queued write by ctx_.cmd.LastId and reports it accepted.
  TCmdOutcome w{1, TCmdOutcome::Result::Accepted, 1, kRegSwitchOff, 1, 0, ctx_.cmd.LastId};
  NotifyWriteOutcome(ctx_.cmd, w);
  // Readings after the switch-off: no output, and on battery.
  ctx_.model.UpsTable[1].RunState = kRunNoOutput;
  ctx_.model.UpsTable[1].InputSupply = 2;
  // OFF, with SD while the return is pending.
  EXPECT_EQ(Say("GET VAR ups1 ups.status"), "VAR ups1 ups.status \"OFF SD\"\n");
  EXPECT_EQ(Say("INSTCMD ups1 shutdown.stop"), "OK\n");  // the return is called off
  // After shutdown.stop the start timer is -1 again.
  EXPECT_EQ(Say("GET VAR ups1 ups.timer.start"), "VAR ups1 ups.timer.start \"-1\"\n");

  // A cancel on the line comes too late; the ASCII protocols have no switch writes.
  EXPECT_EQ(Say("INSTCMD ups1 load.on.delay 0"), "OK\n");
  ASSERT_EQ(ctx_.cmd.CmdSlots[1].Reg, kRegSwitchOn);
  ctx_.cmd.CmdSlots[1].Pending = 0;
  // Reported as Sent, not Accepted: the write is already on the line, so shutdown.stop can no
  // longer call it off.
  NotifyWriteOutcome(ctx_.cmd,
                     {2, TCmdOutcome::Result::Sent, 1, kRegSwitchOn, 1, 0, ctx_.cmd.LastId});
  EXPECT_EQ(Say("INSTCMD ups1 shutdown.stop"), "ERR INSTCMD-FAILED\n");
  // Under choice 0 the cycle commands and the delay variables are gone.
  ctx_.settings.PortInfo.Protocol = 0;
  EXPECT_EQ(Say("INSTCMD ups1 shutdown.return"), "ERR CMD-NOT-SUPPORTED\n");
  EXPECT_EQ(Say("GET VAR ups1 ups.delay.start"), "ERR VAR-NOT-SUPPORTED\n");

  // One event per stage, in order: return requested, output off, return cancelled, switch-on due.
  EXPECT_EQ(Codes(), (std::vector<int>{kEventCycleReturn, kEventCycleOff, kEventCycleCancelled,
                                       kEventCycleOnDue}));
}

TEST_F(NutCycle, TheSitesLowBatteryLimitsRaiseLbOnBatteryOnly) {
  LogIn("admin", "adm");
  TUpsInfo& u = ctx_.model.UpsTable[1];
  // 35 % and 240 s of runtime (4 minutes) raise no LB for the unit itself, so on battery the
  // status is plain OB.
  u.BattCapa = 35;
  u.BattLivingTime = 4;  // minutes
  EXPECT_EQ(Say("GET VAR ups1 ups.status"), "VAR ups1 ups.status \"OB\"\n");
  // The charge limit is a percentage, so 101 is refused.
  EXPECT_EQ(Say("SET VAR ups1 battery.charge.low 101"), "ERR INVALID-VALUE\n");
  // A charge of 35 below a limit of 40 raises LB.
  EXPECT_EQ(Say("SET VAR ups1 battery.charge.low 40"), "OK\n");
  EXPECT_EQ(Say("GET VAR ups1 ups.status"), "VAR ups1 ups.status \"OB LB\"\n");
  // -1 turns the charge limit off again.
  EXPECT_EQ(Say("SET VAR ups1 battery.charge.low -1"), "OK\n");
  // 240 s of runtime under the 300 s limit raises LB on its own.
  EXPECT_EQ(Say("SET VAR ups1 battery.runtime.low 300"), "OK\n");
  EXPECT_EQ(Say("GET VAR ups1 battery.runtime.low"), "VAR ups1 battery.runtime.low \"300\"\n");
  EXPECT_EQ(Say("GET VAR ups1 ups.status"), "VAR ups1 ups.status \"OB LB\"\n");
  // On mains no LB is raised, whatever the limits.
  SetMains(true);
  EXPECT_EQ(Say("GET VAR ups1 ups.status"), "VAR ups1 ups.status \"OL\"\n");
  // Both limits are kept in the unit's section of the settings file.
  EXPECT_EQ(ReadIniValue(ini_, "Unit1", "ChargeLow"), std::optional<std::string>("-1"));
  EXPECT_EQ(ReadIniValue(ini_, "Unit1", "RuntimeLow"), std::optional<std::string>("300"));

  // A user without SET changes nothing.
  NutSession viewer;
  nut_.Handle(viewer, "USERNAME mon");
  nut_.Handle(viewer, "PASSWORD pw");
  EXPECT_EQ(nut_.Handle(viewer, "SET VAR ups1 battery.runtime.low 10"), "ERR ACCESS-DENIED\n");
}

TEST(NutStatus, FollowsTheOperatingStateAndTheAlarms) {
  struct Case {
    int32_t runState;
    uint8_t inputSupply;
    std::vector<int32_t> alarms;
    bool fsd;
    const char* status;
  };
  // Status words keep the order shown: FSD first, then OL or OB, LB, BYPASS, OVER, OFF and ALARM.
  // Supply 1 gives OL and supply 2 gives OB, except under self-test, which reads OL CAL; supply 0
  // gives neither.
  const Case cases[] = {
      {kRunOnline, 1, {}, false, "OL"},
      {kRunEco, 1, {}, false, "OL"},
      {kRunBattery, 2, {}, false, "OB"},
      {kRunBattery, 2, {25, 23}, false, "OB LB ALARM"},  // low battery pre-alarm
      {kRunBattery, 2, {21}, true, "FSD OB LB ALARM"},   // battery under voltage
      {kRunFault, 2, {206}, false, "OB LB ALARM"},       // three-phase battery low
      {kRunSelfTest, 2, {}, false, "OL CAL"},
      {kRunBypass, 1, {51}, false, "OL BYPASS OVER ALARM"},  // overload on bypass
      {kRunMaintBypass, 1, {}, false, "OL BYPASS"},
      {kRunNoOutput, 1, {}, false, "OL OFF"},
      {kRunStandby, 0, {}, false, "OFF"},
      {kRunEpo, 0, {}, false, "OFF ALARM"},
      {kRunFault, 1, {0}, false, "OL ALARM"},
      {kRunOnline, 1, {149}, false, "OL"},  // a code without a text raises nothing
  };
  for (const Case& c : cases) {
    TUpsInfo u;
    u.RunState = c.runState;
    u.InputSupply = c.inputSupply;
    // AlarmCount counts the filled entries of AlarmCodes.
    for (int32_t a : c.alarms) u.AlarmCodes[u.AlarmCount++] = a;
    EXPECT_EQ(NutStatus(u, c.fsd), c.status) << c.runState;
  }
}

TEST(NutVariables, ThreePhaseUnitsReportEachPhaseAndTheirHighestLoad) {
  Context ctx;
  InitUpsTable(ctx.model.UpsTable);
  // Choice 1 is the three-phase protocol, which has no capacity reading and no Modbus writes.
  ctx.settings.PortInfo.Protocol = 1;
  TUpsInfo& u = ctx.model.UpsTable[3];
  u.RunState = kRunOnline;
  u.InputV_A = 220;
  u.InputV_B = 221;
  u.InputV_C = 219;
  u.LoadPer_A = 30;
  u.LoadPer_B = 55.5;
  u.LoadPer_C = 20;
  // ups.load is the highest phase load, max(30, 55.5, 20) = 55.5. Phase voltages get one decimal,
  // and whole percentages none.
  NutVars want = {{"ups.load", "55.5"},
                  {"input.phases", "3"},
                  {"input.L2-N.voltage", "221.0"},
                  {"output.L2.power.percent", "55.5"},
                  {"output.L3.power.percent", "20"}};
  // Unit index 3 selects UpsTable[3].
  const NutVars vars = NutVariables(ctx, 3, false, "ZEV305");
  for (const auto& w : want)
    EXPECT_NE(std::find(vars.begin(), vars.end(), w), vars.end()) << w.first;
  for (const auto& [name, value] : vars) {
    EXPECT_NE(name, "battery.charge") << "the three-phase protocol reports no capacity";
    EXPECT_EQ(name.rfind("ups.tessel.", 0), std::string::npos) << "no writes without Modbus";
  }
}

TEST(NutWords, QuotesAndBackslashesRoundTrip) {
  std::vector<std::string> w;
  // Inside quotes a backslash escapes a quote or a backslash; outside them, runs of blanks
  // separate words.
  ASSERT_TRUE(SplitNutWords("SET VAR ups1 x \"a \\\"b\\\" \\\\c\"  d", w));
  EXPECT_EQ(w, (std::vector<std::string>{"SET", "VAR", "ups1", "x", "a \"b\" \\c", "d"}));
  // QuoteNutValue's output splits back into the same text.
  ASSERT_TRUE(SplitNutWords("GET VAR ups1 " + QuoteNutValue("q\"\\ x"), w));
  EXPECT_EQ(w.back(), "q\"\\ x");
  // With the third argument true, "=" becomes a word of its own, as in the users file.
  ASSERT_TRUE(SplitNutWords("password=\"a=b\"", w, true));
  EXPECT_EQ(w, (std::vector<std::string>{"password", "=", "a=b"}));
  // Line breaks become blanks inside the quoted value, so a value cannot begin a new reply line.
  EXPECT_EQ(QuoteNutValue("line\nVAR ups1 ups.status \"OL\"\r"),
            "\"line VAR ups1 ups.status \\\"OL\\\" \"");
  // An unclosed quote or a trailing backslash makes the split fail.
  EXPECT_FALSE(SplitNutWords("GET \"open", w));
  EXPECT_FALSE(SplitNutWords("GET trailing\\", w));
}

TEST(NutUsersFile, RolesRightsAndWhatIsIgnored) {
  // Appended: a key before any section, a second [mon], an unknown action, an unknown upsmon role
  // and an unknown key.
  const NutUsers users = ParseNutUsers(std::string(kUsers) +
                                       "stray = 1\n[mon]\n  password = again\n"
                                       "[bad]\n  password = x\n  actions = REBOOT\n"
                                       "  upsmon boss\n  colour = red\n");
  const NutUser* mon = users.Find("mon");
  ASSERT_NE(mon, nullptr);
  // The first section of a name wins.
  EXPECT_EQ(mon->Password, "pw") << "a second [mon] changes nothing";
  // The primary role allows FSD, but no SET and no commands.
  EXPECT_EQ(mon->Role, NutUser::Upsmon::Primary);
  EXPECT_TRUE(mon->MayFsd);
  EXPECT_FALSE(mon->MaySet);
  EXPECT_FALSE(mon->MayRunCmd("load.off"));
  const NutUser* watch = users.Find("watch");
  ASSERT_NE(watch, nullptr);
  EXPECT_TRUE(watch->MayLogin());
  EXPECT_FALSE(watch->MayFsd);
  const NutUser* op = users.Find("op");
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->Password, "two words # not a comment");
  EXPECT_TRUE(op->MaySet);
  // op has no upsmon line, so it may not LOGIN.
  EXPECT_FALSE(op->MayLogin());
  EXPECT_TRUE(op->MayRunCmd("test.battery.stop"));
  EXPECT_FALSE(op->MayRunCmd("load.on"));
  EXPECT_TRUE(users.Find("admin")->MayRunCmd("load.on"));
  // User names are case-sensitive.
  EXPECT_EQ(users.Find("Admin"), nullptr);
  // stray key, second [mon] and its password, REBOOT, boss, colour
  EXPECT_EQ(users.Problems.size(), 6u);
  // A file that cannot be read is reported as a problem.
  EXPECT_FALSE(LoadNutUsers("/nonexistent/upsd.users").Problems.empty());
}

TEST(NutUsersFile, OthersMayNotReadOrChangeIt) {
  namespace fs = std::filesystem;
  // A file name per process keeps parallel test runs apart.
  const fs::path file = fs::temp_directory_path() / ("nut-users-" + std::to_string(getpid()));
  std::ofstream(file) << "[a]\n password = b\n";
  using P = fs::perms;
  struct Case {
    P perms;
    const char* problem;  // "" for none
  };
  // Group bits pass. Any bit for other users gives one problem, worded by which bits are set,
  // together with a chmod command that names the file.
  const Case cases[] = {
      {P::owner_read | P::owner_write, ""},
      {P::owner_read | P::group_read, ""},
      {P::owner_read | P::owner_write | P::others_read, "other users may read it"},
      {P::owner_read | P::others_write, "other users may change it"},
      {P::owner_read | P::others_read | P::others_write, "other users may read and change it"},
  };
  for (const Case& c : cases) {
    fs::permissions(file, c.perms);
    const NutUsers users = LoadNutUsers(file.string());
    // The users are loaded even when a problem is reported.
    EXPECT_EQ(users.Users.size(), 1u);
    // An empty problem text means no problem is expected.
    if (*c.problem == 0) {
      EXPECT_TRUE(users.Problems.empty()) << users.Problems.front();
      continue;
    }
    ASSERT_EQ(users.Problems.size(), 1u);
    EXPECT_EQ(users.Problems[0].rfind(c.problem, 0), 0u) << users.Problems[0];
    EXPECT_NE(users.Problems[0].find("chmod o-rwx " + file.string()), std::string::npos);
  }
  fs::remove(file);
}

TEST(NutServerConfigSection, DefaultsOffAndReadsItsSection) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("nut-config-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string ini = (dir / "UserParaIni.ini").string();

  // Without a file the server is off, listens on the local address only, uses port 3493 and looks
  // for the users file next to the settings.
  NutServerConfig c = ReadNutServerConfig(ini, dir.string());
  EXPECT_FALSE(c.Enabled);
  EXPECT_EQ(c.Listen, "127.0.0.1");
  EXPECT_EQ(c.Port, 3493);
  EXPECT_EQ(c.UsersFile, (dir / "upsd.users").string());

  // The section name matches in any case ([nutserver]), and [CommPort]'s Port=7 does not leak into
  // it. Port 0 is kept, while MaxClients 0 and an unreadable IdleSeconds fall back to 32 and 300.
  std::ofstream(ini) << "[CommPort]\nPort=7\n[nutserver]\nenabled=1\nListen=0.0.0.0\nPort=0\n"
                        "UsersFile=/etc/x/users\nMaxClients=0\nIdleSeconds=abc\nModelCode=ZEV702\n";
  c = ReadNutServerConfig(ini, dir.string());
  EXPECT_TRUE(c.Enabled);
  EXPECT_EQ(c.Listen, "0.0.0.0");
  // Commas and blanks separate addresses; empty entries and repeats are dropped, and the order is
  // kept.
  EXPECT_EQ(SplitNutListen(" 127.0.0.1, ::1  localhost,,::1"),
            (std::vector<std::string>{"127.0.0.1", "::1", "localhost"}));
  EXPECT_EQ(c.Port, 0);
  EXPECT_EQ(c.UsersFile, "/etc/x/users");
  EXPECT_EQ(c.MaxClients, 32);
  EXPECT_EQ(c.IdleSeconds, 300);
  EXPECT_EQ(c.ModelCode, "ZEV702");
  // The two fallbacks of that file are said, with what was used instead.
  std::vector<std::string> notes;
  // Notes cover only the fallbacks, each naming the text read and the value used instead.
  for (const SettingNote& n : NutServerConfigNotes(ini, c)) notes.push_back(SettingNoteText(n));
  EXPECT_EQ(notes, (std::vector<std::string>{"[NutServer] MaxClients=0: using 32",
                                             "[NutServer] IdleSeconds=abc: using 300"}));
  // As a new administrator writes it: words for the switch, comments after the values.
  std::ofstream(ini) << "[NutServer]\nEnabled=yes\nListen=127.0.0.1   ; this machine\n"
                        "Port=34930 ; the port\nMaxClients=abc\n";
  c = ReadNutServerConfig(ini, dir.string());
  notes.clear();
  for (const SettingNote& n : NutServerConfigNotes(ini, c)) notes.push_back(SettingNoteText(n));
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "[NutServer] Enabled=yes: using 0 (off)",
                       "[NutServer] Listen=127.0.0.1   ; this machine: using the whole text, "
                       "comment included (a comment goes on a line of its own)",
                       "[NutServer] Port=34930 ; the port: using 3493 (a comment goes on a line "
                       "of its own)",
                       "[NutServer] MaxClients=abc: using 32"}));

  // With no setting the per-address limit is a quarter of MaxClients: 32 / 4 = 8.
  EXPECT_EQ(c.MaxClientsPerAddress, 8);

  std::ofstream(ini) << "[NutServer]\nEnabled=1\nPort=70000\nMaxClients=100\n";
  c = ReadNutServerConfig(ini, dir.string());
  // Ports above 65535 fall back to 3493.
  EXPECT_EQ(c.Port, 3493);
  EXPECT_EQ(c.MaxClientsPerAddress, 25) << "a quarter of MaxClients";
  std::ofstream(ini) << "[NutServer]\nMaxClients=100\nMaxClientsPerAddress=3\n";
  // An explicit per-address limit wins over the quarter.
  EXPECT_EQ(ReadNutServerConfig(ini, dir.string()).MaxClientsPerAddress, 3);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tessel
