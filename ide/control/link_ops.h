// Port operations of the Environment dialog that talk to the emulator: the
// baud-rate change with its search, the emulator test and its identification
// text. Plain functions over the link, so tests drive them against "SIM".
#pragma once

#include <functional>
#include <string>

namespace tarvik {

class EmulatorLink;
class Prompts;

// The rate code the emulator is told: 250 19200, 253 38400, 254 57600, 255 115200.
int BaudRateCode(int rate);

// Tells the emulator the new rate, first at the host's rate and then at each
// of the four rates in turn. True when acknowledged; the host port is left at
// the rate that was acknowledged. A port that cannot be opened shows
// "Commport open error..." (caption "error") and ends the search.
bool ChangeEmulatorBaud(EmulatorLink& link, int newRate, Prompts& prompts);

// " " + the identification shown by "Test...": the first 23 characters of the
// text with its characters 25 to 27 put before its character 18 (Dorn: 24 with
// 26 to 28 before 19); positions count from 1.
std::string TestIdentification(const std::string& text, bool dorn);

enum class TestOutcome { Identified, NoAnswer, OtherModel, PortError };
struct TestResult {
  TestOutcome outcome = TestOutcome::NoAnswer;
  std::string panelText;  // what the status panel shows
  int baudFound = 0;      // set when the search changed the serial rate
};

// The "Test..." button: query, and when there is no answer look for the
// emulator with `detect` (0 found, 1 no answer, 2 another model), or, when none
// is given, by asking for its identity at each of the four rates.
// portText is the port list's text for the error message; the open's notices
// go to prompts.
TestResult TestEmulator(EmulatorLink& link, Prompts& prompts, const std::string& portText,
                        const std::function<int()>& detect = {});

}  // namespace tarvik
