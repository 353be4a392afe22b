/*
 * Tables and frame builders shared by the OTP/MTP and PROM programming dialogs. Operation numbers
 * map to radio-button captions, to programmer operation codes and to 0x0A command frames.
 * Requested supply voltages map to one-byte supply codes. The OTP/MTP and PROM dialogs each keep
 * their supply and mode bytes in their own process-wide set. The file also handles the last step
 * of "Download file": detect the emulator, prepare the system files, choose a hex file and
 * download it, all while holding the link's CommandScope.
 */
#include "ide/programming/prog_common.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "ide/link/model_caps.h"
#include "ide/workspace/environment.h"
#include "ide/workspace/project.h"
#include "ide/prompts/prompts.h"

namespace tarvik {

namespace {

// Each function keeps its own radio-button name, so "&Download file" (RadioButton8) sits before
// "Memory save to &file" (RadioButton6) here while keeping those names. kOpNothing has no entry.
constexpr ProgFunction kFunctions[] = {
    {kOpAuto, "RadioButton1", "&Auto Programming", "Auto programming", "Auto programming error..."},
    {kOpCopy, "RadioButton2", "Cop&y", "Copy PROM to Emulator", "Copy error..."},
    {kOpProgram, "RadioButton3", "Pro&gram", "Programming", "Programming error..."},
    {kOpVerifyMemory, "RadioButton4", "Verify &memory checksum", "Verify memory checksum",
     "Verify memory checksum error..."},
    {kOpVerifyDevice, "RadioButton5", "&Verify device checksum", "Verify OTP checksum",
     "Verify OTP checksum error..."},
    {kOpReadProtect, "RadioButton7", "Device read pro&tection", "OTP read protection",
     "OTP read protection error..."},
    {kOpDownload, "RadioButton8", "&Download file", "", "Download fail..."},
    {kOpSave, "RadioButton6", "Memory save to &file", "", "Invalid path..."},
    {kOpEraseMtp, "Mtp0", "&Erase MTP", "Erase MTP", "Erase MTP error..."},
    {kOpSmart, "Mtp1", "SMART", "SMART OTP/MTP", "SMART OTP/MTP error..."},
    {kOpLdc, "MTP2", "&LDC Protection", "LDC protection", "LDC protection error..."},
    {kOpHardLock, "MTP3", "Hard loc&k", "Hard lock", "Hard lock error..."},
};

// Vcc codes for 3.0 .. 5.0 V and Vpp codes for 3.0 .. 12.9 V (index: tenths - 30).
constexpr std::array<std::uint8_t, 21> kDornVcc = {132, 128, 126, 123, 120, 118, 115, 113, 111, 109, 107,
                                                   105, 103, 101, 99,  98,  96,  95,  93,  92,  90};
// Entry i belongs to (30 + i) tenths of a volt, so the 100 entries cover 30..129.
constexpr std::array<std::uint8_t, 100> kDornVpp = {
    231, 225, 218, 214, 208, 204, 200, 196, 192, 188, 184, 180, 177, 174, 171, 168, 165, 162, 160, 157,
    155, 152, 150, 148, 145, 143, 141, 139, 137, 135, 133, 131, 130, 128, 126, 125, 123, 122, 120, 119,
    117, 116, 114, 113, 112, 110, 109, 108, 107, 105, 104, 103, 102, 101, 100, 99,  98,  97,  96,  95,
    94,  94,  93,  92,  91,  90,  90,  89,  88,  87,  86,  86,  85,  84,  84,  83,  82,  82,  81,  80,
    80,  79,  79,  78,  77,  77,  76,  76,  75,  75,  74,  74,  73,  72,  72,  71,  71,  70,  70,  69};

// Appended unchanged to every non-POTP programming command, after the ten leading data bytes.
constexpr std::uint8_t kOptionBytes[] = {3, 1, 3, 1};

}  // namespace

std::span<const ProgFunction> OtpFunctions() { return kFunctions; }

// Linear scan of the table. Returns null for kOpNothing or any number not listed.
const ProgFunction* FindOtpFunction(int op) {
  for (const ProgFunction& f : kFunctions)
    if (f.op == op) return &f;
  return nullptr;
}

ProgrammerBytes& OtpBytes() {
  // A function-local static, built once, so a value stored here lasts for the rest of the run and
  // every caller sees it.
  static ProgrammerBytes b{90, 206, 8};
  return b;
}

ProgrammerBytes& PromBytes() {
  static ProgrammerBytes b{92, 71, 8};
  return b;
}

// Out-of-range input is clamped, not refused: 25 tenths reads the entry for 3.0 V, and 60 tenths
// the entry for 5.0 V.
std::uint8_t DornVccCode(int tenths) { return kDornVcc[std::clamp(tenths, 30, 50) - 30]; }
std::uint8_t DornVppCode(int tenths) { return kDornVpp[std::clamp(tenths, 30, 129) - 30]; }

SupplyCodes SupplyCodesFor(int model, int vccTenths, int vppTenths) {
  SupplyCodes s;
  // Models with programmable supplies take any voltage in the table's range and show it rounded to
  // a tenth: vccTenths 33 gives index 3 and shows 3.3.
  if (Capabilities(model).programmableSupplies) {
    const int vcc = std::clamp(vccTenths, 30, 50), vpp = std::clamp(vppTenths, 30, 129);
    s.vccCode = DornVccCode(vcc);
    s.vppCode = DornVppCode(vpp);
    s.vccShown = vcc / 10.0;
    s.vppShown = vpp / 10.0;
    return s;
  }
  // Other models offer fixed levels. For example, vccTenths 45 gives code 90 (5.0 V) and 30 gives
  // 127 (3.3 V). vppTenths 39 or less gives 204 (3.3 V), 40..59 gives 150 (5.0 V), and 60 or more
  // gives 74 (12.5 V).
  if (vccTenths > 39) s.vccCode = 90, s.vccShown = 5.0;
  else s.vccCode = 127, s.vccShown = 3.3;
  if (vppTenths <= 39) s.vppCode = 204, s.vppShown = 3.3;
  else if (vppTenths > 59) s.vppCode = 74, s.vppShown = 12.5;
  else s.vppCode = 150, s.vppShown = 5.0;
  return s;
}

// A write to one of the programmer's control registers.
static Bytes controlWrite(std::uint16_t reg, const Bytes& data) {
  // The 16-bit register number travels as the frame's P1 (high byte) and P2 (low byte).
  return EmulatorLink::BuildFrame(static_cast<std::uint8_t>(reg >> 8), static_cast<std::uint8_t>(reg),
                                  wire::kCmdControlRegister, data);
}

std::vector<Bytes> PreparationFrames(std::uint8_t vcc, std::uint8_t vpp) {
  // SendPreparation sends these frames in this order: key, enable written with 0x00 then 0x01,
  // Vcc, then Vpp. The supply codes ride in the middle data byte.
  return {
      controlWrite(wire::kCtlProgrammerKey, {0x00, 0xAB, 0x02}),
      controlWrite(wire::kCtlProgrammerEnable, {0x00, 0x80, 0x00}),
      controlWrite(wire::kCtlProgrammerEnable, {0x00, 0x80, 0x01}),
      controlWrite(wire::kCtlProgrammerVcc, {0x00, vcc, 0x02}),
      controlWrite(wire::kCtlProgrammerVpp, {0x00, vpp, 0x02}),
  };
}

int OtpOperationCode(int memoryType, int op) {
  // POTP has its own code set (1, 2, 3, 13), while the other memory types use 21..23. Read
  // protection is 24 for OTP and 8 for every remaining type. Auto, download, save and kOpNothing
  // yield -1.
  const bool potp = memoryType == kMemPotp;
  switch (op) {
    case kOpCopy: return potp ? 1 : 21;
    case kOpProgram: return potp ? 2 : 22;
    case kOpVerifyMemory: return 5;
    case kOpVerifyDevice: return potp ? 3 : 23;
    case kOpReadProtect: return potp ? 13 : memoryType == kMemOtp ? 24 : 8;
    case kOpEraseMtp: return 7;
    case kOpSmart: return 11;
    case kOpLdc: return 9;
    case kOpHardLock: return 10;
    default: return -1;
  }
}

std::uint8_t OtpModeByte(int op) {
  if (op == kOpCopy) return 3;
  if (op == kOpProgram) return 8;
  return 3;
}

Bytes OtpCommandFrame(int memoryType, int op, std::uint16_t start, std::uint16_t end,
                      std::uint8_t vcc, std::uint8_t vpp) {
  const int code = OtpOperationCode(memoryType, op);
  if (code < 0) return {};
  const auto o = static_cast<std::uint8_t>(code);
  // Start goes in the frame header and end in the data, each split into high and low bytes: start
  // 0x1234 gives sh 0x12 and sl 0x34.
  const std::uint8_t sh = start >> 8, sl = start & 0xFF, eh = end >> 8, el = end & 0xFF;
  if (memoryType == kMemPotp)
    return EmulatorLink::BuildFrame(sh, sl, 0x0A, {o, eh, el, 0x41, 0xAA, vcc, vpp, 0x64, 0x64});
  const std::uint8_t m = OtpModeByte(op);
  const std::uint8_t pulse = memoryType == kMemOtp ? 0x64 : 0x10;
  Bytes data;
  // SMART on a non-OTP type ignores the requested range: the end is forced to 0x003F here and the
  // start to 0x003C below.
  if (memoryType != kMemOtp && op == kOpSmart)
    data = {o, 0x00, 0x3F, 0x21, 0x00, vcc, vpp, pulse, pulse, m};
  else
    data = {o, eh, el, 0x21, 0x00, vcc, vpp, pulse, pulse, m};
  // Non-POTP commands end up with 16 data bytes: the ten above, four option bytes, then 0x01,
  // 0x00.
  data.insert(data.end(), std::begin(kOptionBytes), std::end(kOptionBytes));
  data.push_back(0x01);
  data.push_back(0x00);
  if (memoryType != kMemOtp && op == kOpSmart) return EmulatorLink::BuildFrame(0x00, 0x3C, 0x0A, data);
  return EmulatorLink::BuildFrame(sh, sl, 0x0A, data);
}

int PromOperationCode(int op) {
  switch (op) {
    case kOpCopy: return 1;
    case kOpProgram: return 2;
    case kOpVerifyMemory: return 5;
    case kOpVerifyDevice: return 3;
    default: return -1;
  }
}

std::uint8_t PromModeByte(bool eeprom, int pageType) {
  if (!eeprom) return 0x42;
  // EEPROM mode follows the page type, clamped to 0..3, so pageType 7 gives 8. Any non-EEPROM part
  // gets 0x42 whatever its page type.
  static constexpr std::uint8_t kPaged[] = {0, 2, 4, 8};
  return kPaged[std::clamp(pageType, 0, 3)];
}

Bytes PromCommandFrame(int op, std::uint16_t start, std::uint16_t end, bool eeprom, int pageType,
                       std::uint8_t vcc) {
  const int code = PromOperationCode(op);
  if (code < 0) return {};
  // Vpp is not taken from PromBytes: it is fixed by the part type, 255 for EEPROM and 68
  // otherwise.
  const std::uint8_t vpp = eeprom ? 255 : 68;
  return EmulatorLink::BuildFrame(start >> 8, start & 0xFF, 0x0A,
                                  {static_cast<std::uint8_t>(code), std::uint8_t(end >> 8),
                                   std::uint8_t(end & 0xFF), PromModeByte(eeprom, pageType), 0xAA,
                                   vcc, vpp, 0x64, 0x64});
}

Status SendPreparation(EmulatorLink& link, std::uint8_t vcc, std::uint8_t vpp) {
  // Stops at the first frame the link rejects and returns that status. The remaining frames are
  // not sent.
  for (Bytes& f : PreparationFrames(vcc, vpp))
    if (Status sent = link.SendFrame(std::move(f)); !sent) return sent;
  return Status::Ok();
}

Status SendProgrammingFrame(EmulatorLink& link, const Bytes& frame) {
  // An empty frame means OtpCommandFrame or PromCommandFrame had no operation code for the
  // operation. It is refused here instead of going out on the link.
  if (frame.empty()) return Status::Error(LinkError::BadArgument, "the operation sends no command");
  return link.SendFrame(frame);
}

Status PrepareProgrammer(EmulatorLink& link, int memoryType, const ProgrammerBytes& bytes) {
  // Every type other than POTP needs no preparation and succeeds without sending anything.
  return memoryType != kMemPotp ? Status::Ok() : SendPreparation(link, bytes.vcc, bytes.vpp);
}

ProgOutcome RefuseWith(Prompts& prompts, const std::string& caption, const std::string& text,
                       PromptIcon icon, Status status) {
  prompts.message(caption, text, icon);
  return ProgOutcome::Refused(text, std::move(status));
}

std::optional<std::uint32_t> ParseHexAddress(const std::string& text) {
  std::size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  // More than eight digits could overflow 32 bits, so longer input is refused, as is blank input.
  // " 1a0 " parses to 0x1A0 (416). "0x10" is refused because 'X' is not a hex digit.
  if (b == e || e - b > 8) return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t i = b; i < e; ++i) {
    const int c = std::toupper(static_cast<unsigned char>(text[i]));
    if (!std::isxdigit(c)) return std::nullopt;
    v = v * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'A' + 10);
  }
  return v;
}

