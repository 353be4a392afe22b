// The emulator models and what each one can do. Code that behaves differently per
// model asks the model's capabilities by name instead of comparing model numbers,
// so what sets a model apart is written down once, here.
// Header only: the simulated emulator and the identity text use it without linking the link.
#pragma once

#include <array>
#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

namespace tarvik {

// Emulator model index, as kept in the settings (key "Emulator").
enum EmulatorModel : int { kModelArdo = 0, kModelBelo = 1, kModelCirro = 2, kModelDorn = 3 };

inline constexpr std::array<std::string_view, 4> kModelTitles = {"Ardo", "Belo", "Cirro", "Dorn"};

struct ModelCapabilities {
  // -- memory and addresses
  bool bankedProgram;    // program and attribute memory in four 64-Kbyte banks (SelectBank)
  bool wideAddresses;    // 24-bit program counter: 5-digit program addresses, 3-byte history entries
  bool wideSystemFiles;  // falls back to the "EOS6"/"EID6" system files of the wide family
  // -- identity and connection
  bool longModelName;     // 5-character model name: the identity text is one character longer
  bool genericModelName;  // also accepts a model name that starts with "KOR"
  bool usb;               // may be reached over USB
  bool fixedBaudRate;     // talks at 19200 baud only
  bool slowReplies;       // each reply wait counts 25 tries, not the link's delay count
  // -- start-up and download
  bool systemFiles;         // the debugger checks and loads its EOS/EID system files
  bool builtInSystemFiles;  // holds its system files itself: nothing to download, every
                            // session start counts as a firmware reload
  bool clockCommand;        // the target clock can be set
  bool directClock;         // the clock goes as kHz in one two-byte frame (at most 65535)
  bool clockRange;          // takes the clock-range bit whatever the EOS family
  bool maxAddressCommand;   // is told the highest program address after the monitor loads
  bool targetVcc;           // the target supply can be set
  bool memoryFillPause;     // a memory bank fill answers only after it is done (a pause first)
  bool asksBeforeDownload;  // the user confirms downloading an image it may hold already
  // -- debugging
  bool fullDebugCommands;   // the full menus: step over, go to return, trace, timer run, watch,
                            // disassembly, goto, step count, the utilities
  bool triggerPoints;       // trigger and stop points besides break points
  bool dataBreakpoints;     // data breakpoint runs
  bool realTimeWatchModes;  // the real-time watch's modes and its second window work
  // -- board
  bool firmwareUpdate;   // firmware and board version queries, firmware update
  bool emulatorReset;    // the emulator's own reset
  bool promProgramming;  // PROM programming is offered
  bool programmableSupplies;  // the programmer's Vcc and Vpp are set in fine steps from tables,
                              // not the three fixed levels
};

inline constexpr std::array<ModelCapabilities, 4> kModelCapabilities = {{
    // Ardo: the first model, with the smallest command set and a slow serial link.
    {.bankedProgram = false, .wideAddresses = false, .wideSystemFiles = false,
     .longModelName = false, .genericModelName = false, .usb = false, .fixedBaudRate = true,
     .slowReplies = true, .systemFiles = false, .builtInSystemFiles = false,
     .clockCommand = false, .directClock = false, .clockRange = false,
     .maxAddressCommand = true, .targetVcc = false, .memoryFillPause = false,
     .asksBeforeDownload = true, .fullDebugCommands = false, .triggerPoints = false,
     .dataBreakpoints = false, .realTimeWatchModes = false, .firmwareUpdate = false,
     .emulatorReset = false, .promProgramming = true, .programmableSupplies = false},
    // Belo: the serial model with the full command set.
    {.bankedProgram = false, .wideAddresses = false, .wideSystemFiles = false,
     .longModelName = false, .genericModelName = true, .usb = false, .fixedBaudRate = false,
     .slowReplies = false, .systemFiles = true, .builtInSystemFiles = false,
     .clockCommand = true, .directClock = false, .clockRange = false,
     .maxAddressCommand = true, .targetVcc = false, .memoryFillPause = true,
     .asksBeforeDownload = false, .fullDebugCommands = true, .triggerPoints = true,
     .dataBreakpoints = true, .realTimeWatchModes = false, .firmwareUpdate = false,
     .emulatorReset = false, .promProgramming = true, .programmableSupplies = false},
    // Cirro: the Belo with 24-bit program addresses in banks.
    {.bankedProgram = true, .wideAddresses = true, .wideSystemFiles = true,
     .longModelName = false, .genericModelName = true, .usb = false, .fixedBaudRate = false,
     .slowReplies = false, .systemFiles = true, .builtInSystemFiles = false,
     .clockCommand = true, .directClock = false, .clockRange = false,
     .maxAddressCommand = true, .targetVcc = false, .memoryFillPause = true,
     .asksBeforeDownload = false, .fullDebugCommands = true, .triggerPoints = true,
     .dataBreakpoints = true, .realTimeWatchModes = false, .firmwareUpdate = false,
     .emulatorReset = false, .promProgramming = true, .programmableSupplies = false},
    // Dorn: USB, its system files on board, clock and supply set directly.
    {.bankedProgram = false, .wideAddresses = false, .wideSystemFiles = false,
     .longModelName = true, .genericModelName = true, .usb = true, .fixedBaudRate = false,
     .slowReplies = false, .systemFiles = true, .builtInSystemFiles = true,
     .clockCommand = true, .directClock = true, .clockRange = true,
     .maxAddressCommand = false, .targetVcc = true, .memoryFillPause = true,
     .asksBeforeDownload = false, .fullDebugCommands = true, .triggerPoints = true,
     .dataBreakpoints = true, .realTimeWatchModes = true, .firmwareUpdate = true,
     .emulatorReset = true, .promProgramming = false, .programmableSupplies = true},
}};

constexpr bool IsKnownModel(int model) { return model >= kModelArdo && model <= kModelDorn; }

// The capabilities of a model; an unknown number counts as the default model, the Belo.
constexpr const ModelCapabilities& Capabilities(int model) {
  return kModelCapabilities[static_cast<std::size_t>(IsKnownModel(model) ? model : int{kModelBelo})];
}

// A model as the console programs' --model names it: "ardo", "belo",
// "cirro" or "dorn" in any case, or its number; -1 for anything else.
inline int ModelFromName(std::string_view name) {
  static constexpr const char* kNames[] = {"ardo", "belo", "cirro", "dorn"};
  std::string l;
  for (char c : name) l += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (int m = kModelArdo; m <= kModelDorn; ++m)
    if (l == kNames[m] || l == std::to_string(m)) return m;
  return -1;
}

}  // namespace tarvik
