// The editor windows as the main window uses them: opening and activating by
// path, the File and Edit commands that act on editors, the session's editor
// calls (current line, marks, read-only, disk check, backups), searching,
// "Find in project" and printing.
//
// The main window owns one EditorManager, gives it the MDI area, the prompts,
// the settings and (once they exist) the project and the debugger, forwards
// SessionHost's editor calls to it and connects its signals to the status
// bar, the menus and the project window.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ide/build/editor/editor_files.h"
#include "ide/build/editor/find_in_project.h"
#include "ide/build/editor/find_result.h"
#include "ide/build/editor/recovery.h"
#include "ide/build/editor/text_search.h"
#include "ide/session/bts_flag.h"
#include "ide/session/editor_debugging.h"
#include "ide/workspace/environment.h"
#include "ide/workspace/project.h"
#include "ide/prompts/prompts.h"

class QMdiArea;
class QTimer;
class QPrinter;

namespace tarvik::editor {

class TSrcFormF;
class EditorNavigation;

class EditorManager : public QObject {
  Q_OBJECT
 public:
  // `mdi` may be null: the windows are then top-level (tests, the benchmark).
  EditorManager(Prompts& prompts, EnvironmentSettings& env, QMdiArea* mdi = nullptr,
                QObject* parent = nullptr);
  ~EditorManager() override;

  // What the editors work with; both may be null (no project, no debugger).
  // The debugger is seen only through what the editor asks of it.
  void setProject(ProjectSettings* project) { project_ = project; }
  void setDebugger(EditorDebugging* debugger) { debugger_ = debugger; }
  ProjectSettings* project() const { return project_; }
  EditorDebugging* debugger() const { return debugger_; }
  Prompts& prompts() { return prompts_; }
  EnvironmentSettings& env() { return env_; }
  // The caption of the editor's own message boxes when no debugger gives it.
  std::string applicationTitle() const;
  void setApplicationTitle(const std::string& t) { appTitle_ = t; }

  // ---- windows
  bool OpenSourceWindow(const std::string& path);
  TSrcFormF* NewFile();  // "&New"
  TSrcFormF* find(const std::string& path) const;
  TSrcFormF* activeForm() const;
  std::vector<TSrcFormF*> forms() const;
  const OpenFileList& openFileList() const { return openFiles_; }
  void activate(TSrcFormF* form);

  // ---- file commands
  bool SaveWindow(TSrcFormF* form);          // "&Save"; false when not saved
  bool SaveWindowAs(TSrcFormF* form);        // "Save &As..."
  bool SaveAll();                            // "Save A&ll" (and SaveFileLists)
  bool CloseWindow(TSrcFormF* form);         // "&Close"; false when refused or cancelled
  bool CloseAll();                           // "Close A&ll"
  void OpenDialog();                         // "&Open..."
  // Writes the window's edit to "*.$$$" and reloads the file; the edit comes
  // back as unsaved text (one undoable change) when the session ends.
  bool BackupAndRevert(TSrcFormF* form);
  void Undo();
  void Redo();

  // ---- the windows as documents
  bool anyModified() const;
  // Saves every modified window whose file `readsFile` says a build reads; false
  // with *file naming the first one left unsaved (declined, cancelled, failed).
  bool SaveBuildInputs(const std::function<bool(const std::string&)>& readsFile, std::string* file);
  // Before an exit or a project close: "Save changes to ...?" for each modified
  // window. Yes saves at once; No is carried out only once every window has
  // been answered, so a Cancel (or a failed save) leaves all texts as they were.
  bool QuerySaveModified();
  // The caret line (0-based) of a file's window, -1 when it is not open.
  int caretLineOf(const std::string& path) const;
  // Opens the file with the caret on a line (a project's reopened editors).
  bool OpenAtLine(const std::string& path, int line);

  // ---- crash recovery
  // Keeps every modified window's text in a recovery file, in `dir` or the
  // default state folder: written once typing pauses for recoveryQuietMs,
  // and never later than recoveryLatestMs after the first change not kept
  // yet (and at WriteRecovery). Only the windows that changed are written.
  void EnableRecovery(const std::string& dir = {});
  int recoveryQuietMs = 1000;
  int recoveryLatestMs = 2000;
  RecoveryStore* recovery() const { return recovery_.get(); }
  // Writes the texts changed since their last recovery write; a failure is
  // reported once per run.
  void WriteRecovery();
  // Offers the recovery files other IDEs left: those of a project (before its
  // editors open) or, with orphans, of NONAME windows and files of no project.
  // Returns how many texts were taken back.
  int OfferRecovery(const std::string& projectPath, bool orphans);
  // The offer's question for one entry (the dialog by default; tests replace it).
  std::function<RecoveryChoice(const RecoveryEntry& entry)> askRecovery;
  void DeleteSelection();                    // "&Delete"

