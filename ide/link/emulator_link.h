// The emulator link: framing, acknowledgements, waiting policies, the comm log
// and the emulator command set. One instance per process, used from the
// user-interface thread only; every command assumes the caller has set
// commandActive and opened the link.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ide/link/identity.h"
#include "ide/link/protocol.h"
#include "ide/link/status.h"
#include "ide/link/transport.h"
#include "ide/link/waiter.h"

namespace tarvik {

using Bytes = std::vector<std::uint8_t>;

enum class WaitPolicy { Standard, Slow, Framed, StatusCounted, StatusUnbounded, Plain };

// Settings of the link beyond the port (environment settings fill them).
struct LinkOptions {
  int delayCount = 7;               // "DefaultDelayCnt"
  bool verifyReplyChecksum = true;  // "VerifyReplyChecksum"
  int boundedStatusTries = 30;      // 100 ms tries for status waits made bounded (3 s)
  std::map<std::string, std::string> portMap;  // "[Port Map]": COMn -> device path
  EmulatorIdentity identity;
  // The external-debugger library's way of talking, on both transports: a start
  // handshake (0x3A answered by ';') before every frame, the frame sent without its
  // start byte and acknowledged by "||"; acknowledgement waits of 100 ms tries (30
  // for slow commands, delayCount for others), standard replies delayCount tries
  // (25 for Ardo) of 100 ms, and events processed after every write.
  bool handshakeEveryFrame = false;
};

struct EmulatorIdReply {
  std::string modelName;  // 4 characters (Dorn 5)
  std::string idText;     // 27 characters from t+3 (Dorn 28)
  Bytes raw;
};

struct EmulatorVersionReply {
  int kind = 0;             // 1 Belo number, 2 Cirro number, else 0
  std::string versionText;  // 7 characters: EOS family + 3 version digits
  std::string subVersion;   // 2 characters
  int family = 2;           // 1 when versionText[3] == '4', else 2
  Bytes raw;
};

struct TraceSettings {
  int condition = 0;     // c: 0 or 1
  int samplingClock = 0; // s: 0..2
  int repeatCount = 0;   // r
  int offset = 0;        // o
};

struct DataBreakCondition {
  std::uint8_t segment = 0;  // g
  std::uint8_t address = 0;  // d
  std::uint8_t mask = 0;     // m
  std::uint8_t value = 0;    // v
};

// One (page, register) pair of ReadRegisterList.
struct RegisterRef {
  std::uint8_t page = 0;
  std::uint16_t address = 0;
};

class EmulatorLink {
 public:
  // The detail of a command whose answer was missing or not the fixed one it
  // expects (InitMemoryBank, LoadMonitor, SetMaxAddress), as opposed to a
  // command that was not taken.
  static constexpr std::string_view kWrongAnswer = "wrong answer";
  static constexpr std::size_t kRingSize = 65530;
  static constexpr std::size_t kMaxFrame = wire::kMaxFrameData + wire::kFrameOverhead;

  // waiter must outlive the link. The link shows no message: its statuses say
  // what happened, and its callers decide what the user is told.
  explicit EmulatorLink(Waiter& waiter);
  ~EmulatorLink();
  EmulatorLink(const EmulatorLink&) = delete;
  EmulatorLink& operator=(const EmulatorLink&) = delete;

  // ---- state ----
  PortSettings portSettings;
  LinkOptions options;
  int model() const { return model_; }
  void setModel(int model);
  bool portOpen() const { return transport_ != nullptr; }
  bool commandActive() const { return commandActive_; }
  // Asked before a write that changes the target's state (its memory, a
  // register, the program counter; not the break flags): false refuses the
  // write as Cancelled before anything is sent. The session asks there before
  // it changes a point of the simulator's history.
  void setChangeGuard(std::function<bool()> guard) { changeGuard_ = std::move(guard); }
  // Clearing wakes any wait at once.
  void setCommandActive(bool on);
  int retryBudget = 0;
  Transport* transport() { return transport_.get(); }
  bool isUsb() const;
  std::string applicationTitle() const { return tarvik::applicationTitle(model_); }
  Waiter& waiter() { return waiter_; }
  // A fixed pause the protocol prescribes (kept at its full length; none when 0).
  void Pause(int ms) {
    if (ms > 0) waiter_.pause(ms);
  }
  // The pauses of the open transport and the model (the last ones while closed):
  // what start-up and download pause for. Chosen again when a transport opens or
  // the model changes; a caller may adjust them in between (tests).
  SettlePauses& pauses() { return pauses_; }
  const SettlePauses& pauses() const { return pauses_; }
  // Bank last selected on Cirro (-1: unknown).
  int selectedBank() const { return selectedBank_; }

