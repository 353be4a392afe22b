// The register and stack windows' models on the demo program running in the
// simulated emulator: the red marks follow what the program changes, a value
// typed into a window reaches the target (through the page register of a
// paged group), and the stack window shows the return address of a call.
#include <gtest/gtest.h>

#include <set>

#include "ide/link/registers/register_access.h"
#include "ide/views/register_views.h"
#include "ide/views/tests/demo_session.h"

namespace tarvik {
namespace {

class RegistersSim : public test::DemoSession {
 protected:
  void SetUp() override {
    DemoSession::SetUp();
    if (HasFatalFailure()) return;
    start();
  }

  bool refresh(DebugViewModel& view) {
    CommandScope scope(link);
    return view.Refresh(session.currentPC, kAfterStep);
  }
  int readRegister(std::uint16_t address, std::uint8_t page = 2) {
    CommandScope scope(link);
    return link.ReadRegisterValue(address, page).value_or(-1);
  }
  int rowOf(const RegisterViewModel& view, const std::string& name) {
    for (std::size_t i = 0; i < view.rows().size(); ++i)
      if (view.rows()[i].name == name) return static_cast<int>(i);
    return -1;
  }
};

TEST_F(RegistersSim, RedMarksFollowWhatEachStepChanges) {
  RegisterViewModel working(ctx, ViewKind::Working), system(ctx, ViewKind::System);
  working.Opened();
  system.Opened();
  ASSERT_TRUE(refresh(working));
  ASSERT_TRUE(refresh(system));
  for (const auto& r : working.rows()) EXPECT_FALSE(r.red()) << r.name;  // first values: no change

  std::set<std::string> everRed, backToNormal;
  for (int step = 0; step < 14; ++step) {
    std::vector<RegisterRow> before = working.rows();
    std::vector<RegisterRow> beforeSys = system.rows();
    d.SingleStep();
    ASSERT_TRUE(refresh(working));
    ASSERT_TRUE(refresh(system));
    for (auto* pair : {&before, &beforeSys}) {
      const RegisterViewModel& view = pair == &before ? working : system;
      for (std::size_t i = 0; i < view.rows().size(); ++i) {
        const RegisterRow& now = view.rows()[i];
        const bool changed = now.value != (*pair)[i].value;
        EXPECT_EQ(now.red(), changed) << now.name << " at step " << step;
        if (changed) everRed.insert(now.name);
        if ((*pair)[i].red() && !changed) backToNormal.insert(now.name);
      }
    }
  }
  // The program counts and walks its pattern: R4 and R5 change, then rest.
  EXPECT_TRUE(everRed.count("R4")) << ::testing::PrintToString(everRed);
  EXPECT_TRUE(everRed.count("R5"));
  EXPECT_FALSE(backToNormal.empty());
}

TEST_F(RegistersSim, AValueTypedIntoAWindowReachesTheTarget) {
  RegisterViewModel working(ctx, ViewKind::Working);
  working.Opened();
  ASSERT_TRUE(refresh(working));
  const int r9 = rowOf(working, "R9");
  ASSERT_GE(r9, 0);
  host.scripted.expectInput(std::string("A5"));
  ASSERT_TRUE(working.Edit(r9, 1));
  EXPECT_EQ(working.rows()[r9].value, "A5");
  EXPECT_EQ(readRegister(0xC9), 0xA5);
  EXPECT_FALSE(link.commandActive());
}

TEST_F(RegistersSim, AValueInAPagedGroupIsWrittenWithThePageRegisterSet) {
  // The demo device has no paged group: make the system group one, with the
  // page register as the point group's second entry, as paged devices have.
  RegisterGroup& sys = device.groups[device.systemGroup];
  sys.flags |= kGroupPaged;
  RegisterGroup& point = device.groups[device.pointGroup];
  RegisterEntry pasr;
  pasr.name = pasr.alias = "PASR";
  pasr.readPage = 2;
  pasr.writePage = 5;
  pasr.address = 0x00DF;
  pasr.flags = point.flags;
  point.entries.insert(point.entries.begin() + 1, pasr);
  device.pointPasr = 1;
  device.currentPage = 0x01;
  {
    CommandScope scope(link);
    ASSERT_TRUE(link.WriteRegister(5, 0xDF, 0x03));  // the page selected before
  }
  RegisterViewModel system(ctx, ViewKind::System);
  system.Opened();
  ASSERT_TRUE(refresh(system));
  const int imr = rowOf(system, "IMR");
  ASSERT_GE(imr, 0);
  link.StartCommLog();
  host.scripted.expectInput(std::string("5a"));
  ASSERT_TRUE(system.Edit(imr, 2));
  std::vector<std::string> log = link.commLog();
  link.StopCommLog((demo_.dir / "comm.txt").string());
  EXPECT_EQ(system.rows()[imr].value, "5A");
  EXPECT_EQ(readRegister(0xDD), 0x5A);
  EXPECT_EQ(readRegister(0xDF), 0x03);  // the page register is put back
  // Sent: the page set (14 00 DF 01) before the register's write (14 00 DD 5A).
  auto at = [&](const std::string& bytes) {
    for (std::size_t i = 0; i < log.size(); ++i)
      if (log[i].find(bytes) != std::string::npos) return static_cast<int>(i);
    return -1;
  };
  const int setPage = at("050514" "00DF01"), write = at("050514" "00DD5A");
  ASSERT_GE(setPage, 0) << ::testing::PrintToString(log);
  ASSERT_GE(write, 0);
  EXPECT_LT(setPage, write);
}

TEST_F(RegistersSim, TheStackShowsTheReturnAddressOfACall) {
  StackViewModel stack(ctx);
  stack.Opened();
  ASSERT_TRUE(refresh(stack));
  EXPECT_TRUE(stack.rows().empty());  // the pointer lies above the stack's top
  // main: srp, ld r4, then the call into next_pattern.
  for (int i = 0; i < 3; ++i) d.SingleStep();
  ASSERT_TRUE(refresh(stack));
  ASSERT_EQ(stack.rows().size(), 1u);
  const StackRow& row = stack.rows()[0];
  EXPECT_EQ(row.address, "BE");
  const std::set<std::string> bytes{row.high, row.low};
  const std::set<std::string> ret{"00", "27"};  // returns to the line after the call
  EXPECT_EQ(bytes, ret);

  // Steps that leave the pointer where it is read nothing more.
  const std::string high = row.high;
  d.SingleStep();
  link.StartCommLog();
  ASSERT_TRUE(refresh(stack));
  const std::size_t exchanges = link.commLog().size();
  link.StopCommLog((demo_.dir / "comm.txt").string());
  link.StartCommLog();
  {
    CommandScope scope(link);
    RegisterAccess(link, device).ReadStackPointer();
  }
  const std::size_t pointerOnly = link.commLog().size();
  link.StopCommLog((demo_.dir / "comm.txt").string());
  EXPECT_EQ(exchanges, pointerOnly);
  EXPECT_EQ(stack.rows()[0].high, high);
}

}  // namespace
}  // namespace tarvik