  // ---- SessionHost's editor half (files are full paths, lines 0-based)
  bool openSourceWindow(const std::string& file) { return OpenSourceWindow(file); }
  void markCurrentLine(const std::string& file, int line);
  void removeCurrentLine(const std::string& file, bool scrollToTop);
  void removeAllCurrentLines();
  std::string activeEditorFile() const;
  int activeEditorCaretLine() const;
  void setEditorsReadOnly(bool on);
  void checkFilesOnDisk();
  void writeBackups();
  std::vector<EditorMarks> editorMarks() const;
  void setMark(const std::string& file, int line, int kind, bool on);
  void removeMarksOfKind(int kind);
  void showLine(const std::string& file, int line1);
  // The code coverage bars by file: a marker (kMarkerExecuted ...) by 0-based
  // line. They replace the ones shown; editors opened later get them too.
  void setCoverage(std::map<std::string, std::map<int, int>> markers);
  void clearCoverage() { setCoverage({}); }
  // An error's line (the error window): as showLine, and from line 7 on the
  // line sits 5 lines below the window's top line.
  void showErrorLine(const std::string& file, int line1);
  void setEditingCommands(bool on);  // cut, copy, paste, delete and replace popups
  void enableFlagPopups(bool on);
  bool editingCommands() const { return editingOn_; }
  bool flagPopups() const { return flagPopupsOn_; }

  // The editor's own key bindings win over window shortcuts while it has the
  // focus: a key (Qt key code with modifiers) given to a menu command is taken
  // from every editor, and from editors opened later.
  void unbindKey(int key);

  // After a build (and at a session's start and end): every window rebuilds
  // its line map and address gutter.
  void rebuildLineMaps();
  // "Find Address" (ShowAddressSource); `text` is the input box's answer, or
  // asked for when empty.
  void ShowAddressSource(std::optional<std::string> text = std::nullopt);

  // ---- session state the windows read
  bool sessionActive() const;
  bool commandActive() const;
  int currentLineIndex() const { return currentLine_; }
  // The keys (Qt key codes, modifiers aside) the windows leave to the
  // debugger while the caret is on the current line: Code B.P. Run's and
  // Step Over's in the chosen key scheme.
  const std::vector<int>& currentLineKeys() const { return currentLineKeys_; }
  void setCurrentLineKeys(std::vector<int> keys) { currentLineKeys_ = std::move(keys); }
  void setCurrentLineIndex(int line) { currentLine_ = line; }
  bool located() const { return located_; }
  void setLocated(bool on);
  bool isProjectFile(const std::string& path) const;
  bool wideAddress() const;
  // The target runs on its own (free run, or waiting for a break): the
  // current line is not shown then.
  bool targetRunning() const;
  // The debug state changed: every window shows or hides its current line.
  void debugStateChanged();

  // The Environment dialog's OK: every open window takes the editor settings
  // at once (font, style, colours, tab width, the address gutter).
  void ApplySettings();
  // A build succeeded: the messages found while typing are taken away.
  void clearLiveErrors();

  // ---- search
  SearchSettings search;
  int findInProjectOptions = 0;  // kFindWholeWords | kFindCaseSensitive
  // "&Find..." and "R&eplace...": the dialog, then the search.
  void FindDialog();
  void ReplaceDialog();
  // The search the dialog's OK starts (settings already taken): false when
  // nothing was found (after the message).
  bool Search(TSrcFormF* form, bool replace, bool replaceAll, bool fromDialog);
  bool FindNext();   // "Find &Next"
  bool FindPrev();   // "Find Prev"
  // The replace confirmation for a match (test hook; the dialog by default).
  std::function<ReplaceAnswer(const std::string& text, const QRect& matchRect)> confirmReplace;

  // "Find in project...": the dialog, then FindInProject.
  void FindInProjectDialog();
  // The search itself: false when nothing was found (after the message).
  bool FindInProject(const std::string& text, int options, const std::function<bool()>& keepGoing = {});
  TFindAllF* findResultWindow() const { return findAll_; }
  // A double-click on a result line.
  bool OpenFindResult(const std::string& resultLine);

  // ---- names under the mouse (editor_manager_navigation.cpp); lines and
  // columns 0-based
  // The tool tip at a place of a window's text ("" for none).
  std::string HoverText(TSrcFormF* form, int line, int column);
  // Ctrl+click and the popup: opens the file of the name's definition at its
  // line; false when none is known.
  bool GoToDefinition(TSrcFormF* form, int line, int column);
  // Lists every reference in the Find result window; how many there are.
  int FindReferences(TSrcFormF* form, int line, int column);
  // The index, given the open windows' texts.
  EditorNavigation& navigation();