  // ---- framing and transport ----
  // OpenFailed with the reason in the detail. Over USB, the notices name every
  // device that did not open ("Fail Device-Open (...)"), even when another did.
  Status OpenLink();
  void CloseLink();
  // Opens a given transport directly (tests, custom ports).
  Status OpenLinkWith(std::unique_ptr<Transport> transport);
  // USB: the open device left the bus. Called once per removal from whichever thread
  // noticed it (the bus's hot-plug thread, or this one inside an exchange, which then
  // fails at once); the owner ends the session and closes the link on its own thread.
  std::function<void()> onDeviceRemoved;
  bool deviceRemoved() const { return deviceRemoved_.load(); }
  // A serial port hung up under the link (Transport::hungUp): the wait in
  // progress ends and every exchange fails at once from then on, instead of
  // waiting on a line that never answers. onPortHangUp is called once, inside
  // that wait: the owner ends the session and closes the link after it.
  std::function<void()> onPortHangUp;
  bool portHungUp() const { return portHungUp_; }
  Status SendRaw(const Bytes& bytes);
  // frame: [placeholder N P1 P2 C data... checksum-slot]; byte 0 and the checksum
  // are filled in here.
  Status SendFrame(Bytes frame);
  Status SendFrameWithResync(Bytes frame);
  Status SendFrameTwice(Bytes frame);
  // What came within the wait, complete or not (the caller compares it with the
  // answer it expects). tries > 0 replaces the policy's own count (Framed and Plain
  // take it from the caller).
  Bytes ReadReply(std::size_t length, WaitPolicy policy, int tries = 0);
  // ReadReply for an answer that must come whole: fewer bytes are NoAnswer, a wait
  // ended by clearing commandActive Cancelled, and a complete framed reply whose
  // checksum is wrong BadChecksum (noted in the comm log; status texts pass unchecked).
  Result<Bytes> ReadCheckedReply(std::size_t length, WaitPolicy policy, int tries = 0);
  // What the port holds now, at most count bytes (nothing is no failure).
  Bytes ReadAvailable(std::size_t count);
  Status Resynchronize();
  // Discards what the port holds (the USB drain of detection); on a serial
  // line once it has fallen quiet.
  void DrainInput();
  // Length of the identity answer as it arrives: the text, and on a serial
  // line the ';' answer to the start byte in front of it.
  std::size_t identityAnswerLength() const;

  void StartCommLog();
  // Writes "TestProtocol.txt" in the current directory (or path) and discards the log.
  bool StopCommLog(const std::string& path = "TestProtocol.txt");
  bool IsCommLogOn() const { return commLogOn_; }
  const std::vector<std::string>& commLog() const { return commLog_; }

  // Builds [0 N P1 P2 C data 0]; N is the low byte of the data count.
  static Bytes BuildFrame(std::uint8_t p1, std::uint8_t p2, std::uint8_t command,
                          const Bytes& data);
  // Fills byte 0 with the count high byte and the last byte with the checksum.
  static void CompleteFrame(Bytes& frame);
  static std::uint8_t Checksum(const std::uint8_t* data, std::size_t size);
  // True when the reply's last byte makes the 8-bit sum of bytes 1..end zero.
  static bool ReplyChecksumOk(const Bytes& reply);

  // ---- run control ----
  Status RunTarget();
  Status ResetTarget();
  Result<int> StepTarget(bool counted = true);
  Result<int> ResetAndStep(int clockKHz);
  Result<int> WaitForBreak();
  Result<int> ForceStop();
  Status SendBreakByte();
  Status SetProgramCounter(std::uint32_t address);
  Status RunToFlags(int k);
  Status EndFlagRun();
  Result<int> TimerRun();
  Status PrepareTimerRun(int samplingClock, int clockKHz, int tFlagCount, int sFlagCount);
  Status LoadTimerCounters(int tFlagCount, int sFlagCount);
  // family: "KOR4" or "KOR8".
  Result<int> TraceRun(const TraceSettings& trace, const std::string& family, int clockKHz);
  Status SetTraceCounter(int repeatCount);
  // Run to a location: the PC where the target stopped. setBreakFlags: addresses
  // of all set break flags of kind 1, set again after the run.
  Result<int> RunToLocation(std::uint32_t target,
                            const std::vector<std::uint32_t>& setBreakFlags);

  // ---- break flags ----
  Status SetFlag(std::uint32_t address, int kind);
  Status ClearFlag(std::uint32_t address, int kind);
  Status ClearAllFlags();
  Status SetDataBreakCondition(const DataBreakCondition& condition);
  Status ArmDataBreakRun(int k, const DataBreakCondition& condition);

  // ---- run history ----
  Result<int> ReadHistoryPointer();
  Result<Bytes> ReadHistory(std::uint16_t start, std::uint8_t count);

  // ---- memory ----
  Result<Bytes> ReadMemory(std::uint32_t address, std::uint8_t space, std::size_t count);
  Status FillMemory(std::uint8_t value, std::uint32_t address, std::size_t count,
                  std::uint8_t space);
  Status WriteMemory(const Bytes& bytes, std::uint32_t address, std::uint8_t space);
  Status FillAlignedBlock(std::uint8_t value, std::uint32_t address, std::size_t count);
  Status WriteEepromBlock(const Bytes& bytes, std::uint32_t address);
  Status WriteExternal(const Bytes& bytes, std::uint32_t address);
  Status FillExternal(const Bytes& bytes, std::uint32_t address);
  Status SelectBank(std::uint8_t bank);

