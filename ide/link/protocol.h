// The numbers of the emulator's wire protocol, named once. The link, the
// session start-up and the simulated emulator all speak through these names,
// so the two ends of the wire cannot drift apart. Header only: the simulator
// includes it without linking the link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarvik::wire {

// ---------------------------------------------------------------- framing

// Request frame after the start byte: count high, count low, P1, P2, command,
// data, checksum. Reply frames have the same layout behind their start byte.
inline constexpr std::uint8_t kStartByte = 0x3A;  // ':' in front of every frame
// The serial emulator answers a start byte with ';' at once, before the rest
// of the frame has arrived; it is the first byte of the acknowledgement.
inline constexpr std::uint8_t kStartAnswer = 0x3B;
inline constexpr std::uint8_t kAckByte = 0x7C;  // '|'
inline constexpr std::size_t kFrameOverhead = 6;  // count (2), P1, P2, command, checksum
inline constexpr std::size_t kCommandOffset =
    4;  // of the command in a frame without its start byte
// Byte 4 of reply frames that carry data.
inline constexpr std::uint8_t kReplyCode = 0x05;
// The most data bytes a frame may carry; the emulator refuses longer counts.
inline constexpr std::size_t kMaxFrameData = 1024;

// Acknowledgements: the emulator sends two bars once a whole frame has come.
// On a serial line the ';' answer to the start byte is in front of them; on
// USB the ';' has already come as the answer to the handshake's start byte.
inline constexpr std::string_view kAckBars = "||";
inline constexpr std::string_view kSerialAck = ";||";
inline constexpr std::string_view kUsbAck = kAckBars;
// The firmware loader's second form of acknowledgement.
inline constexpr std::string_view kLoaderAck = ";;";

// Serial line format: 8 data bits, no parity, two stop bits -> 11 bit-times a byte.
inline constexpr int kBitsPerByte = 11;

// ---------------------------------------------------------------- unframed bytes

// Stops a running target at any time; the emulator answers with the stop status.
inline constexpr std::uint8_t kBreakByte = 0x9E;
// Hardware reset of the emulator: sent as it is, neither framed nor acknowledged.
inline constexpr std::string_view kResetText = "ZowhqvNpyio!!!";
// Resynchronization burst: blocks of four zero bytes, one mark byte, zeros.
inline constexpr std::size_t kResyncBlockSize = 64;
inline constexpr int kResyncBlocks = 10;
inline constexpr std::size_t kResyncMarkOffset = 4;
inline constexpr std::uint8_t kResyncMark = 0xFF;
// What the simulated emulator answers a burst with (any byte will do for the host).
inline constexpr std::uint8_t kResyncAnswer = '?';

// ---------------------------------------------------------------- text answers

// Identity answers and status texts begin with this mark, then "00".
inline constexpr char kTextMark = '~';
inline constexpr std::string_view kStatusTextPrefix = "~00";
// A status text is the prefix and a nine-character mode text.
inline constexpr std::size_t kStatusTextLength = 12;
inline constexpr std::string_view kIdleModeText = "IDLE MODE";
inline constexpr std::string_view kStopModeText = "STOP MODE";

// ---------------------------------------------------------------- command codes

enum Command : std::uint8_t {
  kCmdProgramRecord = 0x00,     // program data record of a plain hex image
  kCmdSegmentRecord = 0x02,     // extended-segment record line (nothing to do on 16-bit models)
  kCmdReadHistory = 0x03,
  kCmdMemory = 0x04,            // memory operation; sub-code in the first data byte
  kCmdRunControl = 0x05,        // run control and register access; sub-code first
  kCmdControlRegister = 0x06,   // write or read an emulator control register at P1 P2
  kCmdBreakFlag = 0x07,         // set or clear a break flag
  kCmdReadFlags = 0x08,
  kCmdClearAllFlags = 0x09,
  kCmdProgramming = 0x0A,       // OTP/MTP programming
  kCmdUnacknowledged = 0x0D,    // taken without an acknowledgement
  kCmdSetBaud = 0x0F,
  kCmdComDatRecord = 0x10,      // "Com.Dat" lines
  kCmdEidRecord = 0x11,         // EID file lines
  kCmdClockWord = 0x12,         // clock word of the first clock generator
  kCmdSystemBegin = 0x13,       // begin of the system file download
  kCmdReadMemory = 0x14,
  kCmdSelectBank = 0x15,        // 64-Kbyte bank (Cirro)
  kCmdClockDirect = 0x17,       // second clock generator's ten bytes, or Dorn's kHz
  kCmdWatchRead = 0x18,         // real-time watch read
  kCmdWriteProgram = 0x20,
  kCmdWriteAttributes = 0x22,
  kCmdWriteExternal = 0x2C,
  kCmdEosRecord = 0x30,         // EOS file lines
  kCmdTargetVcc = 0x35,
  kCmdIdentity = 0x40,          // identity query, answered by a text, not acknowledged
  kCmdSystemEnd = 0x60,         // end of the system file download
  kCmdDornInfo = 0x99,          // Dorn information; sub-code 0 switches to the firmware loader
};

