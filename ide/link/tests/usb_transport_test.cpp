// The link's USB transport over the Dorn request model: opening (the first device that
// opens, "Fail Device-Open" for the others, pipe resets, the drain of an earlier session's
// leftovers), removal during a read and during a session, late removal events of a device
// that re-enumerated, and the socket bus that korsim --usb serves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "driver/sim_bus.h"
#include "driver/socket_bus.h"
#include "ide/link/emulator_link.h"
#include "ide/link/usb_transport.h"
#include "ide/prompts/notices.h"

namespace tarvik {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::span<const std::uint8_t> text(const char* s) {
  return {reinterpret_cast<const std::uint8_t*>(s), std::strlen(s)};
}

// A bus holding named simulated devices; a device listed but missing cannot be opened.
class TestProvider : public dorn::UsbBusProvider {
 public:
  std::vector<std::string> order;
  std::map<std::string, std::shared_ptr<dorn::SimBus>> buses;
  int opens = 0;

  std::shared_ptr<dorn::SimBus> add(const std::string& name) {
    auto b = std::make_shared<dorn::SimBus>();
    order.push_back(name);
    buses[name] = b;
    return b;
  }
  bool sim = false;  // claims to be a simulated bus
  std::vector<std::string> devices() override { return order; }
  bool simulated() const override { return sim; }
  std::unique_ptr<dorn::UsbBus> open(const std::string& device, std::string& error) override {
    ++opens;
    auto it = buses.find(device);
    if (it == buses.end()) {
      error = "access denied";
      return nullptr;
    }
    return std::make_unique<Handle>(it->second);
  }