  // ---- printing
  bool Print(TSrcFormF* form);          // "&Print": the print dialog, then print
  void PrintPreview(TSrcFormF* form);   // "Print Preview"
  void PrinterSetup();                  // "Printer Setup"
  // "Page Setup": margins, header and footer of the print settings; true on OK.
  bool PageSetup();
  // Prints to a PDF file without a printer; false when it could not be written.
  bool PrintToPdf(TSrcFormF* form, const std::string& pdfPath);
  QPrinter* printer();

  // Forms call these.
  void formActivated(TSrcFormF* form);
  void formDestroyed(TSrcFormF* form);
  void formModified(TSrcFormF* form, bool modified);
  void formTextChanged(TSrcFormF* form);
  void formCaret(TSrcFormF* form, int line, int column);
  void gutterClick(TSrcFormF* form, int line, int x);
  bool mayClose(TSrcFormF* form);  // the close question and refusals
  void popupCommand(const QString& name);

 signals:
  // Status bar: panel 0 the caret ("%d : %d"), panel 1 "Modified" or "".
  void statusText(int panel, const QString& text);
  void undoEnabled(bool on);
  // A project file was saved under a new name: the project window's tree
  // node of the old name takes the new path.
  void fileRenamed(const QString& oldPath, const QString& newPath);
  // The popup's items that are the main window's commands ("Go to Cursor",
  // "Skip to Cursor", "Add B.T.S. Flag", "Open file...", ...).
  void command(const QString& name);
  // The find-result window was filled and shown (the main window may dock it).
  void findResultShown(QWidget* window);
  void activeChanged(TSrcFormF* form);
  // An editor's text became modified, or unmodified (saved, reloaded, undone).
  void modifiedChanged(TSrcFormF* form, bool modified);
  // A note for the status bar's command panel.
  void note(const QString& text);
  // The active window's count of the assembler's messages found while
  // typing ("2 errors"; "" for none).
  void liveCount(const QString& text);

 private:
  TSrcFormF* createForm(const std::string& path);
  void showCoverage(TSrcFormF* form) const;
  void pumpEvents();
  bool writeForm(TSrcFormF* form, const std::string& path);
  void discardText(TSrcFormF* form);
  void dropRecovery(TSrcFormF* form);
  bool recoverEntry(const RecoveryEntry& e);
  std::optional<std::string> searchTextOf(const SearchFile& f) const;
  void giveBackKeptEdits();
  void scheduleRecovery();
  static constexpr int kRecoveryRetryMs = 30000;  // after a failed write
  // A "*.$$$" newer than the file just opened: offered as unsaved text.
  void offerNewerBackup(TSrcFormF* form);

  Prompts& prompts_;
  EnvironmentSettings& env_;
  QMdiArea* mdi_ = nullptr;
  ProjectSettings* project_ = nullptr;
  EditorDebugging* debugger_ = nullptr;
  std::string appTitle_ = "VOKA Tarvik-Belo";
  std::vector<QPointer<TSrcFormF>> forms_;
  QPointer<TSrcFormF> active_;
  OpenFileList openFiles_;
  int currentLine_ = 0;
  std::vector<int> currentLineKeys_ = {Qt::Key_F6, Qt::Key_F8};
  bool located_ = false;
  bool guard_ = false;  // the disk check and the read-only switch
  bool editingOn_ = true;
  bool flagPopupsOn_ = true;
  std::vector<int> unboundKeys_;
  std::map<std::string, std::map<int, int>> coverage_;  // file -> 0-based line -> marker
  QPointer<TFindAllF> findAll_;
  std::shared_ptr<EditorNavigation> nav_;  // (its header stays out of Qt's sight)
  std::unique_ptr<QPrinter> printer_;
  std::unique_ptr<RecoveryStore> recovery_;
  QTimer* recoveryTimer_ = nullptr;
  std::chrono::steady_clock::time_point recoveryDueBy_;
  bool recoveryRetrying_ = false;  // a write failed: tried again after kRecoveryRetryMs
  std::vector<QPointer<TSrcFormF>> recoveryDirty_;
  bool recoveryFailReported_ = false;
  // Edits BackupAndRevert took out of their windows for a session.
  struct KeptEdit {
    QPointer<TSrcFormF> form;
    std::string text;
  };
  std::vector<KeptEdit> keptEdits_;
  std::map<std::string, std::int64_t> declinedBackups_;  // upper-case path -> the declined file's time
};

}  // namespace tarvik::editor