// Commands the emulator acts on without acknowledging them.
constexpr bool IsAcknowledged(std::uint8_t command) {
  return command != kCmdUnacknowledged && command != kCmdIdentity;
}

// Commands that take the long acknowledgement wait: the emulator writes its
// memories or sets up its clock before it answers.
constexpr bool IsSlowCommand(std::uint8_t command) {
  switch (command) {
    case kCmdBreakFlag: case kCmdEidRecord: case kCmdClockWord: case kCmdWriteProgram:
    case kCmdWriteAttributes: case kCmdWriteExternal: case kCmdEosRecord:
      return true;
    default:
      return false;
  }
}

// Sub-codes of kCmdRunControl (first data byte).
enum RunControl : std::uint8_t {
  kRunFree = 0x01,
  kRunWaitBreak = 0x02,
  kRunStep = 0x03,
  kRunTrace = 0x04,
  kRunTimerMeasure = 0x05,
  kRunResetTarget = 0x06,
  kRunTimerStop = 0x07,
  kRunWatchStart = 0x08,
  kRunWatchStop = 0x09,
  kRunReadRegister = 0x11,
  kRunWriteRegister = 0x14,
  kRunRegisterList = 0x47,  // 'G'
};

// Sub-codes of kCmdMemory (first data byte).
enum MemoryOp : std::uint8_t {
  kMemFill = 0x00,
  kMemSetMaxAddress = 0x01,
  kMemLoadMonitor = 0x05,
  kMemSetPc = 0x06,
  kMemReadWord = 0x07,
  kMemEepromBlock = 0x08,
};

// Memory space byte of the memory commands; any other value is a register-file page.
enum MemorySpace : std::uint8_t {
  kSpaceProgram = 0x04,
  kSpaceAttributes = 0x05,
  kSpaceDataInit = 0x07,   // data memory, at initialization
  kSpaceWindow = 0x10,     // external memory, flash, data EEPROM and extended RAM windows
  kSpaceFill = 0x11,       // data EEPROM and extended RAM fill
};

// kCmdControlRegister: a write is [00 value op], a read [01] answered in reply byte 3.
enum ControlAccess : std::uint8_t { kControlWrite = 0x00, kControlRead = 0x01 };
enum ControlOp : std::uint8_t {
  kControlClearBits = 0x00,
  kControlSetBits = 0x01,
  kControlAssign = 0x02
};

// Control registers the commands write or read (P1 P2 of kCmdControlRegister).
// What each does lies in the emulator's firmware; the names say what the
// commands use them for.
enum ControlRegister : std::uint16_t {
  kCtlTimerControl = 0x0000,   // bit 5 toggled to start a timer or trace run
  kCtlSamplingClock = 0x0001,  // sampling clock in bits 6-7
  kCtlRunCondition = 0x0002,   // timer and trace conditions
  kCtlTraceOffsetLow = 0x0006,
  kCtlTraceOffsetHigh = 0x0007,
  kCtlRunCounter = 0x0008,     // T-flag count, trace repeat count (complemented)
  kCtlTraceMode = 0x0009,
  kCtlStopCounter = 0x0030,    // S-flag count (complemented)
  // The programmer's registers the preparation for programming writes: the
  // key AB, the enable bit 80 cleared then set, then the two supply codes.
  kCtlProgrammerKey = 0x0021,
  kCtlProgrammerVcc = 0x0022,
  kCtlProgrammerVpp = 0x0023,
  kCtlProgrammerEnable = 0x0024,
  kCtlFlagRunMode = 0x8004,    // break-point, flag and data-break runs
  kCtlTargetIdLow = 0x8006,
  kCtlPageRegister = 0x8009,   // the register page in use
  kCtlTargetIdHigh = 0x8007,
  kCtlFlagRunCount = 0x8008,   // pass count of a flag run (complemented)
  kCtlDataBreakMode = 0x800F,
  kCtlDataBreakSegment = 0x8010,
  kCtlDataBreakAddress = 0x8011,
  kCtlDataBreakMask = 0x8012,
  kCtlDataBreakValue = 0x8013,
  kCtlTargetOptions = 0x8014,   // bit 0 flash debugging, bit 1 clock range
  kCtlClockGenerator = 0x8015,  // 0x11: the second clock generator is fitted
  kCtlWatchPage = 0x8016,       // real-time watch page (bit 7: watching)
};
// What kCtlClockGenerator reads when the second clock generator is fitted.
inline constexpr std::uint8_t kSecondClockGenerator = 0x11;