 private:
  struct Handle : dorn::UsbBus {
    explicit Handle(std::shared_ptr<dorn::SimBus> b) : bus(std::move(b)) {}
    std::shared_ptr<dorn::SimBus> bus;
    dorn::BusStatus configure() override { return bus->configure(); }
    dorn::BusResult readTransfer(int p, std::span<uint8_t> b, std::chrono::milliseconds t) override {
      return bus->readTransfer(p, b, t);
    }
    dorn::BusResult writeTransfer(int p, std::span<const uint8_t> d,
                                  std::chrono::milliseconds t) override {
      return bus->writeTransfer(p, d, t);
    }
    dorn::BusStatus resetPipe(int p, std::chrono::milliseconds t) override {
      return bus->resetPipe(p, t);
    }
    dorn::BusStatus submitNotification(NotificationDone d) override {
      return bus->submitNotification(std::move(d));
    }
    void cancelNotification() override { bus->cancelNotification(); }
    void setHotplugListener(std::function<void()> l) override { bus->setHotplugListener(std::move(l)); }
  };
};

// Message boxes in order (the caller's side of the link's notices).
struct RecordingPrompts : WindowlessPrompts {
  struct Message {
    std::string caption, text;
    PromptIcon icon;
  };
  PromptAnswer message(const std::string& caption, const std::string& text, PromptIcon icon,
                       PromptButtons) override {
    messages.push_back({caption, text, icon});
    return PromptAnswer::Ok;
  }
  std::vector<Message> messages;
};

// Opens as the link does, and tells the sink about each device that did not open,
// as the link's caller does with the open's notices.
std::unique_ptr<UsbTransport> openOn(std::shared_ptr<TestProvider> p, RecordingPrompts& sink,
                                     std::string& error) {
  std::vector<std::string> failed;
  auto t = UsbTransport::open(p, failed, error);
  for (const std::string& name : failed)
    sink.message("VOKA Tarvik-Dorn", "Fail Device-Open (" + name + ")", PromptIcon::Error,
                 PromptButtons::Ok);
  return t;
}

TEST(UsbTransport, OpensTheFirstDeviceThatOpensAndDrainsItsLeftovers) {
  auto p = std::make_shared<TestProvider>();
  p->order.push_back("usb 1-1");  // listed, but will not open
  auto dead = p->add("usb 1-2");
  dead->unplug();  // gone between the listing and the open
  auto good = p->add("usb 1-3");
  auto spare = p->add("usb 1-4");
  // An earlier session left more than one drain read's worth in the device.
  const std::vector<std::uint8_t> stale(150, 0x7C);
  good->deviceSend(stale);

  RecordingPrompts sink;
  std::string error;
  auto t = openOn(p, sink, error);
  ASSERT_TRUE(t) << error;
  EXPECT_EQ(t->deviceName(), "usb 1-3");
  ASSERT_EQ(sink.messages.size(), 2u);
  EXPECT_EQ(sink.messages[0].text, "Fail Device-Open (usb 1-1)");
  EXPECT_EQ(sink.messages[1].text, "Fail Device-Open (usb 1-2)");
  EXPECT_EQ(sink.messages[0].caption, "VOKA Tarvik-Dorn");
  EXPECT_EQ(p->opens, 3);  // the spare device is never touched
  EXPECT_EQ(good->resetCount(dorn::kReadPipe), 1);
  EXPECT_EQ(good->resetCount(dorn::kWritePipe), 1);
  EXPECT_EQ(good->pendingToHost(), 0u);
  for (std::size_t n : good->readRequests()) EXPECT_EQ(n, 64u);  // the drain's reads

  // The first answer after the open is the device's, not a leftover.
  good->deviceSend(text(";"));
  std::uint8_t buf[8];
  ASSERT_EQ(t->read(buf, sizeof buf), 1);
  EXPECT_EQ(buf[0], ';');
  EXPECT_TRUE(t->write(reinterpret_cast<const std::uint8_t*>("\x3A"), 1));
  EXPECT_EQ(good->deviceReceive(100ms), std::vector<std::uint8_t>{0x3A});
}

TEST(UsbTransport, OpenWithoutADeviceFailsSilently) {
  auto p = std::make_shared<TestProvider>();
  RecordingPrompts sink;
  std::string error;
  EXPECT_FALSE(openOn(p, sink, error));
  EXPECT_TRUE(sink.messages.empty());
  EXPECT_FALSE(error.empty());

  // Through the link's "USB" port: the bus the program set.
  setUsbBusProvider(p);
  PollWaiter w;
  EmulatorLink link(w);
  link.setModel(kModelDorn);
  link.portSettings.portName = "USB";
  EXPECT_FALSE(link.OpenLink());
  EXPECT_TRUE(sink.messages.empty());
  p->add("usb 3-1");
  EXPECT_TRUE(link.OpenLink());
  EXPECT_TRUE(link.isUsb());
  link.CloseLink();
  setUsbBusProvider(nullptr);
}

// The link opens no message box: a device that does not open comes back as a notice
// for the caller to show, even when the next device opens.
TEST(UsbTransport, DevicesThatDoNotOpenAreTheCallersNotices) {
  auto p = std::make_shared<TestProvider>();
  p->order.push_back("usb 1-1");  // listed, but will not open
  p->add("usb 1-2");
  setUsbBusProvider(p);
  PollWaiter w;
  RecordingPrompts sink;
  EmulatorLink link(w);
  link.setModel(kModelDorn);
  link.portSettings.portName = "USB";
  const Status opened = link.OpenLink();
  EXPECT_TRUE(opened);
  EXPECT_EQ(opened.notices, std::vector<std::string>{"Fail Device-Open (usb 1-1)"});
  EXPECT_TRUE(sink.messages.empty());
  ShowNotices(sink, link.applicationTitle(), opened);
  ASSERT_EQ(sink.messages.size(), 1u);
  EXPECT_EQ(sink.messages[0].caption, "VOKA Tarvik-Dorn");
  EXPECT_EQ(sink.messages[0].icon, PromptIcon::Error);
  link.CloseLink();
  setUsbBusProvider(nullptr);
}

TEST(UsbTransport, BusStatusesBecomeLinkErrors) {
  struct {
    dorn::BusStatus bus;
    LinkError reading, writing;
  } table[] = {
      {dorn::BusStatus::Ok, LinkError::None, LinkError::None},
      {dorn::BusStatus::NoDevice, LinkError::DeviceRemoved, LinkError::DeviceRemoved},
      {dorn::BusStatus::Timeout, LinkError::NoAnswer, LinkError::NoAnswer},
      {dorn::BusStatus::Cancelled, LinkError::Cancelled, LinkError::Cancelled},
      {dorn::BusStatus::Error, LinkError::NoAnswer, LinkError::WriteFailed},
  };
  for (const auto& row : table) {
    EXPECT_EQ(UsbTransport::LinkErrorOf(row.bus, false), row.reading) << static_cast<int>(row.bus);
    EXPECT_EQ(UsbTransport::LinkErrorOf(row.bus, true), row.writing) << static_cast<int>(row.bus);
  }
}

// A reply that comes in two transfers: after the first part the next read waits on
// the driver for the rest, instead of a try's sleep coming first.
TEST(UsbTransport, APartOfAReplyIsFollowedByTheNextReadNotBySleep) {
  auto p = std::make_shared<TestProvider>();
  auto bus = p->add("usb 1-1");
  RecordingPrompts sink;
  std::string error;
  auto t = openOn(p, sink, error);
  ASSERT_TRUE(t) << error;
  FakeClockWaiter w;
  EmulatorLink link(w);
  link.setModel(kModelDorn);
  ASSERT_TRUE(link.OpenLinkWith(std::move(t)));
  link.setCommandActive(true);
  const Bytes reply{0x3A, 0x01, 0x00, 0x00, 0x05, 0x42, 0xB8};
  bus->deviceSend({reply.data(), 3});
  std::thread rest([&] {
    std::this_thread::sleep_for(30ms);
    bus->deviceSend({reply.data() + 3, 4});
  });
  const int waits = w.waits;
  const std::int64_t t0 = w.nowMs();
  EXPECT_EQ(link.ReadReply(7, WaitPolicy::Standard), reply);
  rest.join();
  EXPECT_EQ(w.waits, waits);
  EXPECT_EQ(w.nowMs(), t0);
}

// Real USB takes the hardware's pauses; a simulated bus, like SIM, none.
TEST(UsbTransport, PausesFollowTheBus) {
  for (bool simulated : {false, true}) {
    auto p = std::make_shared<TestProvider>();
    p->add("usb 1-1");
    p->sim = simulated;
    RecordingPrompts sink;
    std::string error;
    auto t = openOn(p, sink, error);
    ASSERT_TRUE(t) << error;
    FakeClockWaiter w;
    EmulatorLink link(w);
    link.setModel(kModelDorn);
    ASSERT_TRUE(link.OpenLinkWith(std::move(t)));
    EXPECT_EQ(link.pauses(), simulated ? SettlePauses::None()
                                       : SettlePausesFor(TransportKind::Usb, kModelDorn));
    EXPECT_EQ(w.pauses, simulated ? std::vector<int>{} : std::vector<int>{3});  // the port's own
  }
}

TEST(UsbTransport, RemovalDuringAReadEndsItAtOnceAndIsToldOnce) {
  auto p = std::make_shared<TestProvider>();
  auto bus = p->add("usb 1-1");
  RecordingPrompts sink;
  std::string error;
  auto t = openOn(p, sink, error);
  ASSERT_TRUE(t) << error;
  std::atomic<int> told{0};
  t->setRemovalHandler([&] { ++told; });

  std::thread puller([&] {
    std::this_thread::sleep_for(100ms);
    bus->unplug();
  });
  std::uint8_t buf[16];
  const auto t0 = Clock::now();
  EXPECT_EQ(t->read(buf, sizeof buf), -1);  // would otherwise wait the driver's second
  EXPECT_LT(Clock::now() - t0, 800ms);
  puller.join();
  EXPECT_TRUE(t->removed());
  EXPECT_EQ(told.load(), 1);
  EXPECT_FALSE(t->write(buf, 4));
  EXPECT_EQ(t->read(buf, 4), -1);
  EXPECT_EQ(told.load(), 1);
}

TEST(UsbTransport, LateRemovalOfAReEnumeratedDeviceIsNotThisOnes) {
  // As after the loader's firmware switch: the device comes back under a new name, and
  // the old one's removal event arrives after the link opened the new one.
  auto p = std::make_shared<TestProvider>();
  auto before = p->add("usb 1-1");
  RecordingPrompts sink;
  std::string error;
  auto first = openOn(p, sink, error);
  ASSERT_TRUE(first) << error;
  first->close();
  p->order = {"usb 1-1.2"};
  auto after = std::make_shared<dorn::SimBus>();
  p->buses["usb 1-1.2"] = after;
  auto t = openOn(p, sink, error);
  ASSERT_TRUE(t) << error;
  std::atomic<int> told{0};
  t->setRemovalHandler([&] { ++told; });

  before->unplug();
  after->deviceSend(text("ok"));
  std::uint8_t buf[4];
  EXPECT_EQ(t->read(buf, sizeof buf), 2);
  EXPECT_FALSE(t->removed());
  EXPECT_EQ(told.load(), 0);
}

// A device that answers the start byte and acknowledges every frame, then says nothing
// more: a target started by a run command, running.
struct QuietEmulator {
  explicit QuietEmulator(std::shared_ptr<dorn::SimBus> b) : bus(std::move(b)) {
    thread = std::thread([this] {
      while (!stop) {
        auto got = bus->deviceReceive(20ms);
        if (got.size() == 1 && got[0] == 0x3A) bus->deviceSend(text(";"));
        else if (got.size() >= 6) bus->deviceSend(text("||"));
      }
    });
  }
  ~QuietEmulator() {
    stop = true;
    thread.join();
  }
  std::shared_ptr<dorn::SimBus> bus;
  std::atomic<bool> stop{false};
  std::thread thread;
};

TEST(UsbTransport, RemovalDuringASessionEndsTheRunningWaitAndTellsTheOwner) {
  auto p = std::make_shared<TestProvider>();
  auto bus = p->add("usb 1-1");
  QuietEmulator emulator(bus);
  setUsbBusProvider(p);
  PollWaiter w;
  RecordingPrompts sink;
  EmulatorLink link(w);
  link.setModel(kModelDorn);
  link.portSettings.portName = "USB";
  ASSERT_TRUE(link.OpenLink());
  std::atomic<int> told{0};
  link.onDeviceRemoved = [&] { ++told; };

  std::thread puller([&] {
    std::this_thread::sleep_for(300ms);
    bus->unplug();
  });
  link.setCommandActive(true);
  const auto t0 = Clock::now();
  const Result<int> wait = link.WaitForBreak();  // unbounded: only a break, a stop or the removal ends it
  const auto took = Clock::now() - t0;
  puller.join();
  EXPECT_LT(took, 2s);
  EXPECT_TRUE(link.deviceRemoved());
  EXPECT_EQ(wait.status().code, LinkError::DeviceRemoved);
  EXPECT_EQ(told.load(), 1);
  EXPECT_FALSE(link.commandActive());
  // Every later exchange fails at once instead of waiting out its tries.
  link.setCommandActive(true);
  const auto t1 = Clock::now();
  EXPECT_EQ(link.StepTarget().status().code, LinkError::DeviceRemoved);
  EXPECT_LT(Clock::now() - t1, 500ms);
  link.CloseLink();
  EXPECT_FALSE(link.portOpen());
  EXPECT_EQ(told.load(), 1);
  setUsbBusProvider(nullptr);
}

// ---------------------------------------------------------------- the socket bus

class SocketBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = "/tmp/tarvik-usb-test-" + std::to_string(getpid()) + ".sock";
    std::string error;
    ASSERT_TRUE(server.listen(path, error)) << error;
    thread = std::thread([this] {
      while (!stop) {
        auto w = server.service(10);
        if (!w.empty()) {
          std::lock_guard g(m);
          written.insert(written.end(), w.begin(), w.end());
        }
        std::lock_guard g(m);
        for (auto& s : toSend) server.sendToHost(text(s.c_str()));
        toSend.clear();
      }
    });
  }
  void TearDown() override {
    stop = true;
    thread.join();
  }
  void send(const std::string& s) {
    std::lock_guard g(m);
    toSend.push_back(s);
  }

  dorn::SocketBusServer server;
  std::string path;
  std::thread thread;
  std::atomic<bool> stop{false};
  std::mutex m;
  std::vector<std::string> toSend;
  std::vector<std::uint8_t> written;
};