  // ---- registers ----
  Result<int> ReadRegister(std::uint8_t page, std::uint16_t reg);
  Status WriteRegister(std::uint8_t page, std::uint16_t reg, std::uint8_t value);
  Result<int> ReadRegisterValue(std::uint16_t reg, std::uint8_t page);
  // At most kMaxRegisterList entries.
  Result<Bytes> ReadRegisterList(const std::vector<RegisterRef>& list);
  // Emulator form [01 80 09 06 | 01]: reply byte 3.
  Result<int> ReadPageRegister();
  // Register form for the page register named "PASR": reply byte 5.
  Result<int> ReadPageRegister(std::uint8_t page, std::uint16_t reg);
  Status WritePageRegister(std::uint8_t page, std::uint8_t regLow, std::uint8_t value);

  // ---- real-time watch ----
  Status WatchPrepare(std::uint8_t page);
  Status WatchStart(std::uint8_t page);
  Result<Bytes> WatchRead(const std::vector<std::uint16_t>& addresses);
  Result<int> WatchStop();

  // ---- emulator and target set-up ----
  Result<EmulatorIdReply> QueryEmulatorId();
  Result<EmulatorVersionReply> QueryEmulatorVersion();
  Result<std::string> ReadTargetId();
  Status SetEmulatorBaud(int rate);
  Status SetClock(int clockKHz);
  // Sent only for Dorn or when eosPrefix[4] is '6' or '8'; otherwise succeeds.
  Status SetClockRange(int clockKHz, const std::string& eosPrefix);
  Status SetFlashDebug(bool on);
  Status SetTargetVcc(int index);
  Status InitMemoryBank(int bank);
  Status LoadMonitor();
  Status SetMaxAddress();
  Result<std::string> ReadFirmwareVersion();
  Result<std::string> ReadBoardVersion();
  Result<std::string> ReadSerialNumber();
  // "Reset to Dorn": opens the link if needed, sends the reset text, closes the link.
  // endSession runs first when given (the caller's end of a debug session).
  Status ResetEmulatorHardware(const std::function<void()>& endSession = {});

 private:
  // A failure of the given kind, unless the emulator is gone (removed, hung up,
  // closed): then that is what every exchange reports.
  Status fail(LinkError code, std::string detail = {}) const;
  Status sendCommand(std::uint8_t p1, std::uint8_t p2, std::uint8_t command, const Bytes& data);
  Status guardChange() const;
  Status waitAck(std::uint8_t command);
  Status frameRefused(const Bytes& frame) const;  // BadArgument, PortClosed or Ok
  Status handshake();
  Bytes collect(std::size_t length, WaitPolicy policy, int tries, bool& aborted);
  Result<Bytes> exchange(std::uint8_t p1, std::uint8_t p2, std::uint8_t command,
                         const Bytes& data, std::size_t length, WaitPolicy policy, int tries = 0,
                         int attempts = 1);
  Result<int> statusResult(const Result<Bytes>& reply);
  Status expectReply(const Bytes& got, const Bytes& expected);
  int standardTries() const;
  bool readWaits() const;  // the transport's read waits for bytes (USB)
  void resetRing();
  void awaitQuietLine();
  bool pumpInput();  // true when bytes came
  void notePortHangUp();
  void logLine(const char* head, const Bytes& bytes);
  void logNote(const std::string& text);
  Status ensureBank(std::uint32_t address, bool always);
  Result<int> readControlRegister(std::uint16_t reg);
  Status writeControl(std::uint16_t reg, std::uint8_t value, std::uint8_t op);

  Waiter& waiter_;
  std::unique_ptr<Transport> transport_;
  std::atomic<bool> deviceRemoved_{false};
  bool portHungUp_ = false;
  int model_ = kModelBelo;
  bool commandActive_ = false;
  std::function<bool()> changeGuard_;
  std::vector<std::uint8_t> ring_;
  std::size_t ringWrite_ = 0, ringRead_ = 0;
  bool commLogOn_ = false;
  std::vector<std::string> commLog_;
  int selectedBank_ = -1;
  SettlePauses pauses_ = SettlePausesFor(TransportKind::Serial, kModelBelo);
  std::size_t lastReplySize_ = 0;  // bytes the last checked read brought
  std::int64_t lastReceivedUs_ = 0;  // when bytes were last taken from the port
  bool replyComplete_ = false;       // the last reply came whole and nothing after it
};

// Sets commandActive for a scope and clears it on every exit path.
class CommandScope {
 public:
  explicit CommandScope(EmulatorLink& link) : link_(link) { link_.setCommandActive(true); }
  ~CommandScope() { link_.setCommandActive(false); }
  CommandScope(const CommandScope&) = delete;
  CommandScope& operator=(const CommandScope&) = delete;

 private:
  EmulatorLink& link_;
};

}  // namespace tarvik