std::string HexText(std::uint32_t value, int digits) {
  char buf[16];
  // Uppercase and zero-padded: (0x1A, 4) gives "001A". A wider value keeps all its digits, which
  // fit the buffer.
  std::snprintf(buf, sizeof buf, "%0*X", digits, value);
  return buf;
}

std::string ProgramFilesDir(const ProgrammingContext& ctx) {
  // The project folder is used only when a project pointer exists and that project is open.
  return ctx.project && ctx.project->IsOpen() ? ctx.project->ProjectDir() : ctx.env.ProjectsDir();
}

ProgOutcome DownloadHexFile(ProgrammingContext& ctx, const char* filter, int kind,
                            const std::function<int()>& clockFor, std::string* path,
                            const std::string& defaultExtension) {
  EmulatorLink& link = ctx.link;
  Prompts& p = ctx.prompts;
  // Detection comes before the CommandScope, so a missing emulator is reported before the link is
  // held.
  if (Status found = ctx.services.DetectEmulator(); !found)
    return RefuseWith(p, "error", "Communication error...", PromptIcon::Error, std::move(found));
  Status downloaded;
  {
    // The scope is held through system-file preparation, the file chooser and the download. It is
    // released before "Download fail..." is shown.
    CommandScope scope{link};
    if (Capabilities(link.model()).systemFiles)
      if (Status prepared = ctx.services.PrepareSystemFiles(); !prepared)
        return ProgOutcome::Refused({}, std::move(prepared));  // the start-up said why
    const auto chosen = p.openFile("Select hex file", filter, ProgramFilesDir(ctx), "");
    if (!chosen) return ProgOutcome::Refused();
    *path = *chosen;
    std::error_code ec;
    // The default extension is added only when the typed name has none and no file of that exact
    // name exists: "prog" becomes "prog.hex" when the default extension is "hex".
    if (!defaultExtension.empty() && std::filesystem::path(*path).extension().empty() &&
        !std::filesystem::exists(*path, ec))
      *path += "." + defaultExtension;
    // The clock is asked for only after a file was chosen, and before the file's existence is
    // checked.
    const int clockKHz = clockFor();
    if (!std::filesystem::is_regular_file(*path, ec))
      return RefuseWith(p, link.applicationTitle(), "Can not find Hex file...", PromptIcon::Error);
    // Whatever happens now, the emulator no longer holds the project's image:
    // the next Start Debugging must download it again.
    ctx.services.SetProgramDownloaded(false);
    downloaded = ctx.services.DownloadImage(*path, kind, clockKHz);
  }
  if (!downloaded)
    return RefuseWith(p, link.applicationTitle(), "Download fail...", PromptIcon::Error, std::move(downloaded));
  return ProgOutcome::Ok();
}

}  // namespace tarvik
