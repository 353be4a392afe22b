/*
 * Shared base for the programming dialogs. The model toggles the memory view, validates the typed
 * start and end addresses, and runs OK. OK opens the link if needed, then repeats check-and-run
 * while a status job asks for a retry. RunStatus stores the status job's checksum, outcome and
 * retry flag, and Finished turns that stored outcome into the result. The project's clock is saved
 * when an operation starts and restored when it ends.
 */
#include "ide/programming/prog_dialog_model.h"

#include "ide/workspace/project.h"
#include "ide/prompts/notices.h"

namespace tarvik {

namespace {

// Puts the project's clock back however an operation ends.
class ClockKeeper {
 public:
  // With a null project nothing is saved or restored.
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
  // The view is refused before memoryShown_ changes, so the dialog keeps its size. Turning the
  // view off never reloads.
  if (on && MemoryViewRefused()) return false;
  memoryShown_ = on;
  bool ok = true;
  if (on) ok = memory.Load(memory.startField);
  changed();
  return ok;
}

ProgOutcome ProgDialogModel::checkAddresses(std::uint32_t& start, std::uint32_t& end) {
  Prompts& p = ctx_.prompts;
  invalidField = Field::None;
  // A start or end field of only spaces counts as empty. The start field is reported first when
  // both are empty.
  const bool noStart = startText.find_first_not_of(' ') == std::string::npos;
  if (noStart || endText.find_first_not_of(' ') == std::string::npos) {
    invalidField = noStart ? Field::Start : Field::End;
    return RefuseWith(p, "Warning", "Must be input \"Start Address\"", PromptIcon::Warning);
  }
  const auto s = ParseHexAddress(startText), e = ParseHexAddress(endText);
  if (!s || !e) {
    invalidField = !s ? Field::Start : Field::End;
    return RefuseWith(p, "Warning", "Must be Hex value...", PromptIcon::Warning);
  }
  // A range outside what the command or the part holds would program
  // something other than what was asked.
  if (*e < *s || *s > 0xFFFF || *e > 0xFFFF || !InPartRange(*s, *e))
    return RefuseWith(p, "Warning", "Address out of range...", PromptIcon::Warning);
  start = *s;
  end = *e;
  return ProgOutcome::Ok();
}

ProgOutcome ProgDialogModel::RunOk(
    const std::function<ProgOutcome(int, std::uint32_t&, std::uint32_t&)>& check) {
  EmulatorLink& link = ctx_.link;
  // An already open port skips opening. Opening failures are shown through ShowNotices before the
  // warning.
  if (!link.portOpen() && !ShowNotices(ctx_.prompts, link.applicationTitle(), link.OpenLink()))
    return JudgedOnLink(link, RefuseWith(ctx_.prompts, "warning", "Can not open commport...",
                                         PromptIcon::Warning));
  ClockKeeper clock(ctx_.project);
  // operation_ is read again on every pass. retry_ is cleared before each run, so only a RunStatus
  // during this pass can make the loop repeat the address check and the operation.
  for (;;) {
    const int op = operation_;
    std::uint32_t start = 0, end = 0;
    if (ProgOutcome checked = check(op, start, end); !checked) return JudgedOnLink(link, std::move(checked));
    retry_ = false;
    ProgOutcome done = RunOperation(op, start, end);
    if (!retry_) return JudgedOnLink(link, std::move(done));
  }
}

void ProgDialogModel::RunStatus(const StatusJob& job, const std::string& title) {
  const StatusOutcome r =
      RunStatusJob(ctx_.link, ctx_.prompts, job, title, statusSilenceTicks, statusTickMs, showStatus);
  // Only Verify memory checksum keeps a checksum, and only when the job returned one: 0x1F3 shows
  // "Check sum : 0x01F3".
  if (job.op == kOpVerifyMemory && r.outcome.checksum) {
    checksum_ = r.outcome.checksum;
    checksumText = "Check sum : 0x" + HexText(*checksum_, 4);
  }
  lastStatus_ = r.outcome;
  retry_ = r.retry;
}

ProgOutcome ProgDialogModel::Finished(int op) {
  // After a Copy the emulator's memory holds the device's contents, so the project image counts as
  // no longer downloaded and an open memory view is reloaded.
  if (op == kOpCopy) ctx_.services.SetProgramDownloaded(false);
  if (op == kOpCopy && memoryShown_) memory.Reload();
  changed();
  ProgOutcome o = lastStatus_;
  // sent marks that a command went to the programmer, even when the status says it failed.
  o.sent = true;
  return o;
}

Status ProgDialogModel::LoadPodFiles(const std::string& id) {
  // id must have at least four characters. The first four name the family, and the fourth,
  // followed by the project's EID version, names the EID to download.
  ctx_.services.PodFamilyChanged(id.substr(0, 4));
  ctx_.services.SetProgramDownloaded(false);
  onlyDownload();
  changed();
  CommandScope scope(ctx_.link);
  return ctx_.services.DownloadEid(std::string(1, id[3]) + ctx_.services.EidVersion());
}

ProgOutcome ProgDialogModel::SaveMemory(const char* filter, std::uint32_t start, std::uint32_t end) {
  const auto chosen = ctx_.prompts.saveFile("Memory save to file", filter, ProgramFilesDir(ctx_), "");
  // A cancelled save dialog refuses without any message.
  if (!chosen) return ProgOutcome::Refused();
  return SaveProgramFile(ctx_, *chosen, start, end, saving);
}

}  // namespace tarvik
