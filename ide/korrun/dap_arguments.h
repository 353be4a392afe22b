// korrun --dap: the arguments of each request, read into a small struct
// before its handler acts. A missing or mistyped field throws the JSON
// library's exception, answered as "bad arguments of <request>: ...".
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tarvik::dap {

using json = nlohmann::json;

// launch: korrun's options; relative paths are taken from cwd.
struct LaunchArguments {
  std::string cwd, project, device, image, lst, port, baud, model, root;
  bool stopOnEntry = false;
  // The simulated target's past kept for stepBack and reverseContinue, on by
  // default (0: none; a real emulator keeps none).
  long historyMb = 256;
  static LaunchArguments From(const json& a);  // dap_launch.cpp
};

// setBreakpoints: the source's path and its 1-based lines.
struct SourceBreakpointsArguments {
  std::string path;
  std::vector<int> lines;
  static SourceBreakpointsArguments From(const json& a);  // dap_breakpoints.cpp
};

// setInstructionBreakpoints: each reference as sent, and its offset.
struct InstructionBreakpointsArguments {
  struct Breakpoint {
    std::string reference;
    long offset = 0;
  };
  std::vector<Breakpoint> breakpoints;
  static InstructionBreakpointsArguments From(const json& a) {
    InstructionBreakpointsArguments r;
    for (const json& b : a.at("breakpoints"))
      r.breakpoints.push_back(
          {b.at("instructionReference").get<std::string>(), b.value("offset", 0L)});
    return r;
  }
};

struct GotoTargetsArguments {
  std::string path;
  int line = 0;
  static GotoTargetsArguments From(const json& a) {
    return {a.at("source").value("path", ""), a.at("line").get<int>()};
  }
};

struct GotoArguments {
  int targetId = 0;
  static GotoArguments From(const json& a) { return {a.at("targetId").get<int>()}; }
};

// stepBack: by instruction, or by line (DAP's default granularity is
// "statement", which is a line here too).
struct StepBackArguments {
  bool byInstruction = false;
  static StepBackArguments From(const json& a);  // dap_run.cpp
};

struct StackTraceArguments {
  int startFrame = 0;
  static StackTraceArguments From(const json& a) { return {a.value("startFrame", 0)}; }
};

// variables: start and count page the symbols (count 0: all of them).
struct VariablesArguments {
  int variablesReference = 0;
  std::size_t start = 0, count = 0;
  static VariablesArguments From(const json& a) {
    return {a.at("variablesReference").get<int>(), a.value("start", 0u), a.value("count", 0u)};
  }
};

struct SetVariableArguments {
  int variablesReference = 0;
  std::string name, value;
  static SetVariableArguments From(const json& a) {
    return {a.at("variablesReference").get<int>(), a.at("name").get<std::string>(),
            a.at("value").get<std::string>()};
  }
};

// evaluate: the expression without its surrounding blanks.
struct EvaluateArguments {
  std::string expression;
  static EvaluateArguments From(const json& a) {
    std::string e = a.at("expression").get<std::string>();
    e.erase(0, e.find_first_not_of(" \t"));
    e.erase(e.find_last_not_of(" \t") + 1);
    return {e};
  }
};

// readMemory: `0x1234` program memory, `SPACE:0x1234` a memory-window space.
struct ReadMemoryArguments {
  std::string memoryReference;
  long long offset = 0, count = 0;
  static ReadMemoryArguments From(const json& a) {
    return {a.at("memoryReference").get<std::string>(), a.value("offset", 0LL),
            a.at("count").get<long long>()};
  }
};

// writeMemory: the bytes in base64.
struct WriteMemoryArguments {
  std::string memoryReference;
  long long offset = 0;
  std::string data;
  static WriteMemoryArguments From(const json& a) {
    return {a.at("memoryReference").get<std::string>(), a.value("offset", 0LL),
            a.at("data").get<std::string>()};
  }
};

struct DisassembleArguments {
  std::string memoryReference;
  long long offset = 0, instructionOffset = 0, instructionCount = 0;
  static DisassembleArguments From(const json& a) {
    return {a.at("memoryReference").get<std::string>(), a.value("offset", 0LL),
            a.value("instructionOffset", 0LL), a.at("instructionCount").get<long long>()};
  }
};

}  // namespace tarvik::dap
