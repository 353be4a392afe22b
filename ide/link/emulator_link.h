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
#include "ide/link/messages.h"
#include "ide/link/protocol.h"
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
  bool ok = false;
  std::string modelName;  // 4 characters (Dorn 5)
  std::string idText;     // 27 characters from t+3 (Dorn 28)
  Bytes raw;
};

struct EmulatorVersionReply {
  bool ok = false;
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
  static constexpr std::size_t kRingSize = 65530;
  static constexpr std::size_t kMaxFrame = wire::kMaxFrameData + wire::kFrameOverhead;

  // waiter and messages must outlive the link; null messages -> standard error.
  explicit EmulatorLink(Waiter& waiter, MessageSink* messages = nullptr);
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
  // Clearing wakes any wait at once.
  void setCommandActive(bool on);
  int lastError = wire::kErrNone;  // a wire::LinkError
  int retryBudget = 0;
  std::string lastOpenError;  // why OpenLink failed
  Transport* transport() { return transport_.get(); }
  bool isUsb() const;
  std::string applicationTitle() const { return tarvik::applicationTitle(model_); }
  Waiter& waiter() { return waiter_; }
  MessageSink& messages() { return *messages_; }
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
  bool OpenLink();
  void CloseLink();
  // Opens a given transport directly (tests, custom ports).
  bool OpenLinkWith(std::unique_ptr<Transport> transport);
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
  bool SendRaw(const Bytes& bytes);
  // frame: [placeholder N P1 P2 C data... checksum-slot]; byte 0 and the checksum
  // are filled in here.
  bool SendFrame(Bytes frame);
  bool SendFrameWithResync(Bytes frame);
  bool SendFrameTwice(Bytes frame);
  // tries > 0 replaces the policy's own count (Framed and Plain take it from the caller).
  Bytes ReadReply(std::size_t length, WaitPolicy policy, int tries = 0);
  // ReadReply plus the checksum check of a complete framed reply: a mismatch is
  // noted in the comm log and gives an empty result (status texts pass unchecked).
  Bytes ReadCheckedReply(std::size_t length, WaitPolicy policy, int tries = 0);
  Bytes ReadAvailable(std::size_t count);
  bool Resynchronize();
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
  bool RunTarget();
  bool ResetTarget();
  int StepTarget(bool counted = true);
  int ResetAndStep(int clockKHz);
  int WaitForBreak();
  int ForceStop();
  bool SendBreakByte();
  bool SetProgramCounter(std::uint32_t address);
  bool RunToFlags(int k);
  bool EndFlagRun();
  int TimerRun();
  bool PrepareTimerRun(int samplingClock, int clockKHz, int tFlagCount, int sFlagCount);
  bool LoadTimerCounters(int tFlagCount, int sFlagCount);
  // family: "KOR4" or "KOR8".
  int TraceRun(const TraceSettings& trace, const std::string& family, int clockKHz);
  bool SetTraceCounter(int repeatCount);
  // Run to a location: returns the PC, or startPC when a step before the wait fails.
  // setBreakFlags: addresses of all set break flags of kind 1.
  int RunToLocation(std::uint32_t target, const std::vector<std::uint32_t>& setBreakFlags,
                    int startPC);

  // ---- break flags ----
  bool SetFlag(std::uint32_t address, int kind);
  bool ClearFlag(std::uint32_t address, int kind);
  bool ClearAllFlags();
  bool SetDataBreakCondition(const DataBreakCondition& condition);
  bool ArmDataBreakRun(int k, const DataBreakCondition& condition);

  // ---- run history ----
  int ReadHistoryPointer();
  Bytes ReadHistory(std::uint16_t start, std::uint8_t count);

  // ---- memory ----
  Bytes ReadMemory(std::uint32_t address, std::uint8_t space, std::size_t count);
  bool FillMemory(std::uint8_t value, std::uint32_t address, std::size_t count,
                  std::uint8_t space);
  bool WriteMemory(const Bytes& bytes, std::uint32_t address, std::uint8_t space);
  bool FillAlignedBlock(std::uint8_t value, std::uint32_t address, std::size_t count);
  bool WriteEepromBlock(const Bytes& bytes, std::uint32_t address);
  bool WriteExternal(const Bytes& bytes, std::uint32_t address);
  bool FillExternal(const Bytes& bytes, std::uint32_t address);
  bool SelectBank(std::uint8_t bank);

