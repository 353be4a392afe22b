/*
 * Shows one file's text in a QScintilla control and keeps its gutter marks, coverage bars, the
 * debugger's current line, the located line and the address column in step with the EditorManager
 * it reports to. Text comes in through putText, which replaces everything and empties undo, or
 * through replaceChangedText, which swaps only the differing byte span. A text with a line over
 * kLongLineLimit is shown cut and read-only, while whole_ keeps the exact bytes for textBytes.
 * paintedCurrent_ and paintedLocated_ record what is painted so repaints can be skipped, and every
 * text replacement resets them to -1. The modified state is the control's own flag or
 * forcedModified_, and each change of it is reported to the manager.
 */
#include "ide/build/editor/src_form.h"

#include <QScrollBar>

#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QVBoxLayout>

#include <algorithm>

#include "ide/build/editor/asm_lexer.h"
#include "ide/build/editor/editor_hover.h"
#include "ide/build/editor/editor_manager.h"
#include "ide/build/editor/find_result.h"
#include "ide/build/editor/form_assist.h"
#include "ide/build/editor/gutter_lines.h"
#include "ide/session/command_table.h"

namespace tarvik::editor {

namespace {

using SB = QsciScintillaBase;

// Margin text styles of the address column (beyond the lexer's styles).
constexpr int kStyleGutter = 40;
constexpr int kStyleGutterCurrent = 41;
constexpr int kMarkColumn = 13;  // each of the two mark columns, pixels
constexpr int kCoverageColumn = 6;

// The value keeps red in the low byte, green in the next and blue in bits 16 to 23: 0x0000FF gives
// (255, 0, 0) and 0xFF0000 gives (0, 0, 255).
QColor FromBgr(std::uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// Scintilla shows invalid UTF-8 as bytes but keeps them; a file that is not
// UTF-8 is shown as Latin-1 instead, byte for byte.
bool ValidUtf8(const std::string& s) {
  // An empty string counts as valid, so setUtf8 stays on for an empty file.
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte sets how many continuation bytes follow: 0xxxxxxx none, 110xxxxx one, 1110xxxx
    // two, 11110xxx three; a stray 10xxxxxx or a byte from 0xF8 up gives -1.
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    // A sequence cut off by the end fails: for "\xC3" alone, i = 0 and extra = 1, so 0 + 1 >= 1
    // returns false.
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size()) return false;
    for (int k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

// The longest line of `s` in bytes, line ends (LF, CR LF or CR) not counted.
std::size_t LongestLine(std::string_view s) {
  // A text no longer than the limit cannot hold a longer line, so its size is returned as an upper
  // bound. That is enough because callers only compare the result with kLongLineLimit.
  if (s.size() <= TSrcFormF::kLongLineLimit) return s.size();
  std::size_t longest = 0, start = 0;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s[i] == '\n' || s[i] == '\r') {
      longest = std::max(longest, i - start);
      start = i + 1;
    }
  // The last line may have no line end, so its length is measured to the end of the text.
  return std::max(longest, s.size() - start);
}

// One line that CutLongLines shortened: its 0-based number, the bytes kept and the line's full
// length without its line end.
struct CutLine {
  int line = 0;
  std::size_t shown = 0, length = 0;  // bytes
};

// `s` with each line longer than `limit` cut there (never inside a UTF-8
// character), line ends kept: the line numbers stay those of `s`.
std::string CutLongLines(std::string_view s, std::size_t limit, std::vector<CutLine>* cuts) {
  std::string out;
  // The reserve is capped at 16 MiB; a bigger text just grows the string as it is appended.
  out.reserve(std::min<std::size_t>(s.size(), 16u << 20));
  std::size_t i = 0;
  int line = 0;
  while (i < s.size()) {
    std::size_t j = i;
    while (j < s.size() && s[j] != '\n' && s[j] != '\r') ++j;
    std::size_t keep = j - i;
    if (keep > limit) {
      keep = limit;
      // s[i + keep] is the first byte dropped. While it is a continuation byte (10xxxxxx), the cut
      // would split a character, so up to three steps move back to its lead byte. With a limit of
      // 30000 and a two-byte character at 29999 and 30000, keep becomes 29999.
      for (int back = 0; back < 3 && keep > 0 && (static_cast<unsigned char>(s[i + keep]) & 0xC0) == 0x80; ++back)
        --keep;
      // Only shortened lines are recorded; putText puts an annotation under each of them.
      cuts->push_back({line, keep, j - i});
    }
    out.append(s.substr(i, keep));
    std::size_t end = j;
    // CR LF is copied as one line end and a lone CR or LF as one byte, so each line of `s` gives
    // exactly one line of `out`. In "ab\r\ncd", j = 2 and end = 4.
    if (end < s.size()) end += s[end] == '\r' && end + 1 < s.size() && s[end + 1] == '\n' ? 2 : 1;
    out.append(s.substr(j, end - j));
    i = end;
    ++line;
  }
  return out;
}

// 62914562 -> "62,914,562".
std::string Thousands(std::size_t n) {
  // A comma goes before digit k when the digits left from k are a multiple of three: for "1234", k
  // = 1 leaves 3, which gives "1,234".
  std::string digits = std::to_string(n), out;
  for (std::size_t k = 0; k < digits.size(); ++k) {
    if (k > 0 && (digits.size() - k) % 3 == 0) out += ',';
    out += digits[k];
  }
  return out;
}

}  // namespace

TSrcFormF::TSrcFormF(EditorManager& manager, const std::string& path, QWidget* parent)
    : QWidget(parent), m_(manager), path_(path) {
  setObjectName("SrcFormF");
  // Qt deletes the form when it closes, and the destructor then tells the manager it is gone.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QString::fromStdString(caption()));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  NewEdit = new QsciScintilla(this);
  NewEdit->setObjectName("NewEdit");
  layout->addWidget(NewEdit);
  lexer_ = new AsmLexer(NewEdit);
  NewEdit->setLexer(lexer_);
  // This is only the start setting; putText switches UTF-8 on or off from each text's bytes.
  NewEdit->setUtf8(true);

  // The gutter: the coverage column (shown only while it has marks), the
  // address column, then the break-point column and the trigger/stop column.
  NewEdit->setMargins(4);
  NewEdit->setMarginType(kCoverageMargin, QsciScintilla::SymbolMargin);
  NewEdit->setMarginMarkerMask(kCoverageMargin,
                               (1 << kMarkerExecuted) | (1 << kMarkerNeverExecuted) | (1 << kMarkerOneWay));
  // The coverage column has zero width until setCoverage receives a non-empty map.
  NewEdit->setMarginWidth(kCoverageMargin, 0);
  // Only the two mark columns take clicks, so marginClicked reaches gutterClicked from those two
  // alone.
  NewEdit->setMarginSensitivity(kCoverageMargin, false);
  // (setMarginLineNumbers would turn the text margin into a symbol margin.)
  NewEdit->setMarginType(kAddressMargin, QsciScintilla::TextMargin);
  NewEdit->setMarginMarkerMask(kAddressMargin, 0);
  NewEdit->setMarginSensitivity(kAddressMargin, false);
  NewEdit->setMarginType(kBreakMargin, QsciScintilla::SymbolMargin);
  NewEdit->setMarginMarkerMask(kBreakMargin, 1 << kMarkerBreak);
  NewEdit->setMarginWidth(kBreakMargin, kMarkColumn);
  NewEdit->setMarginSensitivity(kBreakMargin, true);
  NewEdit->setMarginType(kTriggerStopMargin, QsciScintilla::SymbolMargin);
  NewEdit->setMarginMarkerMask(kTriggerStopMargin, (1 << kMarkerTrigger) | (1 << kMarkerStop));
  NewEdit->setMarginWidth(kTriggerStopMargin, kMarkColumn);
  NewEdit->setMarginSensitivity(kTriggerStopMargin, true);
  // This width makes the address column together with the two 13-pixel mark columns total
  // kPlainGutterWidth; UpdateAddressGutter resets it the same way when no addresses are shown.
  NewEdit->setMarginWidth(kAddressMargin, kPlainGutterWidth - kMarkColumnsWidth);
  new GutterLines(NewEdit);
  assist_ = new FormAssist(*this, m_);  // its columns right of the classic gutter

  NewEdit->markerDefine(QsciScintilla::Circle, kMarkerBreak);
  NewEdit->setMarkerBackgroundColor(Qt::red, kMarkerBreak);
  NewEdit->setMarkerForegroundColor(Qt::darkRed, kMarkerBreak);
  NewEdit->markerDefine(QsciScintilla::RightTriangle, kMarkerTrigger);
  NewEdit->setMarkerBackgroundColor(Qt::blue, kMarkerTrigger);
  NewEdit->markerDefine(QsciScintilla::Rectangle, kMarkerStop);
  NewEdit->setMarkerBackgroundColor(QColor(255, 128, 0), kMarkerStop);
  // Background markers colour the whole line: red for the current line and dark red for the
  // located one.
  NewEdit->markerDefine(QsciScintilla::Background, kMarkerCurrent);
  NewEdit->setMarkerBackgroundColor(QColor(255, 0, 0), kMarkerCurrent);
  NewEdit->markerDefine(QsciScintilla::Background, kMarkerLocated);
  NewEdit->setMarkerBackgroundColor(QColor(128, 0, 0), kMarkerLocated);
  // Each coverage state is a full-rectangle bar in the coverage column, which shows only these
  // three markers.
  for (const auto& [marker, colour] : {std::pair{kMarkerExecuted, QColor(0, 170, 0)},
                                       std::pair{kMarkerNeverExecuted, QColor(220, 0, 0)},
                                       std::pair{kMarkerOneWay, QColor(240, 180, 0)}}) {
    NewEdit->markerDefine(QsciScintilla::FullRectangle, marker);
    NewEdit->setMarkerBackgroundColor(colour, marker);
  }
  // A background marker leaves the syntax colours; these make the text white.
  for (int indicator : {kIndicCurrentText, kIndicLocatedText}) {
    NewEdit->indicatorDefine(QsciScintilla::TextColorIndicator, indicator);
    NewEdit->setIndicatorForegroundColor(Qt::white, indicator);
  }

  connect(NewEdit, &QsciScintilla::marginClicked, this,
          [this](int margin, int line, Qt::KeyboardModifiers) { gutterClicked(margin, line); });
  connect(NewEdit, &QsciScintilla::cursorPositionChanged, this, &TSrcFormF::caretMoved);
  connect(NewEdit->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { scrolled(); });
  // isModified is used rather than the signal's flag so that forcedModified_ is part of what the
  // manager sees.
  connect(NewEdit, &QsciScintilla::modificationChanged, this,
          [this](bool) { m_.formModified(this, isModified()); });
  // During load and reload loaded_ is false, so the manager is not told of text it put there
  // itself.
  connect(NewEdit, &QsciScintilla::textChanged, this, [this] {
    if (loaded_) m_.formTextChanged(this);
    // Text typed into the located line is white like the rest of it.
    if (paintedLocated_ >= 0) {
      paintedLocated_ = -1;
      refreshLocatedLine();
    }
  });
  connect(NewEdit, &QsciScintilla::selectionChanged, this, [this] {
    int line = 0, index = 0;
    NewEdit->getCursorPosition(&line, &index);
    m_.formCaret(this, line, index);
  });
  // Focus and key events arrive at the editor and mouse presses at its viewport, so both need the
  // filter.
  NewEdit->installEventFilter(this);
  NewEdit->viewport()->installEventFilter(this);
  NewEdit->setContextMenuPolicy(Qt::CustomContextMenu);
  buildPopup();
  new EditorMouse(*this, m_);  // tool tips, Ctrl+click and the popup's navigation items
  // updatePopup runs before each show so that visibility, enabled state and checks follow the
  // session and the caret line at that moment.
  connect(NewEdit, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    updatePopup();
    PopupMenu1->exec(NewEdit->mapToGlobal(p));
  });
  applyLook();
}

TSrcFormF::~TSrcFormF() { m_.formDestroyed(this); }

void TSrcFormF::buildPopup() {
  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName("PopupMenu1");
  struct Item {
    const char* name;
    const char* text;
    bool checkable;
  };
  // A null name stands for a separator. The object names are how popupItem and the triggered
  // handler find an item, so a renamed string must be changed in all three places.
  const Item items[] = {
      {"ToggleBreakPoint1", "Toggle Break Point", true},
      {"ToggleTriggerPoint1", "Toggle Trigger Point", true},
      {"ToggleStopPoint1", "Toggle Stop Point", true},
      {"AddBTSFlag1", "Add B.T.S. Flag", false},
      {nullptr, nullptr, false},
      {cmd::kGotoCursor, "Go to Cursor", false},
      {cmd::kSkipToCursor, "Skip to Cursor", false},
      {"FindAddress1", "Find Address", false},
      {nullptr, nullptr, false},
      {cmd::kNewFile, "New file", false},
      {cmd::kOpenFile, "Open file...", false},
      {cmd::kSaveFile, "Save file...", false},
      {cmd::kPrint, "Print", false},
      {nullptr, nullptr, false},
      {cmd::kCut, "&Cut", false},
      {cmd::kCopy, "&Copy", false},
      {cmd::kPaste, "&Paste", false},
      {nullptr, nullptr, false},
      {cmd::kFind, "&Find...", false},
      {cmd::kReplace, "R&eplace...", false},
  };
  for (const Item& it : items) {
    if (!it.name) {
      PopupMenu1->addSeparator();
      continue;
    }
    QAction* a = PopupMenu1->addAction(QString::fromUtf8(it.text));
    a->setObjectName(it.name);
    a->setCheckable(it.checkable);
    const QString name = it.name;
    connect(a, &QAction::triggered, this, [this, name] {
      // The toggles pass the manager an x position inside the gutter. With two 13-pixel mark
      // columns, the trigger/stop column spans w-13 to w and the break column w-26 to w-13, so
      // w-20 hits the break column and w-10 the trigger/stop column. Items with no branch of their
      // own go to popupCommand by name.
      const int w = gutterWidth();
      if (name == "ToggleBreakPoint1")
        m_.gutterClick(this, caretLine(), w - 20);
      else if (name == "ToggleTriggerPoint1" || name == "ToggleStopPoint1")
        m_.gutterClick(this, caretLine(), w - 10);
      else if (name == cmd::kCut)
        NewEdit->cut();
      else if (name == cmd::kCopy)
        NewEdit->copy();
      else if (name == cmd::kPaste)
        NewEdit->paste();
      else if (name == cmd::kSaveFile)
        m_.SaveWindow(this);
      else if (name == cmd::kPrint)
        m_.Print(this);
      else if (name == cmd::kFind)
        m_.FindDialog();
      else if (name == cmd::kReplace)
        m_.ReplaceDialog();
      else if (name == "FindAddress1")
        m_.ShowAddressSource();
      else
        m_.popupCommand(name);
    });
  }
}

QAction* TSrcFormF::popupItem(const QString& name) const {
  // This gives nullptr for an unknown name, and updatePopup uses the result unchecked, so only
  // names that buildPopup created may be passed.
  return PopupMenu1->findChild<QAction*>(name);
}

void TSrcFormF::updatePopup() {
  const bool session = m_.sessionActive();
  // Debugging items show only during a session and the file items only outside one.
  for (const char* n : {cmd::kGotoCursor, cmd::kSkipToCursor, "FindAddress1"}) popupItem(n)->setVisible(session);
  for (const char* n : {cmd::kNewFile, cmd::kOpenFile, cmd::kSaveFile, cmd::kPrint}) popupItem(n)->setVisible(!session);
  const bool selection = NewEdit->hasSelectedText();
  // Cut, copy, paste and replace are enabled only outside a session and only while the manager
  // allows editing commands.
  const bool editing = !session && m_.editingCommands();
  popupItem(cmd::kCut)->setEnabled(selection && editing);
  popupItem(cmd::kCopy)->setEnabled(selection && editing);
  const QClipboard* cb = QApplication::clipboard();
  // Paste needs text on the clipboard; without one, cb is null and paste stays disabled.
  popupItem(cmd::kPaste)->setEnabled(editing && cb && !cb->text().isEmpty());
  popupItem(cmd::kReplace)->setEnabled(editing);
  // The toggles show the caret line's marks.
  const int line = caretLine();
  popupItem("ToggleBreakPoint1")->setChecked(NewEdit->markersAtLine(line) & (1 << kMarkerBreak));
  // Only 0, kTriggerPoint or kStopPoint can come back, with trigger taking precedence.
  const int ts = triggerStopKindAt(line);
  QAction* trigger = popupItem("ToggleTriggerPoint1");
  QAction* stop = popupItem("ToggleStopPoint1");
  trigger->setChecked(ts == kTriggerPoint);
  stop->setChecked(ts == kStopPoint);
  const bool flags = m_.flagPopups();
  popupItem("ToggleBreakPoint1")->setEnabled(flags);
  popupItem("AddBTSFlag1")->setEnabled(flags);
  // Trigger is enabled unless the line already has one. Stop is enabled only when the line has a
  // trigger: ts = 0 enables trigger only, ts = 2 enables stop only, and ts = 3 disables both.
  trigger->setEnabled(flags && ts != kTriggerPoint);
  stop->setEnabled(flags && ts != kStopPoint && ts != 0);
}

void TSrcFormF::applyLook() {
  const EnvironmentSettings& e = m_.env();
  // An empty font name falls back to Monospace and a size of 0 or less to 10 points.
  QFont font(e.fontName.empty() ? QString("Monospace") : QString::fromStdString(e.fontName));
  font.setStyleHint(QFont::TypeWriter);
  font.setPointSize(e.fontSize > 0 ? e.fontSize : 10);
  font.setBold(e.fontStyle & kFontBold);
  font.setItalic(e.fontStyle & kFontItalic);
  font.setUnderline(e.fontStyle & kFontUnderline);
  font.setStrikeOut(e.fontStyle & kFontStrikeOut);
  // "No colour" shows the editor's own window colour; every other value,
  // black included, is the colour itself.
  const QColor paper = e.editorClr == kNoColour ? QApplication::palette().color(QPalette::Base) : FromBgr(e.editorClr);
  const QColor text = FromBgr(e.fontColor);
  lexer_->setColours(FromBgr(e.commColorFore), FromBgr(e.numColorFore), FromBgr(e.keyColorFore), paper, text, font);
  // The chosen style holds for every class of text; keywords are bold besides.
  for (int style = AsmLexer::kDefault; style <= AsmLexer::kString; ++style) {
    QFont f = font;
    if (style == AsmLexer::kKeyword) f.setBold(true);
    lexer_->setFont(f, style);
  }
  NewEdit->setCaretForegroundColor(text);
  // Any tab size other than 4 gives 8.
  NewEdit->setTabWidth(e.tabSize == 4 ? 4 : 8);
  NewEdit->setCaretLineVisible(false);
}

void TSrcFormF::applySettings() {
  applyLook();
  assist_->applySettings();
  UpdateAddressGutter();
}

bool TSrcFormF::isModified() const { return forcedModified_ || NewEdit->isModified(); }

void TSrcFormF::setModified(bool on) {
  // Setting the control's flag without a change is not possible, so the form keeps the flag
  // itself. Clearing resets both flags.
  if (on) {
    // The control has no modified flag without a change: the form keeps it.
    if (!isModified()) setForcedModified(true);
    return;
  }
  setForcedModified(false);
  NewEdit->setModified(false);
}

void TSrcFormF::setForcedModified(bool on) {
  // The manager is told only when the combined state actually flips.
  const bool was = isModified();
  forcedModified_ = on;
  if (isModified() != was) m_.formModified(this, isModified());
}

// While the text is cut, the control holds shortened lines, so the saved bytes come from whole_.
std::string TSrcFormF::textBytes() const { return cut_ ? whole_ : shownBytes(); }

std::string TSrcFormF::shownBytes() const {
  const long n = NewEdit->SendScintilla(SB::SCI_GETLENGTH);
  // The character pointer points into the control's buffer and is only valid until the next
  // change, so it is copied at once.
  const char* p = reinterpret_cast<const char*>(NewEdit->SendScintilla(SB::SCI_GETCHARACTERPOINTER));
  return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}

std::string TSrcFormF::cutNote() const {
  if (!cut_) return {};
  return caption() + " is read-only: a line of " + Thousands(longestLine_) + " bytes is longer than " +
         Thousands(kLongLineLimit) + ", the most the editor edits; long lines are shown cut and the text is kept unchanged";
}

void TSrcFormF::setTextBytes(const std::string& bytes) { putText(bytes, false); }

void TSrcFormF::putText(const std::string& bytes, bool modified) {
  const bool was = isModified();
  const std::size_t longest = LongestLine(bytes);
  std::vector<CutLine> cuts;
  std::string shown;
  // LongestLine returns the text's size when that is within the limit, so short texts are never
  // cut.
  cut_ = longest > kLongLineLimit;
  if (cut_) {
    shown = CutLongLines(bytes, kLongLineLimit, &cuts);
    whole_ = bytes;
    longestLine_ = longest;
  } else {
    // Swapping with an empty string frees the memory of the earlier whole text.
    std::string().swap(whole_);
    longestLine_ = 0;
  }
  // This is set before the comparison with `was`: once the control's flag is cleared below, this
  // flag alone carries the modified state.
  forcedModified_ = modified;
  const std::string& text = cut_ ? shown : bytes;
  // Read-only is lifted so that clearing and appending take effect; it is put back at the end from
  // readOnly_ and cut_.
  NewEdit->setReadOnly(false);
  NewEdit->clearAnnotations();
  NewEdit->markerDeleteAll(kMarkerCurrent);
  NewEdit->markerDeleteAll(kMarkerLocated);
  // The encoding is chosen from the whole bytes, so a cut text shows the same as its uncut form
  // would.
  NewEdit->setUtf8(ValidUtf8(bytes));
  NewEdit->SendScintilla(SB::SCI_CLEARALL);
  NewEdit->SendScintilla(SB::SCI_APPENDTEXT, static_cast<unsigned long>(text.size()), text.data());
  NewEdit->SendScintilla(SB::SCI_SETEOLMODE,
                         std::string_view(LineEndOf(bytes)) == "\r\n" ? SB::SC_EOL_CRLF : SB::SC_EOL_LF);
  // Undo is emptied so the load itself cannot be undone, and the modified flag is cleared with it.
  NewEdit->SendScintilla(SB::SCI_EMPTYUNDOBUFFER);
  NewEdit->setModified(false);
  if (!cuts.empty()) {
    NewEdit->setAnnotationDisplay(QsciScintilla::AnnotationBoxed);
    for (const CutLine& c : cuts)
      NewEdit->annotate(c.line,
                        QString::fromStdString("cut: " + Thousands(c.shown) + " of " + Thousands(c.length) +
                                               " bytes shown; the whole line is kept"),
                        kStyleGutter);
  }
  NewEdit->setReadOnly(readOnly_ || cut_);
  // The text is new, so no painted line can still be valid; the next paint starts from scratch.
  paintedCurrent_ = paintedLocated_ = -1;
  if (isModified() != was) m_.formModified(this, isModified());
  // The status note goes out only when this form is the active one.
  if (cut_ && m_.activeForm() == this) emit m_.note(QString::fromStdString(cutNote()));
}

void TSrcFormF::replaceTextUndoable(const std::string& bytes) {
  // When either the current or the new text is cut, putText takes over: the text counts as
  // modified and there is no undo. Bytes equal to the kept whole text change nothing.
  if (cut_ || LongestLine(bytes) > kLongLineLimit) {
    if (!(cut_ && bytes == whole_)) putText(bytes, true);
    return;
  }
  const bool ro = isReadOnly();
  NewEdit->setReadOnly(false);
  // A single target replacement over the whole document makes one step that undo takes back.
  NewEdit->SendScintilla(SB::SCI_TARGETWHOLEDOCUMENT);
  NewEdit->SendScintilla(SB::SCI_REPLACETARGET, static_cast<unsigned long>(bytes.size()), bytes.data());
  NewEdit->setReadOnly(ro);
}

bool TSrcFormF::load(std::string* error) {
  const auto bytes = ReadFileBytes(path_, error);
  if (!bytes) return false;
  setTextBytes(*bytes);
  applyLook();
  const EnvironmentSettings& e = m_.env();
  // Window sizes of 0 or less fall back to 640 by 480.
  resize(e.windowWidth > 0 ? e.windowWidth : 640, e.windowHeight > 0 ? e.windowHeight : 480);
  stamps_.take(FileTime(path_).value_or(0));
  RebuildLineMap(true);
  // setTextBytes has already cleared the flag; this also drops any forcedModified_ and tells the
  // manager of the change.
  setModified(false);
  // loaded_ is set only after the text is in, so textChanged during loading does not reach
  // formTextChanged.
  loaded_ = true;
  // During a session, a project file opens read-only.
  if (m_.sessionActive() && m_.isProjectFile(path_)) setReadOnly(true);
  return true;
}

bool TSrcFormF::reload(std::string* error) {
  const auto bytes = ReadFileBytes(path_, error);
  if (!bytes) return false;
  // Scroll position and caret line are saved before the text changes and put back after it.
  const int top = firstVisibleLine(), line = caretLine();
  loaded_ = false;
  replaceChangedText(*bytes, false);
  loaded_ = true;
  stamps_.take(FileTime(path_).value_or(0));
  // The caret is clamped in case the file on disk has become shorter.
  setCaretLine(std::min(line, lineCount() - 1));
  setFirstVisibleLine(top);
  RebuildLineMap(true);
  return true;
}

void TSrcFormF::replaceChangedText(const std::string& bytes, bool undoable) {
  if (cut_ || LongestLine(bytes) > kLongLineLimit) {
    // A text shown cut has no lines to compare: it is put in place whole
    // (without undo), the marks keeping their line numbers.
    if (cut_ && bytes == whole_) {
      if (!undoable) setModified(false);
      return;
    }
    // Marks are saved by line and put back afterwards, so each keeps its line number rather than
    // following its text. setMark skips lines past the new end.
    std::vector<std::pair<int, int>> marks;
    for (int kind : {kBreakPoint, kTriggerPoint, kStopPoint})
      for (int l : linesWithMark(kind)) marks.emplace_back(l, kind);
    for (int kind : {kBreakPoint, kTriggerPoint, kStopPoint}) removeMarksOfKind(kind);
    putText(bytes, undoable);
    for (const auto& [l, kind] : marks) setMark(l, kind, true);
    return;
  }
  std::string_view shown;
  if (const char* p = reinterpret_cast<const char*>(NewEdit->SendScintilla(SB::SCI_GETCHARACTERPOINTER)))
    shown = std::string_view(p, static_cast<std::size_t>(NewEdit->SendScintilla(SB::SCI_GETLENGTH)));
  // An empty text suits either encoding, so it never forces a full reset.
  const bool sameEncoding = ValidUtf8(bytes) == NewEdit->isUtf8() || bytes.empty();
  const bool sameLineEnds = std::string_view(LineEndOf(bytes)) == LineEndOf(shown);
  if (!sameEncoding || !sameLineEnds) {
    // The control must be set up anew for the text: the marks keep their line numbers.
    if (undoable) {
      // The undoable case uses one whole-document replacement, which keeps undo but does not
      // re-detect the encoding or line ends.
      replaceTextUndoable(bytes);
      return;
    }
    std::vector<std::pair<int, int>> marks;
    for (int kind : {kBreakPoint, kTriggerPoint, kStopPoint})
      for (int l : linesWithMark(kind)) marks.emplace_back(l, kind);
    for (int kind : {kBreakPoint, kTriggerPoint, kStopPoint}) removeMarksOfKind(kind);
    setTextBytes(bytes);
    for (const auto& [l, kind] : marks) setMark(l, kind, true);
    return;
  }
  const ChangedSpan span = ChangedLines(shown, bytes);
  const bool ro = isReadOnly();
  NewEdit->setReadOnly(false);
  // The span's values are used as byte offsets: shown[start, fromEnd) is replaced by bytes[start,
  // toEnd). When both ends equal start, the texts are the same and nothing is replaced.
  if (span.fromEnd != span.start || span.toEnd != span.start) {
    // The replacement may move or delete the painted lines, so both markers are removed and the
    // painted lines reset for the next repaint.
    NewEdit->markerDeleteAll(kMarkerCurrent);
    NewEdit->markerDeleteAll(kMarkerLocated);
    paintedCurrent_ = paintedLocated_ = -1;
    // Grouped so that one undo takes back the whole replacement.
    if (undoable) NewEdit->SendScintilla(SB::SCI_BEGINUNDOACTION);
    NewEdit->SendScintilla(SB::SCI_SETTARGETRANGE, static_cast<unsigned long>(span.start),
                           static_cast<long>(span.fromEnd));
    NewEdit->SendScintilla(SB::SCI_REPLACETARGET, static_cast<unsigned long>(span.toEnd - span.start),
                           bytes.data() + span.start);
    if (undoable) NewEdit->SendScintilla(SB::SCI_ENDUNDOACTION);
  }
  if (!undoable) {
    NewEdit->SendScintilla(SB::SCI_EMPTYUNDOBUFFER);
    NewEdit->setModified(false);
  }
  NewEdit->setReadOnly(ro);
}

void TSrcFormF::rename(const std::string& newPath) {
  path_ = newPath;
  setWindowTitle(QString::fromStdString(caption()));
}

int TSrcFormF::lineCount() const { return NewEdit->lines(); }
int TSrcFormF::caretLine() const {
  int line = 0, index = 0;
  NewEdit->getCursorPosition(&line, &index);
  return line;
}
void TSrcFormF::setCaretLine(int line) {
  // The caret is clamped to the existing lines, and the index is always column 0.
  NewEdit->setCursorPosition(std::clamp(line, 0, std::max(0, lineCount() - 1)), 0);
}
int TSrcFormF::firstVisibleLine() const {
  return static_cast<int>(NewEdit->SendScintilla(SB::SCI_GETFIRSTVISIBLELINE));
}
int TSrcFormF::visibleLines() const {
  // At least 1, so view checks and the centring in MarkCurrentLine always have a window to work
  // with.
  return std::max(1, static_cast<int>(NewEdit->SendScintilla(SB::SCI_LINESONSCREEN)));
}
void TSrcFormF::setFirstVisibleLine(int line) { NewEdit->setFirstVisibleLine(std::max(0, line)); }

// ---- marks

namespace {
int MarkerOfKind(int kind) {
  // Any kind other than kTriggerPoint or kStopPoint maps to the break marker.
  return kind == kTriggerPoint ? kMarkerTrigger : kind == kStopPoint ? kMarkerStop : kMarkerBreak;
}
}  // namespace

void TSrcFormF::setMark(int line, int kind, bool on) {
  if (line < 0 || line >= lineCount()) return;
  const int marker = MarkerOfKind(kind);
  // Checking the mask first keeps a marker from being added twice on one line, so a single delete
  // always removes it.
  const bool has = NewEdit->markersAtLine(line) & (1u << marker);
  if (on && !has) NewEdit->markerAdd(line, marker);
  if (!on && has) NewEdit->markerDelete(line, marker);
}

void TSrcFormF::setCoverage(const std::map<int, int>& markerByLine) {
  // The map replaces all coverage bars; lines outside the text are skipped.
  for (int marker : {kMarkerExecuted, kMarkerNeverExecuted, kMarkerOneWay}) NewEdit->markerDeleteAll(marker);
  for (const auto& [line, marker] : markerByLine)
    if (line >= 0 && line < lineCount()) NewEdit->markerAdd(line, marker);
  // The column appears only while there are marks. An empty map hides it but still counts as
  // changing the layout, since gutterWidth includes this column.
  NewEdit->setMarginWidth(kCoverageMargin, markerByLine.empty() ? 0 : kCoverageColumn);
}

void TSrcFormF::removeMarksOfKind(int kind) { NewEdit->markerDeleteAll(MarkerOfKind(kind)); }

std::vector<int> TSrcFormF::linesWithMark(int kind) const {
  std::vector<int> lines;
  const unsigned mask = 1u << MarkerOfKind(kind);
  // markerFindNext returns -1 when no line from l on carries the marker, which ends the loop.
  for (int l = NewEdit->markerFindNext(0, mask); l >= 0; l = NewEdit->markerFindNext(l + 1, mask))
    lines.push_back(l);
  return lines;
}

int TSrcFormF::triggerStopKindAt(int line) const {
  const unsigned m = NewEdit->markersAtLine(line);
  if (m & (1u << kMarkerTrigger)) return kTriggerPoint;
  if (m & (1u << kMarkerStop)) return kStopPoint;
  return 0;
}

// ---- current and located line

void TSrcFormF::paintLineText(int indicator, int line) {
  // Cleared over the whole text: edits may have moved the last painted range.
  NewEdit->SendScintilla(SB::SCI_SETINDICATORCURRENT, static_cast<unsigned long>(indicator));
  // The indicator is cleared over the whole text: edits may have moved the range painted last.
  NewEdit->SendScintilla(SB::SCI_INDICATORCLEARRANGE, 0UL, NewEdit->SendScintilla(SB::SCI_GETLENGTH));
  if (line < 0 || line >= lineCount()) return;
  const long start = NewEdit->SendScintilla(SB::SCI_POSITIONFROMLINE, static_cast<unsigned long>(line));
  const long end = NewEdit->SendScintilla(SB::SCI_GETLINEENDPOSITION, static_cast<unsigned long>(line));
  // Empty lines get no white text because there is nothing to paint.
  if (end > start)
    NewEdit->SendScintilla(SB::SCI_INDICATORFILLRANGE, static_cast<unsigned long>(start), end - start);
}

void TSrcFormF::paintCurrentLine() {
  // While the target runs the line is not where the program is: no mark.
  const int target = markShown_ && m_.sessionActive() && !m_.targetRunning() ? m_.currentLineIndex() : -1;
  // Returns early when nothing changed, so frequent refreshes cost only this comparison.
  if (target == paintedCurrent_) return;
  auto paint = [&](int line, bool on) {
    if (line < 0 || line >= lineCount()) return;
    // Never twice on a line: one delete must take the mark away again.
    const bool has = NewEdit->markersAtLine(line) & (1u << kMarkerCurrent);
    if (on && !has) NewEdit->markerAdd(line, kMarkerCurrent);
    if (!on && has) NewEdit->markerDelete(line, kMarkerCurrent);
    // The gutter cell of the current line: white on red.
    QString label = QString::fromStdString(gutterLabel(line));
    // An empty label is replaced by a space so the line still carries margin text to which the
    // current-line style can apply.
    if (label.isEmpty()) label = QStringLiteral(" ");
    NewEdit->setMarginText(line, label, on ? kStyleGutterCurrent : kStyleGutter);
    // Without an address column (0 digits) the cell text is removed again when the mark leaves the
    // line.
    if (!on && gutterDigits_ == 0) NewEdit->clearMarginText(line);
  };
  paint(paintedCurrent_, false);
  paint(target, true);
  paintLineText(kIndicCurrentText, target);
  paintedCurrent_ = target;
}

void TSrcFormF::scrolled() {
  // A scroll shows the mark only where the program is: the session's current
  // file, with its current line in view.
  const int top = firstVisibleLine();
  // Only a change of the top line counts; other scroll-bar moves are ignored.
  if (top == lastTopLine_) return;
  lastTopLine_ = top;
  // While MarkCurrentLine scrolls, markUpdate_ is set, so its own scroll does not decide whether
  // the mark is shown.
  if (markUpdate_ || !m_.sessionActive() || !m_.debugger()) return;
  const int line = m_.currentLineIndex();
  const bool inView = line >= top && line < top + visibleLines();
  showMark(inView && SamePath(path_, m_.debugger()->currentFile()));
}

void TSrcFormF::showMark(bool on) {
  markShown_ = on;
  paintCurrentLine();
}

void TSrcFormF::MarkCurrentLine(int line1, bool asCurrent) {
  markUpdate_ = true;
  if (asCurrent && m_.sessionActive()) {
    m_.setCurrentLineIndex(line1 - 1);
    markShown_ = true;
  }
  const int top = firstVisibleLine(), visible = visibleLines();
  // line1 is 1-based. A line out of view is brought to the middle: for line1 = 200, top 0 and 40
  // visible lines, the top becomes 199 - 20 = 179.
  if (line1 - 1 < top || line1 - 1 >= top + visible) setFirstVisibleLine(line1 - 1 - visible / 2);
  setCaretLine(line1 - 1);
  paintCurrentLine();
  markUpdate_ = false;
}

void TSrcFormF::UnmarkCurrentLine() {
  markShown_ = false;
  paintCurrentLine();
}

void TSrcFormF::refreshLocatedLine() {
  // While the manager's located flag is set, the located line is the caret line; otherwise nothing
  // is painted.
  const int target = m_.located() ? caretLine() : -1;
  if (target == paintedLocated_) return;
  NewEdit->markerDeleteAll(kMarkerLocated);  // wherever edits have moved it
  if (target >= 0) {
    if (!(NewEdit->markersAtLine(target) & (1u << kMarkerLocated))) NewEdit->markerAdd(target, kMarkerLocated);
  }
  paintLineText(kIndicLocatedText, target);
  paintedLocated_ = target;
}

// ---- line map and address gutter

void TSrcFormF::RebuildLineMap(bool force) {
  EditorDebugging* d = m_.debugger();
  // Outside a session, without a debugger, or for a file outside the project there is no map, and
  // mapLineCount_ = -1 forces a rebuild later.
  if (!m_.sessionActive() || !d || !m_.isProjectFile(path_)) {
    lineMap_.clear();
    mapLineCount_ = -1;
  } else if (force || lineCount() != mapLineCount_) {
    lineMap_ = BuildLineMap(d->info(), path_, lineCount());
    mapLineCount_ = lineCount();
  }
  UpdateAddressGutter();
}

std::string TSrcFormF::gutterLabel(int line) const {
  if (gutterDigits_ == 0 || !m_.debugger()) return {};
  // Lines past the map's end get entry -1.
  const int entry = line >= 0 && line < static_cast<int>(lineMap_.size()) ? lineMap_[static_cast<std::size_t>(line)] : -1;
  return GutterLabel(GutterTextOf(m_.debugger()->info(), entry, m_.wideAddress()), gutterDigits_, m_.wideAddress());
}

void TSrcFormF::UpdateAddressGutter() {
  // The address column's styles: the gutter's colours, and white on red.
  const QColor gutterBack = NewEdit->palette().color(QPalette::Window);
  auto defineStyle = [&](int style, const QColor& fore, const QColor& back) {
    NewEdit->SendScintilla(SB::SCI_STYLESETFONT, style, "Monospace");
    NewEdit->SendScintilla(SB::SCI_STYLESETSIZE, style, 9);
    NewEdit->SendScintilla(SB::SCI_STYLESETFORE, style, fore);
    NewEdit->SendScintilla(SB::SCI_STYLESETBACK, style, back);
  };
  defineStyle(kStyleGutter, Qt::black, gutterBack);
  defineStyle(kStyleGutterCurrent, Qt::white, QColor(255, 0, 0));

  // -1 clears every line's margin text. paintedCurrent_ is reset because the red cell has gone
  // with it.
  NewEdit->clearMarginText(-1);
  paintedCurrent_ = -1;
  EditorDebugging* d = m_.debugger();
  // Without a session, the "ViewAddr" setting or a debugger, the column goes back to its plain
  // width and shows no addresses.
  if (!m_.sessionActive() || !m_.env().viewAddr || !d) {
    gutterDigits_ = 0;
    NewEdit->setMarginWidth(kAddressMargin, kPlainGutterWidth - kMarkColumnsWidth);
    paintCurrentLine();
    return;
  }
  const bool wide = m_.wideAddress();
  const int n = lineCount();
  std::vector<GutterText> texts;
  texts.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    texts.push_back(GutterTextOf(d->info(), i < static_cast<int>(lineMap_.size()) ? lineMap_[static_cast<std::size_t>(i)] : -1, wide));
  // The digit count is taken over all labels together, so every line is padded to the same width.
  gutterDigits_ = GutterDigits(texts, wide);
  for (int i = 0; i < n; ++i)
    NewEdit->setMarginText(i, QString::fromStdString(GutterLabel(texts[static_cast<std::size_t>(i)], gutterDigits_, wide)),
                           kStyleGutter);
  const std::string digits(static_cast<std::size_t>(gutterDigits_), '0');
  // The width is measured as that many zeros in the gutter style, plus 6 pixels: 4 digits give the
  // width of "0000" plus 6.
  const int width = static_cast<int>(NewEdit->SendScintilla(SB::SCI_TEXTWIDTH, kStyleGutter, digits.c_str()));
  NewEdit->setMarginWidth(kAddressMargin, width + 6);
  paintCurrentLine();
}

int TSrcFormF::gutterWidth() const {
  int w = 0;
  // Includes the coverage column, so the w-20 and w-10 positions still land in the mark columns
  // when coverage is shown.
  for (int m : {kCoverageMargin, kAddressMargin, kBreakMargin, kTriggerStopMargin}) w += NewEdit->marginWidth(m);
  return w;
}

void TSrcFormF::setReadOnly(bool on) {
  // The request is kept apart from cut_, so that a text that stops being cut returns to the
  // read-only state last asked for.
  readOnly_ = on;
  NewEdit->setReadOnly(on || cut_);
}
// This reports the control's state, which is also true while the text is cut.
bool TSrcFormF::isReadOnly() const { return NewEdit->isReadOnly(); }

// ---- events

void TSrcFormF::gutterClicked(int margin, int line) {
  // The caret moves first, so that the manager and the popup act on the clicked line.
  NewEdit->setCursorPosition(line, 0);
  const int w = gutterWidth();
  if (margin == kBreakMargin)
    m_.gutterClick(this, line, w - 20);
  else if (margin == kTriggerStopMargin)
    m_.gutterClick(this, line, w - 10);
}

void TSrcFormF::caretMoved(int line, int index) {
  m_.formCaret(this, line, index);
  // The popup and the located line are refreshed only when the line changes, not on every column
  // move.
  if (line != lastCaretLine_) {
    lastCaretLine_ = line;
    updatePopup();
    refreshLocatedLine();
  }
}

void TSrcFormF::closeEvent(QCloseEvent* e) {
  // The manager may refuse to close the window; ignoring the event keeps it open.
  if (!m_.mayClose(this)) {
    e->ignore();
    return;
  }
  e->accept();
}

void TSrcFormF::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  m_.formActivated(this);
}

bool TSrcFormF::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::FocusIn && watched == NewEdit) m_.formActivated(this);
  // A mouse press in the text clears the manager's located flag.
  if (e->type() == QEvent::MouseButtonPress && watched == NewEdit->viewport()) m_.setLocated(false);
  if (e->type() == QEvent::KeyPress && watched == NewEdit) {
    // Returning true consumes the key, so the editor never receives it.
    if (leavesKeyToDebugger(static_cast<QKeyEvent*>(e)->key())) return true;
  }
  return QWidget::eventFilter(watched, e);
}

bool TSrcFormF::leavesKeyToDebugger(int key) const {
  // On the current line the run keys (F6 and F8 in the Tarvik scheme)
  // belong to the debugger, not the editor.
  const auto& keys = m_.currentLineKeys();
  // The key is held back only if it is one of the manager's current-line keys while the mark shows
  // in a session and the caret is on the current line.
  return std::find(keys.begin(), keys.end(), key) != keys.end() && markShown_ && m_.sessionActive() &&
         caretLine() == m_.currentLineIndex();
}

}  // namespace tarvik::editor
