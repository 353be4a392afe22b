// ROM code generation: the hex image handed to romcast, which writes the ROM
// image (".obj"); the image's checksum is shown and a ".rom" copy is kept for
// mask production.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ide/programming/rom/program_runner.h"

namespace tarvik {

class Prompts;
struct ProjectSettings;

// Device names romcast accepts, from the description files of `deviceDir`:
// old naming "QM" + upper-case name ("??c*.dev" not beginning with 'V'), new
// naming the upper-case "V*.dev" names; each up to its first ".", sorted.
std::vector<std::string> RomDeviceList(const std::string& deviceDir, bool newNaming);

// The selected device converted to the other naming ("QM88C9001" <->
// "V7C8901"); nullopt when the name does not convert.
std::optional<std::string> ConvertRomDeviceName(std::string_view name, bool toNew);

// What the dialog shows and the user may change.
struct RomGenForm {
  bool newNaming = false;
  std::vector<std::string> devices;
  int selected = -1;  // index into devices, -1 when the list is empty
  std::string file;   // hex file
  std::string options = "/m";

  std::string device() const;
};

// The form on show: the naming of the project's device, its list, the
// project's device selected (else the first), the project's hex file preset.
RomGenForm RomGenOnShow(const std::string& deviceDir, const ProjectSettings& project);

// "Old"/"New" switched: the list refilled and the converted device selected,
// or the first entry when it is not in the list.
void RomGenSwitchNaming(RomGenForm& form, bool newNaming, const std::string& deviceDir);

// romcast's output beside the input: the extension replaced by ".obj"
// (romcast names it so), and the ".rom" copy.
std::string RomObjPath(const std::string& hexPath);
std::string RomCopyPath(const std::string& hexPath);

// 16-bit sum of a ROM image's text: of every line longer than 42 characters,
// the 16 hexadecimal byte pairs from column 10 (reading stops at the first
// pair that is not hexadecimal); shorter lines do not count.
std::uint16_t ObjChecksum(std::string_view text);
std::optional<std::uint16_t> ObjFileChecksum(const std::string& path, std::string* error);

struct RomGenResult {
  enum class Outcome { Nothing, MissingInput, Failed, Generated };
  Outcome outcome = Outcome::Nothing;
  std::uint16_t checksum = 0;
  std::string panel0, panel1;  // the status panels after the run
  std::string toolOutput;      // romcast's messages (kept, not shown)
};

// Runs `romcast` (a path) with the option words, the device and the hex file as
// typed. Messages for the user go to `prompts`. The ".obj" counts only when
// romcast ended well; the ".rom" copy goes through a temporary name.
RomGenResult GenerateRomCode(const std::string& romcast, const RomGenForm& form,
                             ProgramRunner& runner, Prompts& prompts,
                             const std::string& appTitle);

// romcast next to the running program, else on PATH.
std::string FindRomcast(const std::string& binDir);

}  // namespace tarvik