  // ---- registers ----
  // -1 on failure (after the message).
  int ReadRegister(std::uint8_t page, std::uint16_t reg);
  bool WriteRegister(std::uint8_t page, std::uint16_t reg, std::uint8_t value);
  int ReadRegisterValue(std::uint16_t reg, std::uint8_t page);
  // Empty on failure; at most 16 entries.
  Bytes ReadRegisterList(const std::vector<RegisterRef>& list);
  // Emulator form [01 80 09 06 | 01]: reply byte 3.
  int ReadPageRegister();
  // Register form for the page register named "PASR": reply byte 5.
  int ReadPageRegister(std::uint8_t page, std::uint16_t reg);
  bool WritePageRegister(std::uint8_t page, std::uint8_t regLow, std::uint8_t value);

  // ---- real-time watch ----
  bool WatchPrepare(std::uint8_t page);
  bool WatchStart(std::uint8_t page);
  Bytes WatchRead(const std::vector<std::uint16_t>& addresses);
  int WatchStop();

  // ---- emulator and target set-up ----
  EmulatorIdReply QueryEmulatorId();
  EmulatorVersionReply QueryEmulatorVersion();
  std::string ReadTargetId();
  bool SetEmulatorBaud(int rate);
  bool SetClock(int clockKHz);
  // Sent only for Dorn or when eosPrefix[4] is '6' or '8'; otherwise succeeds.
  bool SetClockRange(int clockKHz, const std::string& eosPrefix);
  bool SetFlashDebug(bool on);
  bool SetTargetVcc(int index);
  bool InitMemoryBank(int bank);
  bool LoadMonitor();
  bool SetMaxAddress();
  std::string ReadFirmwareVersion();
  std::string ReadBoardVersion();
  std::string ReadSerialNumber();
  // "Reset to Dorn": opens the link if needed, sends the reset text, closes the link.
  // endSession runs first when given (the caller's end of a debug session).
  void ResetEmulatorHardware(const std::function<void()>& endSession = {});

 private:
  bool sendCommand(std::uint8_t p1, std::uint8_t p2, std::uint8_t command, const Bytes& data);
  bool waitAck(std::uint8_t command);
  bool handshake();
  Bytes collect(std::size_t length, WaitPolicy policy, int tries, bool& checksumBad);
  Bytes exchange(std::uint8_t p1, std::uint8_t p2, std::uint8_t command, const Bytes& data,
                 std::size_t length, WaitPolicy policy, int tries = 0, int attempts = 1);
  int statusResult(const Bytes& reply, int ownCode);
  int standardTries() const;
  bool readWaits() const;  // the transport's read waits for bytes (USB)
  void resetRing();
  void awaitQuietLine();
  bool pumpInput();  // true when bytes came
  void notePortHangUp();
  void logLine(const char* head, const Bytes& bytes);
  void logNote(const std::string& text);
  bool ensureBank(std::uint32_t address, bool always);
  int readControlRegister(std::uint16_t reg);
  bool writeControl(std::uint16_t reg, std::uint8_t value, std::uint8_t op);

  Waiter& waiter_;
  StderrMessageSink stderrSink_;
  MessageSink* messages_;
  std::unique_ptr<Transport> transport_;
  std::atomic<bool> deviceRemoved_{false};
  bool portHungUp_ = false;
  int model_ = kModelBelo;
  bool commandActive_ = false;
  std::vector<std::uint8_t> ring_;
  std::size_t ringWrite_ = 0, ringRead_ = 0;
  bool commLogOn_ = false;
  std::vector<std::string> commLog_;
  int selectedBank_ = -1;
  SettlePauses pauses_ = SettlePausesFor(TransportKind::Serial, kModelBelo);
  bool lastReplyChecksumBad_ = false;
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
