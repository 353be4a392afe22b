/*
 * Runs the source converter on one file. FindConverter locates it, and ConvertSource checks the
 * file and the converter first, then passes the case option word and the file. It turns the run's
 * result into an outcome, a status text and a message for the user.
 */
#include "ide/programming/rom/source_conversion.h"

#include "ide/build/tool_paths.h"
#include "ide/workspace/paths.h"
#include "ide/prompts/prompts.h"

namespace tarvik {

std::string CaseOptionWord(CaseOption option) {
  switch (option) {
    case CaseOption::ToUpper: return "-u";
    case CaseOption::ToLower: return "-l";
    case CaseOption::Keep: break;
  }
  // Keep gives no word, so no option is passed to the converter.
  return "";
}

std::string FindConverter(const std::string& binDir) {
  std::string p = FindProgram(binDir, "ko2ka");
  // A found path that cannot be executed counts as no converter.
  return IsRunnable(p) ? p : "";
}

ConversionResult ConvertSource(const std::string& converter, const std::string& file,
                               CaseOption option, ProgramRunner& runner, Prompts& prompts) {
  ConversionResult r;
  // A name of only spaces and tabs gives Nothing, without a message.
  if (file.find_first_not_of(" \t") == std::string::npos) return r;
  if (!FileExists(file)) {
    prompts.message("Error", "Can not find file...", PromptIcon::Error);
    r.outcome = ConversionResult::Outcome::MissingInput;
    return r;
  }
  if (converter.empty() || !IsRunnable(converter)) {
    prompts.message("Error", "The conversion program is not installed.", PromptIcon::Error);
    r.outcome = ConversionResult::Outcome::NotInstalled;
    return r;
  }
  std::vector<std::string> args;
  if (std::string w = CaseOptionWord(option); !w.empty()) args.push_back(w);
  args.push_back(file);
  ProgramRun run = runner.run(converter, args, "");
  r.output = run.output;
  // A converter that passed the check but still could not start is also reported as not installed.
  if (!run.started) {
    prompts.message("Error", "The conversion program is not installed.", PromptIcon::Error);
    r.outcome = ConversionResult::Outcome::NotInstalled;
    return r;
  }
  if (!run.ok()) {
    std::string text = "Conversion failed...";
    // The converter's own words, as much as a message box can hold.
    if (!run.output.empty()) text += "\n\n" + run.output.substr(0, 2000);
    prompts.message("Error", text, PromptIcon::Error);
    r.outcome = ConversionResult::Outcome::Failed;
    r.status = "Conversion failed";
    return r;
  }
  r.outcome = ConversionResult::Outcome::Converted;
  r.status = "Convertted";
  return r;
}

}  // namespace tarvik