// The emulator's word that holds the trace write position (read with kMemReadWord).
inline constexpr std::uint16_t kTraceWritePointer = 0x8232;
// The attribute byte the target identification check writes and restores: only a
// fitted target pod keeps what was written there.
inline constexpr std::uint16_t kTargetIdProbe = 0x000A;
inline constexpr std::uint8_t kTargetIdProbeMark = 'M';

// ---------------------------------------------------------------- reply lengths

// A data reply: start byte, count (2), P1, P2, reply code, the data, checksum.
inline constexpr std::size_t kReplyDataOffset = 5;
inline constexpr std::size_t kReplyOverhead = 6;  // a data reply's length less its data
// Status replies and the answers of control-register reads, register reads, fills
// and memory set-up commands.
inline constexpr std::size_t kShortReplyLength = 7;
inline constexpr std::size_t kWordReplyLength = 8;   // kMemReadWord
inline constexpr std::size_t kFlagReplyLength = 9;   // kCmdReadFlags
inline constexpr std::size_t kFlagStateOffset = 7;   // the flag bits in its reply
inline constexpr std::size_t kFirmwareVersionReplyLength = 11;
inline constexpr std::size_t kBoardVersionReplyLength = kFlagReplyLength;
inline constexpr std::size_t kSerialNumberReplyLength = 17;
// Frames carry at most this many bytes of a memory write or fill.
inline constexpr std::size_t kMaxMemoryChunk = 255;
inline constexpr std::size_t kEepromBlockSize = 32;
// The most registers one register-list read and addresses one watch read take.
inline constexpr std::size_t kMaxRegisterList = 16;
inline constexpr std::size_t kMaxWatchAddresses = 127;
// A Cirro bank holds 64 Kbytes of program memory.
inline constexpr std::uint32_t kBankSize = 0x10000;
inline constexpr std::uint8_t kCirroBanks = 4;
// Up to this many break flags are cleared one by one before a run to a location; more
// are cleared all at once.
inline constexpr std::size_t kFlagsClearedSingly = 10;

// kCmdBreakFlag: [bits op]; the bits are the flag kinds.
enum FlagOp : std::uint8_t { kFlagSet = 0x01, kFlagClear = 0x02 };
enum FlagBit : std::uint8_t { kFlagBreak = 0x02, kFlagTrigger = 0x04, kFlagStop = 0x08 };

// Sub-codes of kCmdDornInfo.
enum DornInfo : std::uint8_t {
  kInfoFirmwareLoader = 0x00,
  kInfoFirmwareVersion = 0x01,
  kInfoBoardVersion = 0x02,
  kInfoSerialNumber = 0x03,
};

// ---------------------------------------------------------------- baud rates

inline constexpr int kBaudRates[] = {19200, 38400, 57600, 115200};

enum BaudCode : std::uint8_t {
  kBaud19200 = 0xFA,
  kBaud38400 = 0xFD,
  kBaud57600 = 0xFE,
  kBaud115200 = 0xFF,
};

// Any rate the emulator does not know is sent as 19200.
constexpr std::uint8_t BaudCodeOf(int rate) {
  return rate == 38400 ? kBaud38400 : rate == 57600 ? kBaud57600 : rate == 115200 ? kBaud115200
                                                                                : kBaud19200;
}

// 0 for a code that names no rate.
constexpr int RateOfBaudCode(std::uint8_t code) {
  switch (code) {
    case kBaud19200: return 19200;
    case kBaud38400: return 38400;
    case kBaud57600: return 57600;
    case kBaud115200: return 115200;
    default: return 0;
  }
}

// Microseconds one byte takes on the line at `rate`, rounded up.
constexpr std::int64_t ByteTimeUs(int rate) {
  const std::int64_t r = rate > 0 ? rate : 19200;
  return (kBitsPerByte * 1000000 + r - 1) / r;
}

}  // namespace tarvik::wire
