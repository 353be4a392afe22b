// Starting a debug session on the emulator: finding it and checking its model,
// loading its system files, downloading the program image, setting the target
// clock and initialising its memories. Messages go to the link's message sink.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ide/link/emulator_link.h"
#include "ide/link/registers/register_model.h"
#include "ide/session/hexprep.h"
#include "ide/prompts/prompts.h"

namespace tarvik {

class RegisterAccess;

// The values start-up takes from the environment and the project.
struct StartupSettings {
  std::string systemDir;        // EOS, EID files and "Com.Dat"
  std::string family = "KOR8";  // project core family; empty when the project names none
  std::string device;           // target device name
  int clockKHz = 8000;          // project "ClockValue"
  int targetVcc = 0;            // 0 for 5 V, 1 for 3.3 V
  bool flashDebug = false;
  bool flashSpeed = false;
  std::string eosVer = "100";   // project "EosVer" (3 digits)
  std::string eidVer = "100";   // project "EidVer"
  // Devices that take a fixed clock while a flash-debug image loads: three
  // pairs (mask part, flash twin); the first pair gets 400 kHz, the others 7000.
  std::vector<std::string> specialClockDevices;
};

// Figures of the last image download.
struct DownloadStats {
  std::size_t frames = 0;
  std::size_t dataBytes = 0;  // bytes of the image carried by the frames
  std::size_t wireBytes = 0;  // every byte of every frame and acknowledgement
  double seconds = 0;         // first frame sent to last acknowledgement
  std::vector<float> frameSeconds;  // each frame, sent to acknowledged
};

// DetectEmulator results.
enum DetectResult : int { kDetectOk = 0, kDetectNoAnswer = 1, kDetectOtherModel = 2 };

// Session start-up results.
struct SessionResult {
  bool ok = false;
  int pc = -1;                     // program counter after reset and step
  bool systemFilesLoaded = false;  // the image must be downloaded again
  bool downloaded = false;
};

class Startup {
 public:
  // device may be null (no device description: prefixes from the system directory).
  // The start-up's messages go to prompts, which must outlive it.
  Startup(EmulatorLink& link, Prompts& prompts, StartupSettings settings,
          RegisterModel* device = nullptr);

  StartupSettings settings;
  // Progress of a program download: line index, maximum index, percent.
  std::function<void(int index, int maximum, int percent)> onProgress;
  // Called with true before system files load and false afterwards (the IDE
  // disables its menus and shows "Please wait").
  std::function<void(bool busy)> onSystemLoad;
  // Status-bar text after a download ("1.234 sec").
  std::function<void(const std::string&)> onStatus;
  // Lines of a file that were skipped or doubtful (not refusals).
  std::function<void(const std::string&)> onWarning;

  int DetectEmulator();
  bool PrepareSystemFiles();
  bool systemFilesLoaded() const { return systemFilesLoaded_; }
  bool DownloadEos(const std::string& version);
  bool DownloadEid(const std::string& version);
  bool DownloadImage(const std::string& path, int kind);
  // mode 0 keeps the addresses (command 2C); mode 1 relocates to base (EEPROM
  // blocks): base + record address when byAddress, else consecutive from base.
  bool LoadDataFile(const std::string& path, int mode, std::uint32_t base, bool byAddress = true);
  bool SetClock();
  bool InitMemoryBank(int bank);

  // The start-up order of a debug session; downloads `image` when `download`.
  SessionResult StartSession(const std::string& image, bool download);

  const DownloadStats& lastDownload() const { return stats_; }
  // System-file prefixes in use (device description, or the emulator's answer).
  const std::string& eosPrefix() const { return eosPrefix_; }
  const std::string& eidPrefix() const { return eidPrefix_; }

 private:
  void message(const std::string& caption, const std::string& text, PromptIcon icon);
  void warn(const std::string& text);
  std::string findSystemFile(const std::string& name) const;
  bool sendSystemFrame(std::uint8_t command, int attempts);
  bool clockFits();
  // DownloadImage's steps.
  bool packImage(const std::string& path, int kind, PackResult& packed);
  bool prepareEmulator(int kind);
  bool eraseAndEnableFlash(RegisterAccess* regs);
  bool sendLines(const std::vector<PreparedLine>& lines, int kind, int maximum, RegisterAccess* regs);
  bool flashOn(int kind) const {
    return settings.flashDebug && (kind == kKindSessionImage || kind == kKindFileImage);
  }

  EmulatorLink& link_;
  Prompts& prompts_;
  RegisterModel* device_;
  std::string eosPrefix_, eidPrefix_;
  bool systemFilesLoaded_ = false;
  DownloadStats stats_;
};

// Sets commandActive for a scope and puts back the value it had before.
class ActiveScope {
 public:
  explicit ActiveScope(EmulatorLink& link) : link_(link), was_(link.commandActive()) {
    link_.setCommandActive(true);
  }
  ~ActiveScope() { link_.setCommandActive(was_); }
  ActiveScope(const ActiveScope&) = delete;
  ActiveScope& operator=(const ActiveScope&) = delete;

 private:
  EmulatorLink& link_;
  bool was_;
};

}  // namespace tarvik
