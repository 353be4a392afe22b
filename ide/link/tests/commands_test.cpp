// Every operation of the command set against a scripted emulator over a real
// pseudo-terminal: the exact frames it sends (checksums verified on each) and
// what it makes of the replies.
#include <functional>

#include "ide/link/clock.h"
#include "ide/link/tests/link_fixture.h"

namespace tarvik::test {
namespace {

// Hex text of n consecutive bytes starting at from, wrapping past FF: seq(0xF0, 16) runs F0 to FF.
std::string seq(std::uint8_t from, std::size_t n) {
  Bytes b;
  for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(from + i));
  return hex(b);
}
// Upper-case hex without leading zeros, as the expected results are written: 0x21234 gives
// "21234", and any negative value gives "-1".
std::string num(long v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lX", v);
  return v < 0 ? "-1" : buf;
}
// A failed Result prints as "-1", so a failure shows up as a result mismatch.
std::string num(const Result<int>& v) { return v ? num(*v) : "-1"; }
std::string yes(bool b) { return b ? "ok" : "fail"; }
std::string yes(const Status& s) { return yes(s.ok()); }
// The same sequence as seq, as bytes for operation arguments.
Bytes bytesFrom(std::uint8_t from, std::size_t n) {
  Bytes b;
  for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(from + i));
  return b;
}

// One table row: the model to open, the operation (which may adjust the simulated emulator first),
// the frames it must send as sentFrames writes them, and the text it must produce.
struct Case {
  const char* name;
  int model;
  std::function<std::string(EmulatorLink&, GenericEmulator&)> op;
  std::vector<std::string> frames;
  std::string result;
};

// Builds the expected payload with secondClockBytes itself, so that case checks the frame's
// command and its length byte 0A rather than the encoding.
std::string tenClockBytes(std::uint32_t f) {
  auto t = secondClockBytes(f);
  return hex(Bytes(t.begin(), t.end()));
}

