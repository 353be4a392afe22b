// What each emulator model can do, pinned per model: the decisions the debugger
// takes from the capabilities (banks, clock commands, system files, pauses ...).
#include <gtest/gtest.h>

#include <utility>

#include "ide/link/identity.h"
#include "ide/link/model_caps.h"
#include "ide/link/transport.h"

namespace tarvik {
namespace {

// One row of expected capabilities per model. Several fields check more than one flag: wide covers
// wideAddresses and wideSystemFiles, usb covers longModelName, dataBreakpoints covers
// triggerPoints, reset covers firmwareUpdate and emulatorReset, and slow covers slowReplies,
// asksBeforeDownload and, inverted, genericModelName.
struct Expected {
  int model;
  bool banked, wide, clock, direct, range, maxAddress, vcc, systemFiles, builtIn, usb, full,
      dataBreakpoints, rtwModes, reset, prom, supplies, fixedBaud, slow;
  int memoryFillMs;  // the serial pause between a bank fill and its answer
  // Checked against both TextLength and the size of makeIdentityText, so the two must agree for
  // every model.
  std::size_t identityLength;
};

TEST(ModelCapabilities, EachModelDecidesAsItsFirmwareRequires) {
  // model    bank  wide  clock direct range maxAd vcc   sysF  built usb   full  dataB rtw   reset prom  suppl 19200 slow  fill  id
  const Expected table[] = {
      {kModelArdo, false, false, false, false, false, true, false, false, false, false, false, false, false, false, true, false, true, true, 0, 32},
      {kModelBelo, false, false, true, false, false, true, false, true, false, false, true, true, false, false, true, false, false, false, 70, 32},
      {kModelCirro, true, true, true, false, false, true, false, true, false, false, true, true, false, false, true, false, false, false, 70, 32},
      {kModelDorn, false, false, true, true, true, false, true, true, true, true, true, true, true, true, false, true, false, false, 70, 33},
  };
  for (const Expected& e : table) {
    // kModelTitles is indexed by the model constant, so each failure is labelled with that model's
    // title.
    SCOPED_TRACE(kModelTitles[static_cast<std::size_t>(e.model)]);
    const ModelCapabilities& c = Capabilities(e.model);
    EXPECT_EQ(c.bankedProgram, e.banked);
    EXPECT_EQ(c.wideAddresses, e.wide);
    EXPECT_EQ(c.wideSystemFiles, e.wide);
    EXPECT_EQ(c.clockCommand, e.clock);
    EXPECT_EQ(c.directClock, e.direct);
    EXPECT_EQ(c.clockRange, e.range);
    EXPECT_EQ(c.maxAddressCommand, e.maxAddress);
    EXPECT_EQ(c.targetVcc, e.vcc);
    EXPECT_EQ(c.systemFiles, e.systemFiles);
    EXPECT_EQ(c.builtInSystemFiles, e.builtIn);
    EXPECT_EQ(c.usb, e.usb);
    EXPECT_EQ(c.longModelName, e.usb);
    EXPECT_EQ(c.fullDebugCommands, e.full);
    EXPECT_EQ(c.triggerPoints, e.dataBreakpoints);
    EXPECT_EQ(c.dataBreakpoints, e.dataBreakpoints);
    EXPECT_EQ(c.realTimeWatchModes, e.rtwModes);
    EXPECT_EQ(c.firmwareUpdate, e.reset);
    EXPECT_EQ(c.emulatorReset, e.reset);
    EXPECT_EQ(c.promProgramming, e.prom);
    EXPECT_EQ(c.programmableSupplies, e.supplies);
    EXPECT_EQ(c.fixedBaudRate, e.fixedBaud);
    EXPECT_EQ(c.slowReplies, e.slow);
    EXPECT_EQ(c.asksBeforeDownload, e.slow);
    // A model has the generic name exactly when it is not slow, so only the Ardo row expects false
    // here.
    EXPECT_EQ(c.genericModelName, !e.slow);
    EXPECT_EQ(identity::TextLength(e.model), e.identityLength);
    EXPECT_EQ(identity::makeIdentityText(e.model).size(), e.identityLength);

    // Real ports take the pauses, with the model's bank-fill pause; a simulated emulator none.
    for (TransportKind kind : {TransportKind::Serial, TransportKind::Usb}) {
      // SettlePausesFor zeroes the fill pause only for models without memoryFillPause, so Belo's
      // 70 ms is the default value and Ardo's 0 marks a model without that pause.
      const SettlePauses p = SettlePausesFor(kind, e.model);
      EXPECT_EQ(p.memoryFillMs, e.memoryFillMs);
      SettlePauses withoutFill = p;
      // With the fill pause put back to its default, the whole struct must equal a default
      // SettlePauses, so no other pause depends on the model.
      withoutFill.memoryFillMs = SettlePauses{}.memoryFillMs;
      EXPECT_EQ(withoutFill, SettlePauses{});
    }
    // The simulated kind ignores the model and always gets the all-zero pauses.
    EXPECT_EQ(SettlePausesFor(TransportKind::Simulated, e.model), SettlePauses::None());
  }
}

TEST(ModelCapabilities, UnknownModelNumberCountsAsTheDefaultModel) {
  // Covers a negative number, the first number past the four models, and a far one.
  for (int model : {-1, 4, 99}) {
    SCOPED_TRACE(model);
    EXPECT_FALSE(IsKnownModel(model));
    // Comparing addresses shows the fallback returns Belo's own entry, not a copy of it.
    EXPECT_EQ(&Capabilities(model), &Capabilities(kModelBelo));
  }
  // Fails the build, not the run, if Capabilities stops being usable at compile time.
  static_assert(Capabilities(kModelCirro).bankedProgram, "usable in constant expressions");
}

TEST(ModelCapabilities, ModelFromTheNameTheConsoleProgramsTake) {
  // Names match in any case and digits give the model number. An empty string, an extra suffix
  // such as "dornx", and an out-of-range digit all give -1.
  const std::pair<const char*, int> cases[] = {
      {"ardo", kModelArdo}, {"BELO", kModelBelo}, {"Cirro", kModelCirro}, {"3", kModelDorn},
      {"0", kModelArdo},    {"", -1},             {"dornx", -1},          {"4", -1},
  };
  for (const auto& [name, model] : cases) EXPECT_EQ(ModelFromName(name), model) << name;
}

}  // namespace
}  // namespace tarvik