TEST_F(SocketBusTest, CarriesTransfersWholeKeepsLeftoversAndReportsUnplug) {
  send("stale");  // sent while no host has the device: it waits in the device
  dorn::SocketBusProvider provider(path);
  const auto names = provider.devices();
  ASSERT_EQ(names, std::vector<std::string>{"dorn-1"});

  std::string error;
  auto bus = provider.open("dorn-1", error);
  ASSERT_TRUE(bus) << error;
  EXPECT_FALSE(provider.open("dorn-1", error));  // one host at a time
  EXPECT_FALSE(provider.open("dorn-9", error));
  EXPECT_EQ(bus->resetPipe(0, 1000ms), dorn::BusStatus::Ok);

  std::uint8_t buf[16];
  auto r = bus->readTransfer(0, buf, 1000ms);
  ASSERT_EQ(r.status, dorn::BusStatus::Ok);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), r.length), "stale");

  // One transfer ends a read; a read shorter than it keeps the rest for the next.
  send("||");
  send(":ABCDEFG");
  std::this_thread::sleep_for(50ms);
  r = bus->readTransfer(0, buf, 1000ms);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), r.length), "||");
  r = bus->readTransfer(0, {buf, 3}, 1000ms);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), r.length), ":AB");
  r = bus->readTransfer(0, buf, 1000ms);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), r.length), "CDEFG");
  EXPECT_EQ(bus->readTransfer(0, buf, 50ms).status, dorn::BusStatus::Timeout);

  ASSERT_EQ(bus->writeTransfer(1, text("\x3A\x01"), 1000ms).status, dorn::BusStatus::Ok);
  auto writtenNow = [&] {
    std::lock_guard g(m);
    return written;
  };
  for (int i = 0; i < 100 && writtenNow().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(writtenNow(), (std::vector<std::uint8_t>{0x3A, 0x01}));

  std::atomic<int> gone{0};
  bus->setHotplugListener([&] { ++gone; });
  std::thread reader([&] { r = bus->readTransfer(0, buf, 3000ms); });
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(dorn::socketBusUnplug(path, error)) << error;
  reader.join();
  EXPECT_EQ(r.status, dorn::BusStatus::NoDevice);
  EXPECT_EQ(gone.load(), 1);
  EXPECT_EQ(bus->writeTransfer(1, text("x"), 100ms).status, dorn::BusStatus::NoDevice);
  // It comes back as a new device.
  EXPECT_EQ(provider.devices(), std::vector<std::string>{"dorn-2"});
  bus.reset();
  EXPECT_TRUE(provider.open("dorn-2", error)) << error;
}

TEST(SocketBus, NoSimulatorMeansNoDevices) {
  dorn::SocketBusProvider provider("/tmp/tarvik-no-such-socket-" + std::to_string(getpid()));
  EXPECT_TRUE(provider.devices().empty());
  std::string error;
  EXPECT_FALSE(provider.open("dorn-1", error));
  EXPECT_NE(error.find("cannot reach"), std::string::npos);
  EXPECT_FALSE(dorn::socketBusUnplug(provider.path(), error));
}

}  // namespace
}  // namespace tarvik
