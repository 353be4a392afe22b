// What the programming dialogs share: memory types, the function table, the
// supply codes, the programmer's frames, and the services of the debug
// session the dialogs use (detection, system files, downloads).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ide/link/emulator_link.h"
#include "ide/programming/prog_outcome.h"
#include "ide/workspace/devicelist.h"

namespace tarvik {

class Prompts;
enum class PromptIcon;
struct EnvironmentSettings;
struct ProjectSettings;

// Memory type codes of the device list.
enum ProgMemoryType : int {
  kMemOtp = 0, kMemMtp = 1, kMemPotp = 2, kMemHFlash = 3, kMemFFlash = 4, kMemEprom = 5,
  kMemEeprom = 6,
};
// MTP and the two flash types: erasable, with hard lock.
constexpr bool IsMultiTime(int memoryType) {
  return memoryType == kMemMtp || memoryType == kMemHFlash || memoryType == kMemFFlash;
}

// Operation numbers of the "Functions" group.
enum ProgOperation : int {
  kOpAuto = 0, kOpCopy = 1, kOpProgram = 2, kOpVerifyMemory = 3, kOpVerifyDevice = 4,
  kOpNothing = 5, kOpReadProtect = 6, kOpDownload = 7, kOpSave = 8, kOpEraseMtp = 9,
  kOpSmart = 10, kOpLdc = 11, kOpHardLock = 12,
};

struct ProgFunction {
  int op;
  const char* control;  // radio button name
  const char* caption;  // with the '&' of its accelerator
  const char* title;    // status window title; empty when it opens none
  const char* error;    // message box text when the operation fails
};
// The OTP/MTP dialog's functions (operation 5 is not among them).
std::span<const ProgFunction> OtpFunctions();
const ProgFunction* FindOtpFunction(int op);

// The programmer's supply and mode bytes (process-wide; the OTP/MTP dialog and
// the PROM dialog each have their own set).
struct ProgrammerBytes {
  std::uint8_t vcc = 90, vpp = 206, mode = 8;
};
ProgrammerBytes& OtpBytes();   // 90, 206, 8 at start
ProgrammerBytes& PromBytes();  // 92, 71, 8 at start

// Supply codes of a device (tenths of a volt) and the voltages shown.
struct SupplyCodes {
  std::uint8_t vccCode = 0, vppCode = 0;
  double vccShown = 0, vppShown = 0;  // volts
};
SupplyCodes SupplyCodesFor(int model, int vccTenths, int vppTenths);
// The Dorn tables (tenths clamped to 30..50 and 30..129).
std::uint8_t DornVccCode(int tenths);
std::uint8_t DornVppCode(int tenths);

// ---- frames, in the link's BuildFrame form [0 N P1 P2 C data.. 0]
// The five control-register writes that prepare the programmer.
std::vector<Bytes> PreparationFrames(std::uint8_t vcc, std::uint8_t vpp);
// Operation code o of the programming command; -1 when the operation sends none.
int OtpOperationCode(int memoryType, int op);
// Mode byte m of the programming command (memory types other than 2).
std::uint8_t OtpModeByte(int op);
// The programming command (0x0A) for a memory type; empty when op sends none.
Bytes OtpCommandFrame(int memoryType, int op, std::uint16_t start, std::uint16_t end,
                      std::uint8_t vcc, std::uint8_t vpp);
// PROM: op 1, 2, 3 or 4; pageType 0..3 ("Non paged" .. "128 paged").
int PromOperationCode(int op);
std::uint8_t PromModeByte(bool eeprom, int pageType);
Bytes PromCommandFrame(int op, std::uint16_t start, std::uint16_t end, bool eeprom, int pageType,
                       std::uint8_t vcc);
// Sends the preparation frames (each must be acknowledged) / one command
// frame (an empty one is refused unsent).
Status SendPreparation(EmulatorLink& link, std::uint8_t vcc, std::uint8_t vpp);
Status SendProgrammingFrame(EmulatorLink& link, const Bytes& frame);
// The preparation before a programming command: sent for memory type 2 only.
Status PrepareProgrammer(EmulatorLink& link, int memoryType, const ProgrammerBytes& bytes);

// Shows a message of the dialog and refuses with it; `status` is what the
// link or the session's service said when that made the dialog refuse.
ProgOutcome RefuseWith(Prompts& prompts, const std::string& caption, const std::string& text,
                       PromptIcon icon, Status status = {});

// Parses a hexadecimal address as typed (blanks around are allowed).
std::optional<std::uint32_t> ParseHexAddress(const std::string& text);
std::string HexText(std::uint32_t value, int digits);

// ---- what the dialogs need of the debug session
// The operations answer with the link's status: Ok, or why not (the emulator
// gone, no answer, another model). The session shows its own messages; the
// dialogs show theirs and keep the status in their outcome.
class ProgrammingServices {
 public:
  virtual ~ProgrammingServices() = default;
  // The configured emulator answers (Refused with EmulatorLink::kWrongAnswer
  // when another model does).
  virtual Status DetectEmulator() = 0;
  virtual Status PrepareSystemFiles() = 0;
  // Downloads a hex file of `kind` with the clock `clockKHz` (internal clock).
  virtual Status DownloadImage(const std::string& path, int kind, int clockKHz) = 0;
  virtual Status DownloadEid(const std::string& version) = 0;
  // Core family the emulator's system files were loaded for ("KOR8").
  virtual std::string LoadedFamily() = 0;
  // The pod holds another family: the project takes it and its system-file
  // versions are determined again.
  virtual void PodFamilyChanged(const std::string& family) = 0;
  // The project's interface-file (EID) version, 3 digits.
  virtual std::string EidVersion() = 0;
  virtual bool ProgramDownloaded() = 0;
  virtual void SetProgramDownloaded(bool on) = 0;
};

// Everything a programming dialog works with. project is null without an open
// project.
struct ProgrammingContext {
  EmulatorLink& link;
  Prompts& prompts;
  ProgrammingServices& services;
  EnvironmentSettings& env;
  ProjectSettings* project = nullptr;
  std::string installRoot;
};

// Where the dialogs' file choosers start: the open project's folder, else the
// projects folder.
std::string ProgramFilesDir(const ProgrammingContext& ctx);

// "Download file" of both dialogs: the emulator must answer ("Communication
// error..."), the system files are prepared (not for model 0), a hex file is
// chosen and downloaded as `kind` at the clock `clockFor` gives once the file is
// chosen ("Can not find Hex file...", "Download fail..."). Ok with the path
// downloaded in *path, else Refused with the message shown (none when the
// user cancelled the file dialog or the start-up told why). A name typed
// without extension gets `defaultExtension` (when given) unless a file of
// that very name exists.
ProgOutcome DownloadHexFile(ProgrammingContext& ctx, const char* filter, int kind,
                            const std::function<int()>& clockFor, std::string* path,
                            const std::string& defaultExtension = {});

// "Memory save to file" once the file was chosen: the folder must exist
// ("Invalid path..."), the emulator must answer ("Communication error..."),
// then program memory start..end goes to the file (through a temporary name).
// `saving` is set meanwhile (the dialog's buttons are disabled). Refused with
// the message shown when it fails.
ProgOutcome SaveProgramFile(ProgrammingContext& ctx, const std::string& path, std::uint32_t start,
                            std::uint32_t end, bool& saving);

}  // namespace tarvik