const std::vector<Case>& cases() {
  // A function-local static, so the table is built once and both the parameter range and the name
  // generator index the same rows. Frames read "N P1 P2 C | data" without the high length byte.
  // Cirro addresses carry a bank byte: 0x023456 selects bank 02 with "01 00 00 15 | 02" and then
  // uses 34 56. Splits follow the counts: a fill of 600 from 0x1000 goes out as FF, FF and 5A
  // bytes at 1000, 10FF and 11FE, and a Cirro fill of 300 from 0x01FF80 goes out as 80 up to the
  // bank end, then 7F, then 2D.
  static const std::vector<Case> all = {
      // run control
      {"RunTarget", kModelBelo, [](auto& l, auto&) { return yes(l.RunTarget()); },
       {"01 00 00 05 | 01"}, "ok"},
      {"ResetTarget", kModelBelo, [](auto& l, auto&) { return yes(l.ResetTarget()); },
       {"01 00 00 05 | 06"}, "ok"},
      {"StepTarget", kModelBelo, [](auto& l, auto&) { return num(l.StepTarget(true)); },
       {"01 00 00 05 | 03"}, "1234"},
      {"StepTarget Cirro takes the bank byte", kModelCirro,
       [](auto& l, auto& e) { e.pc = 0x021234; return num(l.StepTarget(true)); },
       {"01 00 00 05 | 03"}, "21234"},
      {"ResetAndStep", kModelBelo, [](auto& l, auto&) { return num(l.ResetAndStep(8000)); },
       {"01 80 15 06 | 01", "03 00 00 12 | 38 A0 0E", "01 00 00 05 | 06", "01 00 00 05 | 03"},
       "1234"},
      {"WaitForBreak", kModelBelo, [](auto& l, auto&) { return num(l.WaitForBreak()); },
       {"01 00 00 05 | 02"}, "1234"},
      {"SetProgramCounter echo", kModelBelo,
       [](auto& l, auto&) { return yes(l.SetProgramCounter(0x1234)); },
       {"05 12 34 04 | 06 00 00 00 00"}, "ok"},
      {"RunToFlags", kModelBelo, [](auto& l, auto&) { return yes(l.RunToFlags(1)); },
       {"03 80 04 06 | 00 C4 02", "03 80 04 06 | 00 C4 02", "03 80 08 06 | 00 FE 02",
        "03 80 08 06 | 00 FE 02"},
       "ok"},
      {"EndFlagRun", kModelBelo, [](auto& l, auto&) { return yes(l.EndFlagRun()); },
       {"03 80 04 06 | 00 C4 02"}, "ok"},
      {"TimerRun", kModelBelo, [](auto& l, auto&) { return num(l.TimerRun()); },
       {"01 00 00 05 | 07"}, "1234"},
      {"PrepareTimerRun", kModelBelo,
       [](auto& l, auto&) { return yes(l.PrepareTimerRun(1, 8000, 3, 4)); },
       {"01 80 15 06 | 01", "03 00 00 12 | 38 A0 0E", "03 00 02 06 | 00 07 00",
        "03 00 02 06 | 00 00 01", "03 00 02 06 | 00 38 00", "03 80 04 06 | 00 C4 02",
        "03 80 04 06 | 00 C4 02", "03 00 01 06 | 00 40 01", "03 00 08 06 | 00 FE 02",
        "03 00 00 06 | 00 20 00", "03 00 00 06 | 00 20 01", "03 00 08 06 | 00 FC 02",
        "03 00 30 06 | 00 FB 02"},
       "ok"},
      {"TraceRun KOR8", kModelBelo,
       [](auto& l, auto&) { return num(l.TraceRun({1, 2, 5, 0x0102}, "KOR8", 8000)); },
       {"01 00 00 05 | 06", "01 00 00 05 | 03", "01 80 15 06 | 01", "03 00 00 12 | 38 A0 0E",
        "01 00 00 05 | 06", "03 00 01 06 | 00 0E 00", "03 00 01 06 | 00 80 01",
        "03 00 02 06 | 00 07 00", "03 80 04 06 | 00 20 00", "03 80 04 06 | 00 C0 01",
        "03 80 04 06 | 00 C0 01", "03 00 02 06 | 00 07 01", "03 00 08 06 | 00 FA 02",
        "03 00 00 06 | 00 20 00", "03 00 00 06 | 00 20 01", "03 00 09 06 | 00 06 02",
        "03 00 07 06 | 00 FD 02", "03 00 06 06 | 00 FD 02", "01 00 00 05 | 04"},
       "1234"},
      {"SetTraceCounter", kModelBelo, [](auto& l, auto&) { return yes(l.SetTraceCounter(5)); },
       {"03 00 08 06 | 00 FA 02"}, "ok"},
      // break flags
      {"SetFlag reads the flag back", kModelBelo,
       [](auto& l, auto&) { return yes(l.SetFlag(0x0200, 1)); },
       {"02 02 00 07 | 02 01", "04 02 00 08 | 10 00 01 00"}, "ok"},
      {"SetFlag kind 3 Cirro bank 2", kModelCirro,
       [](auto& l, auto&) { return yes(l.SetFlag(0x023456, 3)); },
       {"01 00 00 15 | 02", "02 34 56 07 | 08 01", "04 34 56 08 | 10 00 01 00"}, "ok"},
      {"ClearFlag at address 0 is sent", kModelBelo,
       [](auto& l, auto&) { return yes(l.ClearFlag(0, 2)); }, {"02 00 00 07 | 04 02"}, "ok"},
      {"ClearAllFlags", kModelBelo, [](auto& l, auto&) { return yes(l.ClearAllFlags()); },
       {"01 00 00 09 | 00"}, "ok"},
      {"ClearAllFlags Cirro banks 0-3", kModelCirro,
       [](auto& l, auto&) { return yes(l.ClearAllFlags()); },
       {"01 00 00 15 | 00", "01 00 00 09 | 00", "01 00 00 15 | 01", "01 00 00 09 | 00",
        "01 00 00 15 | 02", "01 00 00 09 | 00", "01 00 00 15 | 03", "01 00 00 09 | 00"},
       "ok"},
      {"SetDataBreakCondition masks the value", kModelBelo,
       [](auto& l, auto&) { return yes(l.SetDataBreakCondition({0x20, 0x34, 0x0F, 0xFF})); },
       {"03 80 10 06 | 00 20 02", "03 80 11 06 | 00 34 02", "03 80 12 06 | 00 0F 02",
        "03 80 13 06 | 00 0F 02"},
       "ok"},
      {"ArmDataBreakRun", kModelBelo,
       [](auto& l, auto&) { return yes(l.ArmDataBreakRun(3, {0x41, 0x10, 0xFF, 0x5A})); },
       {"03 80 04 06 | 00 40 00", "03 80 04 06 | 00 A0 01", "03 80 10 06 | 00 41 02",
        "03 80 11 06 | 00 10 02", "03 80 12 06 | 00 FF 02", "03 80 13 06 | 00 5A 02",
        "03 80 0F 06 | 00 02 02", "03 80 08 06 | 00 FC 02"},
       "ok"},
      // run history
      {"ReadHistoryPointer", kModelBelo, [](auto& l, auto&) { return num(l.ReadHistoryPointer()); },
       {"03 82 32 04 | 07 00 02"}, "1234"},
      {"ReadHistory", kModelBelo, [](auto& l, auto&) { return hex(l.ReadHistory(0x0010, 3)); },
       {"03 00 10 03 | 04 01 03"}, "00 01 02 10 11 12"},
      {"ReadHistory Cirro has bank bytes", kModelCirro,
       [](auto& l, auto&) { return hex(l.ReadHistory(0x7FF0, 2)); },
       {"03 7F F0 03 | 04 01 02"}, "00 01 10 11 20 21"},
      // memory
      {"ReadMemory", kModelBelo, [](auto& l, auto&) { return hex(l.ReadMemory(0x1000, 0x10, 4)); },
       {"02 10 00 14 | 10 04"}, "00 01 02 03"},
      {"ReadMemory Cirro across banks", kModelCirro,
       [](auto& l, auto&) { return hex(l.ReadMemory(0x01FFF0, 4, 32)); },
       {"01 00 00 15 | 01", "02 FF F0 14 | 04 10", "01 00 00 15 | 02", "02 00 00 14 | 04 10"},
       seq(0xF0, 16) + " " + seq(0x00, 16)},
      {"ReadMemory Cirro inside a bank", kModelCirro,
       [](auto& l, auto&) { return hex(l.ReadMemory(0x01FFF0, 4, 16)); },
       {"01 00 00 15 | 01", "02 FF F0 14 | 04 10"}, seq(0xF0, 16)},
      {"FillMemory 600 bytes", kModelBelo,
       [](auto& l, auto&) { return yes(l.FillMemory(0xAA, 0x1000, 600, 0x10)); },
       {"05 10 00 04 | 00 00 FF AA 10", "05 10 FF 04 | 00 00 FF AA 10",
        "05 11 FE 04 | 00 00 5A AA 10"},
       "ok"},
      {"FillMemory Cirro splits at the bank end", kModelCirro,
       [](auto& l, auto&) { return yes(l.FillMemory(0x55, 0x01FF80, 300, 4)); },
       {"01 00 00 15 | 01", "05 FF 80 04 | 00 00 80 55 04", "01 00 00 15 | 02",
        "05 00 00 04 | 00 00 7F 55 04", "05 00 7F 04 | 00 00 2D 55 04"},
       "ok"},
      {"WriteMemory program", kModelBelo,
       [](auto& l, auto&) { return yes(l.WriteMemory({1, 2, 3}, 0x0100, 4)); },
       {"03 01 00 20 | 01 02 03"}, "ok"},
      {"WriteMemory attributes", kModelBelo,
       [](auto& l, auto&) { return yes(l.WriteMemory({0x10}, 0x0100, 5)); },
       {"01 01 00 22 | 10"}, "ok"},
      {"WriteMemory Cirro across banks", kModelCirro,
       [](auto& l, auto&) { return yes(l.WriteMemory({1, 2, 3, 4}, 0x01FFFE, 4)); },
       {"01 00 00 15 | 01", "02 FF FE 20 | 01 02", "01 00 00 15 | 02", "02 00 00 20 | 03 04"},
       "ok"},
      {"WriteMemory Cirro keeps the bank in use", kModelCirro,
       [](auto& l, auto&) {
         // Both addresses lie in bank 1, so only one bank select is expected; && runs the second
         // write only if the first one succeeded.
         return yes(l.WriteMemory({1}, 0x010010, 4) && l.WriteMemory({2}, 0x010020, 4));
       },
       {"01 00 00 15 | 01", "01 00 10 20 | 01", "01 00 20 20 | 02"}, "ok"},
      {"WriteMemory other space byte by byte", kModelBelo,
       [](auto& l, auto&) { return yes(l.WriteMemory({9, 8}, 0x0020, 0x10)); },
       {"05 00 20 04 | 00 00 01 09 10", "05 00 21 04 | 00 00 01 08 10"}, "ok"},
      {"FillAlignedBlock short", kModelBelo,
       [](auto& l, auto&) { return yes(l.FillAlignedBlock(0x77, 0x1001, 4)); },
       {"05 10 01 04 | 00 00 04 77 11"}, "ok"},
      {"FillAlignedBlock 15+16+9", kModelBelo,
       [](auto& l, auto&) { return yes(l.FillAlignedBlock(0x77, 0x1001, 40)); },
       {"05 10 01 04 | 00 00 0F 77 11", "05 10 10 04 | 00 00 10 77 11",
        "05 10 20 04 | 00 00 09 77 11"},
       "ok"},
      {"WriteEepromBlock 32+8", kModelBelo,
       [](auto& l, auto&) { return yes(l.WriteEepromBlock(bytesFrom(0, 40), 0x0100)); },
       {"21 01 00 04 | 08 " + seq(0, 32), "09 01 20 04 | 08 " + seq(32, 8)}, "ok"},
      {"WriteExternal", kModelBelo,
       [](auto& l, auto&) { return yes(l.WriteExternal({1, 2}, 0x8000)); },
       {"02 80 00 2C | 01 02"}, "ok"},
      {"FillExternal 255+45", kModelBelo,
       [](auto& l, auto&) { return yes(l.FillExternal(bytesFrom(0, 300), 0x8000)); },
       {"FF 80 00 2C | " + seq(0, 255), "2D 80 FF 2C | " + seq(255, 45)}, "ok"},
      {"SelectBank", kModelCirro, [](auto& l, auto&) { return yes(l.SelectBank(3)); },
       {"01 00 00 15 | 03"}, "ok"},
      // registers
      {"ReadRegister", kModelBelo, [](auto& l, auto&) { return num(l.ReadRegister(2, 0x00D5)); },
       {"04 00 02 05 | 11 00 D5 01"}, "15"},
      {"WriteRegister", kModelBelo,
       [](auto& l, auto&) { return yes(l.WriteRegister(2, 0x00D5, 0x33)); },
       {"04 00 02 05 | 14 00 D5 33"}, "ok"},
      {"ReadRegisterValue", kModelBelo,
       [](auto& l, auto&) { return num(l.ReadRegisterValue(0x00D5, 2)); },
       {"04 00 00 05 | 47 02 00 D5"}, "15"},
      {"ReadRegisterList", kModelBelo,
       [](auto& l, auto&) { return hex(l.ReadRegisterList({{1, 0x0010}, {2, 0x0020}})); },
       {"07 00 00 05 | 47 01 00 10 02 00 20"}, "50 60"},
      {"ReadPageRegister emulator form", kModelBelo,
       [](auto& l, auto&) { return num(l.ReadPageRegister()); }, {"01 80 09 06 | 01"}, "5A"},
      {"ReadPageRegister register form", kModelBelo,
       [](auto& l, auto&) { return num(l.ReadPageRegister(0, 0x00FF)); },
       {"04 00 00 05 | 47 00 00 FF"}, "3F"},
      {"WritePageRegister", kModelBelo,
       [](auto& l, auto&) { return yes(l.WritePageRegister(0, 0xFF, 1)); },
       {"04 00 00 05 | 14 00 FF 01"}, "ok"},
      // real-time watch
      {"WatchPrepare", kModelBelo, [](auto& l, auto&) { return yes(l.WatchPrepare(3)); },
       {"03 80 16 06 | 00 83 02"}, "ok"},
      {"WatchStart", kModelBelo, [](auto& l, auto&) { return yes(l.WatchStart(3)); },
       {"02 00 00 05 | 08 03"}, "ok"},
      {"WatchRead", kModelBelo,
       [](auto& l, auto&) { return hex(l.WatchRead({0x0010, 0x0123})); },
       {"04 00 00 18 | 00 10 01 23"}, "10 23"},
      {"WatchStop", kModelBelo, [](auto& l, auto&) { return num(l.WatchStop()); },
       {"01 00 00 05 | 09", "03 80 16 06 | 00 00 02"}, "1234"},
      // set-up
      {"QueryEmulatorId", kModelBelo,
       [](auto& l, auto&) {
         // Joins the ok flag, the model name and the identity text with '|', so one string
         // compares all three.
         auto r = l.QueryEmulatorId();
         return yes(r.ok()) + "|" + r->modelName + "|" + r->idText;
       },
       {"01 00 00 40 | 00"}, "ok|B200|KORSIM1-B200 KOR8 V1.00 sub"},
      {"QueryEmulatorVersion", kModelBelo,
       [](auto& l, auto&) {
         // Joined the same way; the simulated identity gives kind 1, "KOR8100", family 2 and
         // sub-version "08".
         auto r = l.QueryEmulatorVersion();
         return yes(r.ok()) + "|" + std::to_string(r->kind) + "|" + r->versionText + "|" +
                std::to_string(r->family) + "|" + r->subVersion;
       },
       {"01 00 00 40 | 00"}, "ok|1|KOR8100|2|08"},
      {"QueryEmulatorVersion Cirro KOR4", kModelCirro,
       [](auto& l, auto& e) {
         // A KOR4 identity with "V2.31" is expected to parse as kind 2, "KOR4231" and family 1.
         e.identity = identity::makeIdentityText(kModelCirro, "KOR4", "V2.31");
         auto r = l.QueryEmulatorVersion();
         return yes(r.ok()) + "|" + std::to_string(r->kind) + "|" + r->versionText + "|" +
                std::to_string(r->family);
       },
       {"01 00 00 40 | 00"}, "ok|2|KOR4231|1"},
      {"ReadTargetId", kModelBelo, [](auto& l, auto&) { return l.ReadTargetId().value_or({}); },
       {"02 00 0A 14 | 05 01", "05 00 0A 04 | 00 00 01 4D 05", "02 00 0A 14 | 05 01",
        "05 00 0A 04 | 00 00 01 0A 05", "01 80 07 06 | 01", "01 80 06 06 | 01"},
       "KOR8291"},
      {"SetEmulatorBaud", kModelBelo, [](auto& l, auto&) { return yes(l.SetEmulatorBaud(57600)); },
       {"01 00 00 0F | FE"}, "ok"},
      {"SetEmulatorBaud odd rate", kModelBelo,
       [](auto& l, auto&) { return yes(l.SetEmulatorBaud(9600)); }, {"01 00 00 0F | FA"}, "ok"},
      {"SetClock clock word", kModelBelo, [](auto& l, auto&) { return yes(l.SetClock(8000)); },
       {"01 80 15 06 | 01", "03 00 00 12 | 38 A0 0E"}, "ok"},
      {"SetClock second generator", kModelBelo,
       [](auto& l, auto& e) {
         // With the simulated second generator on, SetClock is expected to send ten bytes under
         // command 17 instead of the clock word under command 12.
         e.secondClock = true;
         return yes(l.SetClock(11059));
       },
       {"01 80 15 06 | 01", "0A 00 00 17 | " + tenClockBytes(11059)}, "ok"},
      {"SetClock Dorn", kModelDorn, [](auto& l, auto&) { return yes(l.SetClock(8000)); },
       {"02 00 00 17 | 1F 40"}, "ok"},
      {"SetClock Ardo sends nothing", kModelArdo, [](auto& l, auto&) { return yes(l.SetClock(8000)); },
       {}, "ok"},
      {"SetClockRange slow range", kModelBelo,
       [](auto& l, auto&) { return yes(l.SetClockRange(8000, "S1208")); },
       {"03 80 14 06 | 00 02 01"}, "ok"},
      {"SetClockRange fast range", kModelBelo,
       [](auto& l, auto&) { return yes(l.SetClockRange(12000, "S1206")); },
       {"03 80 14 06 | 00 02 00"}, "ok"},
      {"SetClockRange not for this prefix", kModelBelo,
       [](auto& l, auto&) { return yes(l.SetClockRange(8000, "S1201")); }, {}, "ok"},
      {"SetClockRange always on Dorn", kModelDorn,
       [](auto& l, auto&) { return yes(l.SetClockRange(8000, "")); },
       {"03 80 14 06 | 00 02 01"}, "ok"},
      {"SetFlashDebug", kModelBelo, [](auto& l, auto&) { return yes(l.SetFlashDebug(true)); },
       {"03 80 14 06 | 00 01 01"}, "ok"},
      {"SetTargetVcc", kModelDorn, [](auto& l, auto&) { return yes(l.SetTargetVcc(1)); },
       {"01 00 00 35 | 01"}, "ok"},
      {"InitMemoryBank 4", kModelBelo, [](auto& l, auto&) { return yes(l.InitMemoryBank(4)); },
       {"05 00 00 04 | 00 00 00 FF 04"}, "ok"},
      {"InitMemoryBank 5 Cirro", kModelCirro,
       [](auto& l, auto&) { return yes(l.InitMemoryBank(5)); },
       {"01 00 00 15 | 00", "05 00 00 04 | 00 00 00 20 05", "01 00 00 15 | 01",
        "05 00 00 04 | 00 00 00 20 05", "01 00 00 15 | 02", "05 00 00 04 | 00 00 00 20 05",
        "01 00 00 15 | 03", "05 00 00 04 | 00 00 00 20 05"},
       "ok"},
      {"LoadMonitor", kModelBelo, [](auto& l, auto&) { return yes(l.LoadMonitor()); },
       {"01 01 00 04 | 05"}, "ok"},
      {"SetMaxAddress", kModelBelo, [](auto& l, auto&) { return yes(l.SetMaxAddress()); },
       {"01 01 00 04 | 01"}, "ok"},
      {"ReadFirmwareVersion", kModelDorn, [](auto& l, auto&) { return l.ReadFirmwareVersion().value_or({}); },
       {"01 00 00 99 | 01"}, "2.0Ab"},
      {"ReadBoardVersion", kModelDorn, [](auto& l, auto&) { return l.ReadBoardVersion().value_or({}); },
       {"01 00 00 99 | 02"}, "3.1F"},
      {"ReadSerialNumber", kModelDorn, [](auto& l, auto&) { return l.ReadSerialNumber().value_or({}); },
       {"01 00 00 99 | 03"}, "SN01234567"},
  };
  return all;
}

