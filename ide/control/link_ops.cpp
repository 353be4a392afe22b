/*
 * Runs the Environment dialog's emulator port work over an EmulatorLink: setting a new baud rate,
 * testing the emulator and building its identification text. When no answer comes at the current
 * rate, the port is closed and reopened at each of the four rates in `kRates`, in order. Open
 * failures are shown through ShowNotices and stop the search. The command flag is set again after
 * each reopen, because closing the link ends the command.
 */
#include "ide/control/link_ops.h"

#include <algorithm>

#include "ide/link/emulator_link.h"
#include "ide/prompts/notices.h"
#include "ide/session/startup.h"

namespace tarvik {

namespace {
// The four serial rates the search tries, lowest first.
constexpr int kRates[4] = {19200, 38400, 57600, 115200};

std::string commError(const std::string& portText) {
  return "ZOZ Communication error. \r\nCheck your commport(" + portText + ")...";
}

// The text of an identity reply from its "~" on, without the "~00" head.
std::string replyText(const Bytes& raw) {
  auto it = std::find(raw.begin(), raw.end(), '~');
  if (it == raw.end()) return {};
  std::string s(it, raw.end());
  return s.size() > 3 ? s.substr(3) : std::string();
}
// Found with the configured model, no answer, or another model (DetectResult).
int searchRates(EmulatorLink& link, Prompts& prompts) {
  // The original rate is restored if no rate gets an answer, so a failed search leaves the port as
  // it found it.
  const int before = link.portSettings.baudRate;
  EmulatorIdReply id;
  bool found = false;
  if (!link.isUsb()) {
    for (int rate : kRates) {
      link.CloseLink();
      link.portSettings.baudRate = rate;
      // A port that cannot be opened ends the loop with `found` still false, which restores the
      // rate below.
      if (!ShowNotices(prompts, link.applicationTitle(), link.OpenLink())) break;
      link.setCommandActive(true);
      link.waiter().processEvents();
      if (auto answer = link.QueryEmulatorId()) {
        id = *answer;
        found = true;
        break;
      }
    }
  } else {
    // USB has no rate to search: one query decides.
    auto answer = link.QueryEmulatorId();
    if (answer) id = *answer;
    found = answer.ok();
  }
  if (!found) {
    link.CloseLink();
    link.portSettings.baudRate = before;
    ShowNotices(prompts, link.applicationTitle(), link.OpenLink());
    return kDetectNoAnswer;
  }
  const int model = link.model();
  const auto& names = link.options.identity.modelNames;
  // A model index outside the name table also counts as another model.
  if (model < 0 || model >= static_cast<int>(names.size()) || id.modelName != names[static_cast<size_t>(model)])
    return kDetectOtherModel;
  return kDetectOk;
}
}  // namespace

// Any rate other than the three listed, 19200 included, gets 250.
int BaudRateCode(int rate) {
  switch (rate) {
    case 38400: return 253;
    case 57600: return 254;
    case 115200: return 255;
    default: return 250;
  }
}

bool ChangeEmulatorBaud(EmulatorLink& link, int newRate, Prompts& prompts) {
  // The current rate is tried only when the port is already open; otherwise the search starts at
  // once.
  if (link.portOpen() && link.SetEmulatorBaud(newRate)) return true;
  for (int rate : kRates) {
    link.CloseLink();
    link.setCommandActive(true);  // CloseLink ends the command; this search is still one
    link.Pause(10);
    link.portSettings.baudRate = rate;
    if (!ShowNotices(prompts, link.applicationTitle(), link.OpenLink())) {
      prompts.message("error", "Commport open error...", PromptIcon::Error);
      return false;
    }
    link.setCommandActive(true);
    link.waiter().processEvents();
    if (link.SetEmulatorBaud(newRate)) return true;
  }
  return false;
}

std::string TestIdentification(const std::string& text, bool dorn) {
  // Example, not Dorn, text "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123": head "ABCDEFGHIJKLMNOPQRSTUVW",
  // inserted "YZ0" at index 17, result " ABCDEFGHIJKLMNOPQYZ0RSTUVW". A text of 24 characters or
  // fewer inserts nothing.
  const size_t keep = dorn ? 24 : 23, from = dorn ? 25 : 24, before = dorn ? 18 : 17;
  std::string head = text.substr(0, std::min(keep, text.size()));
  std::string ins = from < text.size() ? text.substr(from, 3) : std::string();
  if (before <= head.size()) head.insert(before, ins);
  return " " + head;
}

TestResult TestEmulator(EmulatorLink& link, Prompts& prompts, const std::string& portText,
                        const std::function<int()>& detect) {
  TestResult r;
  if (!link.portOpen() && !ShowNotices(prompts, link.applicationTitle(), link.OpenLink())) {
    r.outcome = TestOutcome::PortError;
    r.panelText = commError(portText);
    return r;
  }
  // The scope object lives until the function returns, so it covers the queries and the rate
  // search.
  CommandScope scope(link);
  const bool dorn = Capabilities(link.model()).longModelName;
  auto v = link.QueryEmulatorVersion();
  if (v) {
    r.outcome = TestOutcome::Identified;
    r.panelText = TestIdentification(replyText(v->raw), dorn);
    return r;
  }
  // No answer: look for the emulator at each rate (serial ports only).
  const int before = link.portSettings.baudRate;
  // A given `detect` replaces the built-in search and must return the same kDetect codes.
  int found = detect ? detect() : searchRates(link, prompts);
  // The search may have closed and reopened the link, which ends the command; it is marked active
  // again before the second query.
  link.setCommandActive(true);
  if (found == kDetectNoAnswer) {
    r.outcome = TestOutcome::NoAnswer;
    r.panelText = commError(portText);
    return r;
  }
  if (found == kDetectOtherModel) {
    r.outcome = TestOutcome::OtherModel;
    r.panelText = "Emulator is different from setting...";
    return r;
  }
  // `baudFound` stays 0 unless the search left the port at a different rate.
  if (link.portSettings.baudRate != before) r.baudFound = link.portSettings.baudRate;
  v = link.QueryEmulatorVersion();
  r.outcome = v ? TestOutcome::Identified : TestOutcome::NoAnswer;
  r.panelText = v ? TestIdentification(replyText(v->raw), dorn) : commError(portText);
  return r;
}

}  // namespace tarvik
