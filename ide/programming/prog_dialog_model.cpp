#include "ide/programming/prog_dialog_model.h"

#include "ide/workspace/project.h"
#include "ide/prompts/notices.h"

namespace tarvik {

namespace {

// Puts the project's clock back however an operation ends.
class ClockKeeper {
 public:
  explicit ClockKeeper(ProjectSettings* p) : p_(p) {
    if (p_) type_ = p_->clockType, value_ = p_->clockValue;
  }
  ~ClockKeeper() {
    if (p_) p_->clockType = type_, p_->clockValue = value_;
  }

 private:
  ProjectSettings* p_;
  int type_ = 0;
  std::int32_t value_ = 0;
};

}  // namespace

ProgDialogModel::ProgDialogModel(ProgrammingContext& ctx, std::string caption, int operation)
    : caption(std::move(caption)), memory(ctx.link, ctx.prompts), ctx_(ctx), operation_(operation) {}

bool ProgDialogModel::ShowMemory(bool on) {
  if (on && MemoryViewRefused()) return false;
  memoryShown_ = on;
  bool ok = true;
  if (on) ok = memory.Load(memory.startField);
  changed();
  return ok;
}

bool ProgDialogModel::CheckAddresses(std::uint32_t& start, std::uint32_t& end) {
  Prompts& p = ctx_.prompts;
  invalidField = Field::None;
  const bool noStart = startText.find_first_not_of(' ') == std::string::npos;
  if (noStart || endText.find_first_not_of(' ') == std::string::npos) {
    invalidField = noStart ? Field::Start : Field::End;
    p.message("Warning", "Must be input \"Start Address\"", PromptIcon::Warning);
    return false;
  }
  const auto s = ParseHexAddress(startText), e = ParseHexAddress(endText);
  if (!s || !e) {
    invalidField = !s ? Field::Start : Field::End;
    p.message("Warning", "Must be Hex value...", PromptIcon::Warning);
    return false;
  }
  // A range outside what the command or the part holds would program
  // something other than what was asked.
  if (*e < *s || *s > 0xFFFF || *e > 0xFFFF || !InPartRange(*s, *e)) {
    p.message("Warning", "Address out of range...", PromptIcon::Warning);
    return false;
  }
  start = *s;
  end = *e;
  return true;
}

bool ProgDialogModel::RunOk(const std::function<bool(int, std::uint32_t&, std::uint32_t&)>& check) {
  EmulatorLink& link = ctx_.link;
  if (!link.portOpen() && !ShowNotices(ctx_.prompts, link.applicationTitle(), link.OpenLink())) {
    ctx_.prompts.message("warning", "Can not open commport...", PromptIcon::Warning);
    return false;
  }
  ClockKeeper clock(ctx_.project);
  for (;;) {
    const int op = operation_;
    std::uint32_t start = 0, end = 0;
    if (!check(op, start, end)) return false;
    retry_ = false;
    const bool ok = RunOperation(op, start, end);
    if (!retry_) return ok;
  }
}

void ProgDialogModel::RunStatus(const StatusJob& job, const std::string& title) {
  const StatusOutcome r =
      RunStatusJob(ctx_.link, ctx_.prompts, job, title, statusSilenceTicks, statusTickMs, showStatus);
  if (job.op == kOpVerifyMemory && r.checksum) {
    checksum_ = r.checksum;
    checksumText = "Check sum : 0x" + HexText(*checksum_, 4);
  }
  lastStatusOk_ = r.ok;
  retry_ = r.retry;
}

bool ProgDialogModel::Finished(int op) {
  if (op == kOpCopy) ctx_.services.SetProgramDownloaded(false);
  if (op == kOpCopy && memoryShown_) memory.Reload();
  changed();
  return lastStatusOk_;
}

void ProgDialogModel::LoadPodFiles(const std::string& id) {
  ctx_.services.PodFamilyChanged(id.substr(0, 4));
  ctx_.services.SetProgramDownloaded(false);
  onlyDownload();
  changed();
  CommandScope scope(ctx_.link);
  ctx_.services.DownloadEid(std::string(1, id[3]) + ctx_.services.EidVersion());
}

bool ProgDialogModel::SaveMemory(const char* filter, std::uint32_t start, std::uint32_t end) {
  const auto chosen = ctx_.prompts.saveFile("Memory save to file", filter, ProgramFilesDir(ctx_), "");
  if (!chosen) return false;
  return SaveProgramFile(ctx_, *chosen, start, end, saving);
}

}  // namespace tarvik
