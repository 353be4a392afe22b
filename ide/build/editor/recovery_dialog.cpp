/*
 * Shows the recovery offer through Qt. AskRecoveryDialog hands AskRecovery a callback that opens a
 * modal, read-only, unwrapped window with TextDiff's output (file on disk against the kept text)
 * each time the user picks "Show differences". The callback captures the entry and parent by
 * reference, so it must not outlive the call.
 */
#include "ide/build/editor/recovery_dialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "ide/build/editor/editor_files.h"

namespace tarvik::editor {

namespace {

void ShowDifferences(const RecoveryEntry& e, QWidget* parent) {
  // NONAME windows have no disk file, and an unreadable file also counts as empty, so the diff is
  // then taken against "".
  const std::string disk = IsNonameFile(e.originalPath) ? std::string()
                                                        : ReadFileBytes(e.originalPath).value_or(std::string());
  std::string diff = TextDiff(disk, e.text);
  if (diff.empty()) diff = "The kept text is the same as the file on disk.";
  QDialog d(parent);
  d.setObjectName("RecoveryDiff");
  d.setWindowTitle(QString::fromStdString("Differences: " + e.originalPath));
  auto* layout = new QVBoxLayout(&d);
  // The explicit byte count keeps the whole diff, even past a NUL byte in the text.
  auto* text = new QPlainTextEdit(QString::fromUtf8(diff.data(), static_cast<int>(diff.size())), &d);
  text->setReadOnly(true);
  text->setLineWrapMode(QPlainTextEdit::NoWrap);
  text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  layout->addWidget(text);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &d);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
  layout->addWidget(buttons);
  d.resize(760, 520);
  // exec blocks until Close; the widgets are children of the stack dialog and go with it.
  d.exec();
}

}  // namespace

RecoveryChoice AskRecoveryDialog(const RecoveryEntry& entry, Prompts& prompts, QWidget* parent) {
  return AskRecovery(prompts, entry, [&] { ShowDifferences(entry, parent); });
}

}  // namespace tarvik::editor
