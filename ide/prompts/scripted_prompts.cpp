/*
 * Each prompt is built into a Call and passed to `take`, which records it with the current owner
 * and pops the queue's front Answer when its kind matches. A mismatch or an empty queue adds a
 * failure, tells `onFailure` and leaves the prompt to return a neutral answer: Ok for an Ok box,
 * Cancel or empty otherwise, false for a start or document. The expect helpers fill the queue in
 * the order the prompts must come and return *this so they chain.
 */
#include "ide/prompts/scripted_prompts.h"

namespace tarvik {

const char* PromptKindName(ScriptedPrompts::Kind kind) {
  using K = ScriptedPrompts::Kind;
  switch (kind) {
    case K::Message: return "message";
    case K::Input: return "input";
    case K::OpenFile: return "open file";
    case K::SaveFile: return "save file";
    case K::Color: return "colour";
    case K::Font: return "font";
    case K::Beep: return "beep";
    case K::Start: return "program start";
    case K::Document: return "document";
    case K::Help: return "help";
  }
  // Reached only for a value outside the enum's listed members.
  return "?";
}

// Each QUEUE line defines an expect helper that queues an Answer of kind K with its argument moved
// into `field`; the other fields keep their defaults, so expectStart(false) leaves `answer` Ok and
// sets `ok` false.
#define QUEUE(fn, K, field, T)                        \
  ScriptedPrompts& ScriptedPrompts::fn(T v) {         \
    Answer a;                                         \
    a.kind = Kind::K;                                 \
    a.field = std::move(v);                           \
    queue_.push_back(std::move(a));                   \
    return *this;                                     \
  }
QUEUE(expectMessage, Message, answer, PromptAnswer)
QUEUE(expectInput, Input, text, std::optional<std::string>)
QUEUE(expectOpenFile, OpenFile, text, std::optional<std::string>)
QUEUE(expectSaveFile, SaveFile, text, std::optional<std::string>)
QUEUE(expectColor, Color, color, std::optional<std::uint32_t>)
QUEUE(expectFont, Font, font, std::optional<FontChoice>)
QUEUE(expectStart, Start, ok, bool)
QUEUE(expectDocument, Document, ok, bool)
#undef QUEUE

ScriptedPrompts& ScriptedPrompts::expectOwnButton(int index) {
  // A Message answer carrying a button index. `answer` stays Ok, which `choose` returns beside the
  // index, and which `message` returns after reporting that its box has no own buttons.
  Answer a;
  a.kind = Kind::Message;
  a.button = index;
  queue_.push_back(std::move(a));
  return *this;
}

ScriptedPrompts& ScriptedPrompts::expectBeep() {
  Answer a;
  a.kind = Kind::Beep;
  queue_.push_back(std::move(a));
  return *this;
}
ScriptedPrompts& ScriptedPrompts::expectHelp() {
  Answer a;
  a.kind = Kind::Help;
  queue_.push_back(std::move(a));
  return *this;
}

namespace {
ScriptedPrompts::Call makeCall(ScriptedPrompts::Kind kind, std::string caption, std::string text,
                               PromptIcon icon = PromptIcon::None,
                               PromptButtons buttons = PromptButtons::Ok) {
  ScriptedPrompts::Call c;
  c.kind = kind;
  c.caption = std::move(caption);
  c.text = std::move(text);
  c.icon = icon;
  c.buttons = buttons;
  return c;
}
}  // namespace

std::optional<ScriptedPrompts::Answer> ScriptedPrompts::take(Kind kind, const Call& call) {
  calls.push_back(call);
  // The owner is read when the prompt is raised, so a test can check which OwnerScope was active
  // at that moment.
  calls.back().owner = owner();
  std::string what = std::string("unexpected ") + PromptKindName(kind) + " \"" + call.caption +
                     "\": \"" + call.text + "\"";
  // Only the front of the queue is compared, and on a mismatch it is left in place, so the queued
  // answer waits for the next prompt of its kind.
  if (queue_.empty() || queue_.front().kind != kind) {
    // With answers still queued the failure also names the kind expected, e.g. `unexpected input
    // "Name": "Label" (expected message)`.
    if (!queue_.empty()) what += std::string(" (expected ") + PromptKindName(queue_.front().kind) + ")";
    failures.push_back(what);
    if (onFailure) onFailure(what);
    return std::nullopt;
  }
  Answer a = std::move(queue_.front());
  queue_.pop_front();
  return a;
}

PromptAnswer ScriptedPrompts::message(const std::string& caption, const std::string& text,
                                      PromptIcon icon, PromptButtons buttons) {
  auto a = take(Kind::Message, makeCall(Kind::Message, caption, text, icon, buttons));
  // An unscripted box is answered as RecordingPrompts would: Ok for an Ok box, Cancel for any
  // question.
  if (!a) return buttons == PromptButtons::Ok ? PromptAnswer::Ok : PromptAnswer::Cancel;
  // The misplaced own-button answer is reported, yet its standard answer is still returned.
  if (a->button >= 0) {
    const std::string what = "own button " + std::to_string(a->button) + " expected for \"" + caption +
                             "\", which has none";
    failures.push_back(what);
    if (onFailure) onFailure(what);
  }
  return a->answer;
}

PromptChoice ScriptedPrompts::choose(const std::string& caption, const std::string& text, PromptIcon icon,
                                     PromptButtons buttons, const std::vector<std::string>& own) {
  Call c = makeCall(Kind::Message, caption, text, icon, buttons);
  c.own = own;
  auto a = take(Kind::Message, c);
  if (!a) return {buttons == PromptButtons::Ok ? PromptAnswer::Ok : PromptAnswer::Cancel, -1};
  // An index past the box's own buttons is reported and answered Cancel, e.g. index 2 with own
  // {"A", "B"}. An expectMessage answer has -1 and passes as no own button clicked.
  if (a->button >= static_cast<int>(own.size())) {
    const std::string what = "own button " + std::to_string(a->button) + " expected for \"" + caption +
                             "\", which has " + std::to_string(own.size());
    failures.push_back(what);
    if (onFailure) onFailure(what);
    return {PromptAnswer::Cancel, -1};
  }
  return {a->answer, a->button};
}

std::optional<std::string> ScriptedPrompts::input(const std::string& caption,
                                                  const std::string& label, const std::string&) {
  auto a = take(Kind::Input, makeCall(Kind::Input, caption, label));
  return a ? a->text : std::nullopt;
}

std::optional<std::string> ScriptedPrompts::openFile(const std::string& title,
                                                     const std::string& filter, const std::string&,
                                                     const std::string&) {
  auto a = take(Kind::OpenFile, makeCall(Kind::OpenFile, title, filter));
  return a ? a->text : std::nullopt;
}

std::optional<std::string> ScriptedPrompts::saveFile(const std::string& title,
                                                     const std::string& filter, const std::string&,
                                                     const std::string&) {
  auto a = take(Kind::SaveFile, makeCall(Kind::SaveFile, title, filter));
  return a ? a->text : std::nullopt;
}

std::optional<std::uint32_t> ScriptedPrompts::color(const std::string& caption, std::uint32_t initial) {
  // The colour the dialog starts from, as the text.
  auto a = take(Kind::Color, makeCall(Kind::Color, caption, std::to_string(initial)));
  return a ? a->color : std::nullopt;
}

std::optional<FontChoice> ScriptedPrompts::font(const std::string& caption, const FontChoice&,
                                                bool) {
  // Only the caption is recorded; the initial font and the fixed-pitch flag are not.
  auto a = take(Kind::Font, makeCall(Kind::Font, caption, ""));
  return a ? a->font : std::nullopt;
}

// A Beep answer carries nothing; taking it only checks the order and records the call.
void ScriptedPrompts::beep() { take(Kind::Beep, makeCall(Kind::Beep, "", "")); }

bool ScriptedPrompts::startProgram(const std::string& program,
                                   const std::vector<std::string>& args, std::string* error) {
  // Only the first argument is recorded, and an empty argument list gives empty text.
  auto a = take(Kind::Start, makeCall(Kind::Start, program, args.empty() ? "" : args.front()));
  // A missing or mismatched answer counts as a failed start and sets *error just as a scripted
  // false does.
  bool ok = a && a->ok;
  if (!ok && error) *error = "not started";
  return ok;
}

bool ScriptedPrompts::openDocument(const std::string& path, std::string* error) {
  auto a = take(Kind::Document, makeCall(Kind::Document, path, ""));
  // As with starts, an unexpected open is reported as not opened.
  bool ok = a && a->ok;
  if (!ok && error) *error = "not opened";
  return ok;
}

void ScriptedPrompts::help(int context) {
  // The context is kept both as text and as a number, so a test can match either.
  Call c = makeCall(Kind::Help, "", std::to_string(context));
  c.context = context;
  take(Kind::Help, c);
}

}  // namespace tarvik