// Each row of cases() runs as its own test, parameterised by its index.
class CommandTable : public LinkTest, public ::testing::WithParamInterface<std::size_t> {};

// For example, SetDataBreakCondition({0x20, 0x34, 0x0F, 0xFF}) must send its fourth byte as 0F,
// masked by the third; both checks are EXPECTs, so a wrong result and wrong frames are both
// reported.
TEST_P(CommandTable, SendsExactFramesAndReadsReplies) {
  const Case& c = cases()[GetParam()];
  openSerial(c.model);
  std::string result = c.op(link, emu);
  EXPECT_EQ(result, c.result) << c.name;
  EXPECT_EQ(sentFrames(), c.frames) << c.name;
}

// Test names allow only letters, digits and '_', so every other character becomes '_': "SetClock
// Dorn" runs as SetClock_Dorn.
INSTANTIATE_TEST_SUITE_P(AllOperations, CommandTable,
                         ::testing::Range<std::size_t>(0, cases().size()),
                         [](const auto& info) {
                           std::string n = cases()[info.param].name;
                           // The cast keeps isalnum defined for bytes above 0x7F.
                           for (auto& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// Two runs on one link: the shared h frame with FD is expected twice, and each l frame once.
TEST_F(LinkTest, TraceOffsetsForBothFamilies) {
  openSerial();
  link.TraceRun({0, 0, 0, 0x0100}, "KOR8", 8000);
  link.TraceRun({0, 0, 0, 0x0102}, "KOR4", 8000);
  auto f = sentFrames();
  auto count = [&](const std::string& s) { return std::count(f.begin(), f.end(), s); };
  // KOR8 with low byte 0: l = FE, h = 254 - 1; KOR4: l = 255 - 3, h = 254 - 1.
  EXPECT_EQ(count("03 00 06 06 | 00 FE 02"), 1);
  EXPECT_EQ(count("03 00 06 06 | 00 FC 02"), 1);
  EXPECT_EQ(count("03 00 07 06 | 00 FD 02"), 2);
}

// The peer records the frame without its start byte: length 00 01, P1 and P2 00 00, command 05,
// data 01, and F9 = 0x100 − 7, where 7 is the sum of the bytes before it.
TEST_F(LinkTest, RunCommandOnTheWire) {
  openSerial();
  peer->clear();
  ASSERT_TRUE(link.RunTarget());
  auto frames = peer->frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(hex(frames[0]), "00 01 00 00 05 01 F9");
}

// '~' texts are sorted by their words: lower-case "idle mode" here and upper-case "IDLE MODE" in
// the next test both give TargetIdle, "STOP MODE" gives TargetInStop and any other text gives
// Refused; a reply cut to three bytes is NoAnswer.
TEST_F(LinkTest, StatusReplyRule) {
  openSerial();
  struct {
    Bytes reply;
    int pc;
    LinkError error;
  } table[] = {
      {ScriptedPeer::statusReply(0x0100), 0x0100, LinkError::None},
      {Bytes{'~', '0', '0', 'i', 'd', 'l', 'e', ' ', 'm', 'o', 'd', 'e'}, -1, LinkError::TargetIdle},
      {Bytes{'~', '0', '0', 'S', 'T', 'O', 'P', ' ', 'M', 'O', 'D', 'E'}, -1,
       LinkError::TargetInStop},
      {Bytes{'~', '0', '0', 'W', 'H', 'A', 'T', ' ', 'M', 'O', 'D', 'E'}, -1, LinkError::Refused},
      {Bytes{0x3A, 0x01, 0x00}, -1, LinkError::NoAnswer},
  };
  for (auto& row : table) {
    // Captures row by reference, so each pass answers every frame with that row's reply.
    override_ = [&](const Bytes&) -> std::optional<Response> {
      Response r;
      r.chunks = {row.reply};
      return r;
    };
    const Result<int> pc = link.StepTarget(true);
    // value_or(-1) lets the failing rows compare against -1.
    EXPECT_EQ(pc.value_or(-1), row.pc) << hex(row.reply);
    EXPECT_EQ(pc.status().code, row.error) << hex(row.reply);
  }
}

// Both operations are expected to map the same idle text to TargetIdle, one through a Result and
// one through a Status.
TEST_F(LinkTest, TimerRunAndClearAllFlagsRefuseStatusTexts) {
  openSerial();
  const Bytes idle{'~', '0', '0', 'I', 'D', 'L', 'E', ' ', 'M', 'O', 'D', 'E'};
  override_ = [&](const Bytes&) -> std::optional<Response> {
    Response r;
    r.chunks = {idle};
    return r;
  };
  EXPECT_EQ(link.TimerRun().status().code, LinkError::TargetIdle);
  EXPECT_EQ(link.ClearAllFlags().code, LinkError::TargetIdle);
}

TEST_F(LinkTest, SetProgramCounterNeedsTheEcho) {
  openSerial();
  override_ = [&](const Bytes&) -> std::optional<Response> {
    Response r;
    r.chunks = {ScriptedPeer::statusReply(0x3412)};  // bytes 2,3 = 12 34 -> echo of 0x1234
    return r;
  };
  EXPECT_TRUE(link.SetProgramCounter(0x1234));
  // The same echo no longer matches 0x1235, and the test expects Refused.
  EXPECT_EQ(link.SetProgramCounter(0x1235).code, LinkError::Refused);
}

TEST_F(LinkTest, ForceStopRepeatsTheBreakByteUntilAnswered) {
  openSerial();
  int breaks = 0;
  // Break bytes arrive outside frames, so the raw handler sees and counts them; it answers only
  // the third, with a stopped status at 0x0456.
  peer->setRawHandler([&](std::uint8_t b) -> Bytes {
    if (b != 0x9E || ++breaks < 3) return {};
    return ScriptedPeer::statusReply(0x0456, 0x02);
  });
  EXPECT_EQ(link.ForceStop().value_or(-1), 0x0456);
  EXPECT_EQ(breaks, 3);
  // Starting from -100 the counter never reaches 3, so no reply comes; ending at -96 shows that
  // four break bytes were sent before NoAnswer.
  breaks = -100;  // never answers: four break bytes, then no answer
  EXPECT_EQ(link.ForceStop().status().code, LinkError::NoAnswer);
  EXPECT_EQ(breaks, -96);
}

TEST_F(LinkTest, RunToLocationRestoresTheFlags) {
  openSerial();
  // With flags set at 0x0100 and 0x0200, the run clears them, sets one at 0x0300, runs, clears
  // that one and then sets the two again in their order.
  const Result<int> pc = link.RunToLocation(0x0300, {0x0100, 0x0200});
  EXPECT_EQ(pc.value_or(-1), 0x1234);
  auto f = sentFrames();
  std::vector<std::string> expected = {
      "02 01 00 07 | 02 02", "02 02 00 07 | 02 02",                           // clear set flags
      "02 03 00 07 | 02 01", "04 03 00 08 | 10 00 01 00",                     // flag at target
      "03 80 04 06 | 00 C4 02", "03 80 04 06 | 00 C4 02", "03 80 08 06 | 00 FE 02",
      "03 80 08 06 | 00 FE 02", "01 00 00 05 | 02", "03 80 04 06 | 00 C4 02",  // run, end
      "02 03 00 07 | 02 02",                                                  // clear target
      "02 01 00 07 | 02 01", "04 01 00 08 | 10 00 01 00", "02 02 00 07 | 02 01",
      "04 02 00 08 | 10 00 01 00"};
  EXPECT_EQ(f, expected);
}

// The link shows nothing itself: a failed read or set-up command reports why, and its
// caller tells the user.
TEST_F(LinkTest, FailedCommandsReportWithoutAMessage) {
  // The override answers every frame, so no row depends on the simulated emulator's replies.
  openSerial(kModelCirro);
  override_ = [&](const Bytes& f) -> std::optional<Response> {
    Response r;
    // LoadMonitor and SetMaxAddress also go out as command 04, so all four rows meet this
    // data-less reply.
    if (f[4] == 0x05 || f[4] == 0x04) r.chunks = {ScriptedPeer::replyFrame(0, 0, 5, {})};
    return r;  // 6 bytes: short for every read
  };
  struct {
    std::function<Status()> op;
    const char* name;
  } table[] = {
      {[&] { return link.ReadRegister(1, 2).status(); }, "ReadRegister"},
      {[&] { return link.ReadRegisterValue(1, 2).status(); }, "ReadRegisterValue"},
      {[&] { return link.LoadMonitor(); }, "LoadMonitor"},
      {[&] { return link.SetMaxAddress(); }, "SetMaxAddress"},
  };
  for (auto& row : table) {
    // Each row is expected to fail as NoAnswer rather than BadChecksum, since the short reply's
    // checksum is correct.
    EXPECT_EQ(row.op().code, LinkError::NoAnswer) << row.name;
  }
  // Three attempts before the read error.
  peer->clear();
  // One read sends its frame three times before it gives up.
  link.ReadRegister(1, 2);
  EXPECT_EQ(peer->frames().size(), 3u);
}

TEST_F(LinkTest, InitMemoryBankMessagesAndPause) {
  openSerial(kModelBelo);
  EXPECT_TRUE(link.InitMemoryBank(4));
  // The fill is expected to be followed by a pause of 70.
  EXPECT_NE(std::find(waiter.pauses.begin(), waiter.pauses.end(), 70), waiter.pauses.end());
  override_ = [&](const Bytes&) -> std::optional<Response> {
    Response r;
    // A one-byte reply of 01 counts as a wrong answer: Refused, with kWrongAnswer as its detail.
    r.chunks = {ScriptedPeer::replyFrame(0, 0, 5, {0x01})};
    return r;
  };
  const Status filled = link.InitMemoryBank(5);
  EXPECT_EQ(filled.code, LinkError::Refused);
  EXPECT_EQ(filled.detail, EmulatorLink::kWrongAnswer);  // the caller's "Memory initial error!"
}

TEST_F(LinkTest, WritePageRegisterFailureReportsWithoutAMessage) {
  openSerial();
  override_ = [&](const Bytes&) -> std::optional<Response> {
    Response r;
    // An empty ack with defaultAck false leaves the write unacknowledged and unanswered, which is
    // expected as NoAnswer; a damaged acknowledgement, as in the register tests, gives
    // NoAcknowledgement instead.
    r.defaultAck = false;
    return r;
  };
  EXPECT_EQ(link.WritePageRegister(0, 0xFF, 1).code, LinkError::NoAnswer);
}

}  // namespace
}  // namespace tarvik::test
