// The libusb bus against a mock Dorn device: umockdev builds the device in a sandboxed sysfs
// and /dev, and an in-code handler plays the device's side of the USB file system's requests
// (submit, reap, discard, clear halt). Run under umockdev-wrapper; without it every test is
// skipped.
#include "driver/dorn_device.h"
#include "driver/libusb_bus.h"
#include "driver/usb_ids.h"

#include <gtest/gtest.h>

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace dorn;
using namespace std::chrono_literals;

namespace {

constexpr uint8_t kIn = 0x81;    // pipe 0
constexpr uint8_t kOut = 0x02;   // pipe 1
constexpr uint8_t kNote = 0x83;  // pipe 2
constexpr size_t kPacket = 64;
constexpr size_t kNotePacket = 16;

// Device descriptor, then one configuration with one vendor interface: a bulk IN, a bulk
// OUT and an interrupt IN endpoint.
std::vector<uint8_t> descriptors(uint16_t vendor, uint16_t product) {
  return {
      18, 1, 0x00, 0x02, 0xFF, 0, 0, 64, uint8_t(vendor), uint8_t(vendor >> 8),
      uint8_t(product), uint8_t(product >> 8), 0x00, 0x01, 0, 0, 0, 1,
      9, 2, 39, 0, 1, 1, 0, 0x80, 50,
      9, 4, 0, 0, 3, 0xFF, 0, 0, 0,
      7, 5, kIn, 2, kPacket, 0, 0,
      7, 5, kOut, 2, kPacket, 0, 0,
      7, 5, kNote, 3, kNotePacket, 0, 10,
  };
}

std::vector<uint8_t> bytes(size_t n, uint8_t start = 0) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), start);
  return v;
}

std::vector<uint8_t> le32(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 3s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

UMockdevIoctlData* resolve(UMockdevIoctlData* d, size_t offset, size_t len) {
  GError* error = nullptr;
  UMockdevIoctlData* r = umockdev_ioctl_data_resolve(d, offset, len, &error);
  if (error) g_error_free(error);
  return r;
}

// The device's side of the USB file system. Requests arrive on umockdev's worker thread;
// the test drives the device side from its own thread.
class MockDorn {
public:
  MockDorn();
  ~MockDorn() {
    for (Urb& u : pending_) g_object_unref(u.data);
    for (Urb& u : done_) g_object_unref(u.data);
    g_object_unref(handler_);
  }
  UMockdevIoctlBase* handler() const { return handler_; }

  // Device side. `send` splits into packets; a transfer ends when it is full or a packet
  // is short, so one that takes only whole packets and is not full stays open.
  void send(const std::vector<uint8_t>& data) {
    std::lock_guard g(m_);
    for (size_t off = 0; off < data.size(); off += kPacket)
      packets_.emplace_back(data.begin() + long(off),
                            data.begin() + long(std::min(data.size(), off + kPacket)));
  }
  void notify(const std::vector<uint8_t>& data) {
    std::lock_guard g(m_);
    notes_.push_back(data);
  }
  void halt(uint8_t ep) {
    std::lock_guard g(m_);
    halted_.insert(ep);
  }
  void refuseClaim() {
    std::lock_guard g(m_);
    refuseClaim_ = true;
  }
  // Pulled out: transfers in flight end with ENODEV, and so does every later request.
  void unplug() {
    std::lock_guard g(m_);
    gone_ = true;
    for (Urb& u : pending_) finish(u, -ENODEV);
    pending_.clear();
  }

  // What the host did.
  std::vector<uint8_t> received() {
    std::lock_guard g(m_);
    return std::exchange(received_, {});
  }
  std::vector<size_t> inRequests() {
    std::lock_guard g(m_);
    return std::exchange(inRequests_, {});
  }
  std::vector<size_t> outRequests() {
    std::lock_guard g(m_);
    return std::exchange(outRequests_, {});
  }
  std::vector<unsigned> clearedHalts() {
    std::lock_guard g(m_);
    return std::exchange(cleared_, {});
  }
  std::vector<unsigned> claimed() {
    std::lock_guard g(m_);
    return claimed_;
  }
  int discards() {
    std::lock_guard g(m_);
    return discards_;
  }
  size_t pending(uint8_t ep) {
    std::lock_guard g(m_);
    return size_t(std::count_if(pending_.begin(), pending_.end(),
                                [&](const Urb& u) { return u.urb->endpoint == ep; }));
  }

  gboolean handle(UMockdevIoctlClient* client);

private:
  struct Urb {
    UMockdevIoctlData* data;
    usbdevfs_urb* urb;
    size_t filled;
  };
  void finish(Urb& u, int status) {
    u.urb->status = status;
    u.urb->actual_length = int(u.filled);
    done_.push_back(u);
  }
  void pump();

  UMockdevIoctlBase* handler_;
  std::mutex m_;
  std::deque<std::vector<uint8_t>> packets_;
  std::deque<std::vector<uint8_t>> notes_;
  std::vector<Urb> pending_;
  std::deque<Urb> done_;
  std::set<unsigned> halted_;
  std::vector<uint8_t> received_;
  std::vector<size_t> inRequests_, outRequests_;
  std::vector<unsigned> cleared_, claimed_;
  int discards_ = 0;
  bool refuseClaim_ = false;
  bool gone_ = false;
};

struct MockHandler {
  UMockdevIoctlBase parent;
  MockDorn* owner;
};

gboolean mockHandleIoctl(UMockdevIoctlBase* base, UMockdevIoctlClient* client) {
  return reinterpret_cast<MockHandler*>(base)->owner->handle(client);
}

GType mockHandlerType() {
  static const GType type = g_type_register_static_simple(
      UMOCKDEV_TYPE_IOCTL_BASE, "TarvikMockDornUsb", sizeof(UMockdevIoctlBaseClass),
      [](gpointer klass, gpointer) {
        static_cast<UMockdevIoctlBaseClass*>(klass)->handle_ioctl = mockHandleIoctl;
      },
      sizeof(MockHandler), nullptr, GTypeFlags(0));
  return type;
}

MockDorn::MockDorn()
    : handler_(static_cast<UMockdevIoctlBase*>(g_object_new(mockHandlerType(), nullptr))) {
  reinterpret_cast<MockHandler*>(handler_)->owner = this;
}

// Completes what the device's packets can complete: an IN transfer ends when it is full or
// a short packet arrives; a packet larger than the room left overflows it.
void MockDorn::pump() {
  for (auto it = pending_.begin(); it != pending_.end();) {
    Urb& u = *it;
    const bool note = u.urb->endpoint == kNote;
    auto& queue = note ? notes_ : packets_;
    const size_t packet = note ? kNotePacket : kPacket;
    bool complete = false;
    int status = 0;
    while (!queue.empty() && !complete) {
      std::vector<uint8_t> p = std::move(queue.front());
      queue.pop_front();
      const size_t room = size_t(u.urb->buffer_length) - u.filled;
      if (p.size() > room) {
        status = -EOVERFLOW;
        complete = true;
        break;
      }
      if (!p.empty())
        std::memcpy(static_cast<uint8_t*>(u.urb->buffer) + u.filled, p.data(), p.size());
      u.filled += p.size();
      complete = p.size() < packet || u.filled == size_t(u.urb->buffer_length);
    }
    if (complete) {
      finish(u, status);
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
}

gboolean MockDorn::handle(UMockdevIoctlClient* client) {
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  auto complete = [&](long result, int err) {
    umockdev_ioctl_client_complete(client, result, err);
    return TRUE;
  };
  auto word = [&] {
    UMockdevIoctlData* d = resolve(arg, 0, sizeof(unsigned));
    unsigned v = 0;
    if (d) {
      std::memcpy(&v, d->data, sizeof v);
      g_object_unref(d);
    }
    return v;
  };
  std::lock_guard g(m_);
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData* d = resolve(arg, 0, sizeof(uint32_t));
      const uint32_t caps = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                            USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
      std::memcpy(d->data, &caps, sizeof caps);
      g_object_unref(d);
      return complete(0, 0);
    }
    case USBDEVFS_CLAIMINTERFACE: {
      const unsigned iface = word();
      if (gone_) return complete(-1, ENODEV);
      if (refuseClaim_) return complete(-1, EBUSY);
      claimed_.push_back(iface);
      return complete(0, 0);
    }
    case USBDEVFS_RELEASEINTERFACE:
      return complete(0, 0);
    case USBDEVFS_CLEAR_HALT: {
      const unsigned ep = word();
      if (gone_) return complete(-1, ENODEV);
      halted_.erase(ep);
      cleared_.push_back(ep);
      return complete(0, 0);
    }
    case USBDEVFS_SUBMITURB: {
      if (gone_) return complete(-1, ENODEV);
      UMockdevIoctlData* ud = resolve(arg, 0, sizeof(usbdevfs_urb));
      auto* urb = reinterpret_cast<usbdevfs_urb*>(ud->data);
      if (urb->buffer_length > 0) {
        UMockdevIoctlData* b =
            resolve(ud, offsetof(usbdevfs_urb, buffer), size_t(urb->buffer_length));
        g_object_unref(b);  // kept by its parent; urb->buffer now points at it
      }
      Urb u{ud, urb, 0};
      const uint8_t ep = urb->endpoint;
      (ep & 0x80 ? inRequests_ : outRequests_).push_back(size_t(urb->buffer_length));
      if (halted_.count(ep)) {
        finish(u, -EPIPE);
      } else if (!(ep & 0x80)) {
        const auto* p = static_cast<const uint8_t*>(urb->buffer);
        received_.insert(received_.end(), p, p + urb->buffer_length);
        u.filled = size_t(urb->buffer_length);
        finish(u, 0);
      } else {
        pending_.push_back(u);
        pump();
      }
      return complete(0, 0);
    }
    case USBDEVFS_DISCARDURB: {
      unsigned long addr = 0;
      std::memcpy(&addr, arg->data, sizeof addr);
      for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->data->client_addr != addr) continue;
        ++discards_;
        finish(*it, -ENOENT);
        pending_.erase(it);
        return complete(0, 0);
      }
      return complete(-1, EINVAL);
    }
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY: {
      // libusb reaps without waiting; the waiting form is answered the same way.
      pump();
      if (done_.empty()) return complete(-1, gone_ ? ENODEV : EAGAIN);
      Urb u = done_.front();
      done_.pop_front();
      UMockdevIoctlData* p = resolve(arg, 0, sizeof(void*));
      umockdev_ioctl_data_set_ptr(p, 0, u.data);
      g_object_unref(p);
      g_object_unref(u.data);
      return complete(0, 0);
    }
    default:
      return complete(-1, ENOTTY);
  }
}

// One sandbox for the test program: libusb keeps one context for the process, which learns
// of devices from the sandbox's uevents.
class Sandbox {
public:
  static Sandbox& get() {
    static Sandbox s;
    return s;
  }

  struct Plugged {
    std::string syspath;
    std::string devnode;
  };

  // Adds a device at port path `port` ("1-4") on bus 1 with address `devnum`, described as
  // the sandbox's device records are: attributes, udev properties and the device node.
  Plugged plug(const std::string& port, int devnum, MockDorn* mock,
               uint16_t vendor = kDornVendorId, uint16_t product = kDornProductId) {
    char node[32];
    std::snprintf(node, sizeof node, "bus/usb/001/%03d", devnum);
    std::string hex;
    for (uint8_t b : descriptors(vendor, product)) {
      char h[3];
      std::snprintf(h, sizeof h, "%02X", b);
      hex += h;
    }
    char text[1024];
    std::snprintf(text, sizeof text,
                  "P: /devices/%s\n"
                  "N: %s=00\n"
                  "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=/dev/%s\n"
                  "E: BUSNUM=001\nE: DEVNUM=%03d\n"
                  "A: busnum=1\\n\nA: devnum=%d\\n\nA: dev=189:%d\\n\n"
                  "A: idVendor=%04x\\n\nA: idProduct=%04x\\n\n"
                  "A: speed=12\\n\nA: bConfigurationValue=1\\n\n"
                  "H: descriptors=%s\n",
                  port.c_str(), node, node, devnum, devnum, devnum - 1, vendor, product,
                  hex.c_str());
    GError* error = nullptr;
    EXPECT_TRUE(umockdev_testbed_add_from_string(tb_, text, &error))
        << (error ? error->message : "");
    if (error) g_error_free(error);
    Plugged p{"/sys/devices/" + port, std::string("/dev/") + node};
    const char* nodePath = p.devnode.c_str();
    if (mock) {
      umockdev_testbed_attach_ioctl(tb_, nodePath, mock->handler(), &error);
      EXPECT_EQ(error, nullptr) << (error ? error->message : "");
      if (error) g_error_free(error);
    }
    // Announced again in case the first announcement was read before the descriptors were
    // written.
    umockdev_testbed_uevent(tb_, p.syspath.c_str(), "add");
    return p;
  }

  void announceRemoval(const Plugged& p) { umockdev_testbed_uevent(tb_, p.syspath.c_str(), "remove"); }

  void remove(const Plugged& p, bool hadMock) {
    announceRemoval(p);
    umockdev_testbed_remove_device(tb_, p.syspath.c_str());
    if (hadMock) umockdev_testbed_detach_ioctl(tb_, p.devnode.c_str(), nullptr);
  }

  std::string root() const { return root_; }

private:
  Sandbox() : tb_(umockdev_testbed_new()) {
    gchar* r = umockdev_testbed_get_root_dir(tb_);
    root_ = r;
    g_free(r);
    // libusb looks for the USB device directory when it starts, before any device is there.
    g_mkdir_with_parents((root_ + "/dev/bus/usb/001").c_str(), 0755);
  }
  UMockdevTestbed* tb_;
  std::string root_;
};

bool listed(LibusbProvider& provider, const std::string& name) {
  auto names = provider.devices();
  return std::find(names.begin(), names.end(), name) != names.end();
}

struct LibusbBusTest : ::testing::Test {
  static inline int nextDevnum = 10;
  MockDorn mock;
  LibusbProvider provider;
  Sandbox::Plugged plugged;
  bool isPlugged = false;
  std::unique_ptr<UsbBus> bus;
  DornDriver driver;
  std::unique_ptr<DornDevice> dev;

  void SetUp() override {
    const char* preload = std::getenv("LD_PRELOAD");
    if (!preload || !std::strstr(preload, "umockdev")) GTEST_SKIP() << "needs umockdev-wrapper";
    if (nextDevnum > 240) nextDevnum = 10;  // addresses end at 255; removed ones come back
    plugged = Sandbox::get().plug("1-4", nextDevnum++, &mock);
    isPlugged = true;
    ASSERT_TRUE(eventually([&] { return listed(provider, "usb 1-4"); }));
  }

  void TearDown() override {
    dev.reset();
    bus.reset();
    if (!isPlugged) return;
    Sandbox::get().remove(plugged, true);
    EXPECT_TRUE(eventually([&] { return !listed(provider, "usb 1-4"); }));
  }

  void openDevice() {
    std::string error;
    bus = provider.open("usb 1-4", error);
    ASSERT_TRUE(bus) << error;
    dev = std::make_unique<DornDevice>(driver, *bus);
    ASSERT_EQ(dev->start(), kStatusSuccess);
    ASSERT_TRUE(dev->create().ok());
  }

  void setTimeout(uint32_t ms) {
    std::vector<uint8_t> out(4);
    ASSERT_TRUE(dev->control(kIoctlSetTimeout, le32(ms), out).ok());
  }

  std::vector<uint8_t> read(size_t n, uint32_t expectStatus = kStatusSuccess) {
    std::vector<uint8_t> buf(n);
    Completion c = dev->read(buf);
    EXPECT_EQ(c.status, expectStatus);
    buf.resize(c.information);
    return buf;
  }
};

}  // namespace

// Devices with the Dorn ids are listed by port path in port order; others are left out,
// and a name that is not there does not open.
TEST_F(LibusbBusTest, ListsDornDevicesInPortOrder) {
  auto second = Sandbox::get().plug("1-10", nextDevnum++, nullptr);
  auto foreign = Sandbox::get().plug("1-5", nextDevnum++, nullptr, kDornVendorId, 0x0001);
  ASSERT_TRUE(eventually([&] { return listed(provider, "usb 1-10"); }));
  EXPECT_EQ(provider.devices(), (std::vector<std::string>{"usb 1-4", "usb 1-10"}));

  std::string error;
  EXPECT_EQ(provider.open("usb 1-5", error), nullptr);
  EXPECT_FALSE(error.empty());

  Sandbox::get().remove(second, false);
  Sandbox::get().remove(foreign, false);
  EXPECT_TRUE(eventually([&] { return !listed(provider, "usb 1-10"); }));
}

// Open claims the first interface; pipes are its endpoints in order.
TEST_F(LibusbBusTest, OpenClaimsTheFirstInterface) {
  ASSERT_NO_FATAL_FAILURE(openDevice());
  EXPECT_EQ(mock.claimed(), std::vector<unsigned>{0});
  auto* lb = static_cast<LibusbBus*>(bus.get());
  EXPECT_EQ(lb->packetSize(kReadPipe), kPacket);
  EXPECT_EQ(lb->packetSize(kWritePipe), kPacket);
  EXPECT_EQ(lb->packetSize(kNotifyPipe), kNotePacket);
}

// Reads through the request model: short reads, whole-packet transfers with the surplus
// kept for the next read, and 1024-byte slices. Each step lists the transfer sizes the
// device saw (none when the kept bytes serve the read).
TEST_F(LibusbBusTest, ReadsInWholePacketsAndKeepsTheSurplus) {
  ASSERT_NO_FATAL_FAILURE(openDevice());
  auto* lb = static_cast<LibusbBus*>(bus.get());
  struct Step {
    const char* what;
    size_t deviceSends;  // before the read; 0 sends nothing
    size_t readSize;
    size_t expectBytes;
    std::vector<size_t> expectTransfers;
    size_t expectKept;
  };
  const Step steps[] = {
      {"7 asked, 5 there: a short read", 5, 7, 5, {kPacket}, 0},
      {"7 asked of a full packet: the rest is kept", 64, 7, 7, {kPacket}, 57},
      {"the kept bytes come first, without a transfer", 0, 100, 57, {}, 0},
      {"2048 in two slices", 2048, 2048, 2048, {1024, 1024}, 0},
      {"1030 as 1024 and a packet for the 6", 1030, 1030, 1030, {1024, kPacket}, 0},
  };
  std::vector<uint8_t> stream;  // what the device sent, in order
  size_t consumed = 0;
  uint8_t next = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.deviceSends) {
      auto chunk = bytes(s.deviceSends, next);
      next = uint8_t(next + s.deviceSends);
      stream.insert(stream.end(), chunk.begin(), chunk.end());
      mock.send(chunk);
    }
    auto got = read(s.readSize);
    ASSERT_EQ(got.size(), s.expectBytes);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), stream.begin() + long(consumed)));
    consumed += got.size();
    EXPECT_EQ(mock.inRequests(), s.expectTransfers);
    EXPECT_EQ(lb->keptBytes(kReadPipe), s.expectKept);
  }
}

// A write goes out in 1024-byte slices and arrives whole and in order.
TEST_F(LibusbBusTest, WritesIn1024ByteSlices) {
  ASSERT_NO_FATAL_FAILURE(openDevice());
  auto data = bytes(1500, 7);
  Completion c = dev->write(data);
  EXPECT_EQ(c.status, kStatusSuccess);
  EXPECT_EQ(c.information, data.size());
  EXPECT_EQ(mock.outRequests(), (std::vector<size_t>{1024, 476}));
  EXPECT_EQ(mock.received(), data);
}

// Each pipe reset clears the halt of its endpoint; a halted read pipe fails reads until then.
TEST_F(LibusbBusTest, PipeResetClearsTheHalt) {
  ASSERT_NO_FATAL_FAILURE(openDevice());
  mock.halt(kIn);
  read(8, kStatusUnsuccessful);
  dev->close();  // a read leaves the busy flag set until close
  ASSERT_TRUE(dev->create().ok());

  const struct {
    uint32_t code;
    uint8_t endpoint;
  } resets[] = {{kIoctlResetReadPipe, kIn}, {kIoctlResetWritePipe, kOut},
                {kIoctlResetNotifyPipe, kNote}};
  for (const auto& r : resets) {
    SCOPED_TRACE(r.endpoint);
    std::vector<uint8_t> none;
    EXPECT_EQ(dev->control(r.code, none, none).status, kStatusSuccess);
    EXPECT_EQ(mock.clearedHalts(), std::vector<unsigned>{r.endpoint});
  }
  mock.send({1, 2, 3});
  EXPECT_EQ(read(8), (std::vector<uint8_t>{1, 2, 3}));
}

// A read with nothing arriving times out and its transfer is taken back; a transfer that
// received whole packets but no end before the timeout hands those bytes over.
TEST_F(LibusbBusTest, ReadTimeout) {
  ASSERT_NO_FATAL_FAILURE(openDevice());
  setTimeout(100);
  EXPECT_TRUE(read(16, kStatusInsufficientResources).empty());
  EXPECT_EQ(mock.discards(), 1);
  EXPECT_EQ(mock.pending(kIn), 0u);

  auto packet = bytes(kPacket, 1);
  mock.send(packet);
  EXPECT_EQ(read(1024), packet);
  EXPECT_EQ(mock.discards(), 2);
}

// A notification arrives through the interrupt pipe; a wait that is cancelled takes its
// transfer back.
TEST_F(LibusbBusTest, NotificationArrivesAndCancels) {
  ASSERT_NO_FATAL_FAILURE(openDevice());
  auto wait = [&] {
    return std::async(std::launch::async, [&] {
      std::vector<uint8_t> out(16);
      Completion c = dev->control(kIoctlWaitNotification, {}, out);
      out.resize(c.information);
      return std::make_pair(c.status, out);
    });
  };
  auto first = wait();
  ASSERT_TRUE(eventually([&] { return mock.pending(kNote) == 1; }));
  mock.notify({0xA5, 0x01, 0x02});
  auto [status, data] = first.get();
  EXPECT_EQ(status, kStatusSuccess);
  EXPECT_EQ(data, (std::vector<uint8_t>{0xA5, 0x01, 0x02}));

  auto second = wait();
  ASSERT_TRUE(eventually([&] { return mock.pending(kNote) == 1; }));
  std::vector<uint8_t> none;
  EXPECT_TRUE(dev->control(kIoctlCancelNotification, none, none).ok());
  EXPECT_EQ(second.get().first, kStatusCancelled);
  EXPECT_TRUE(eventually([&] { return mock.pending(kNote) == 0; }));
  EXPECT_EQ(mock.discards(), 1);
}

// Pulling the device wakes a read in progress with the removed status, and a notification
// wait too; the hot-plug event then reaches the bus's listener once, on another thread, and
// the device is no longer listed.
TEST_F(LibusbBusTest, RemovalDuringARead) {
  ASSERT_NO_FATAL_FAILURE(openDevice());
  setTimeout(5000);
  std::atomic<int> removals{0};
  dev->setRemovalListener([&] { ++removals; });
  std::atomic<int> hotplugs{0};
  std::thread::id hotplugThread;
  bus->setHotplugListener([&] {
    hotplugThread = std::this_thread::get_id();
    ++hotplugs;
  });

  auto waiting = std::async(std::launch::async, [&] {
    std::vector<uint8_t> out(16);
    return dev->control(kIoctlWaitNotification, {}, out);
  });
  ASSERT_TRUE(eventually([&] { return mock.pending(kNote) == 1; }));
  auto reading = std::async(std::launch::async, [&] {
    std::vector<uint8_t> buf(64);
    return dev->read(buf);
  });
  ASSERT_TRUE(eventually([&] { return mock.pending(kIn) == 1; }));
  const auto start = std::chrono::steady_clock::now();
  mock.unplug();
  EXPECT_EQ(reading.get().status, kStatusDeviceRemoved);
  // The wait ends with the failed transfer or with the removal's cancel, whichever the
  // device model sees first.
  const uint32_t waitStatus = waiting.get().status;
  EXPECT_TRUE(waitStatus == kStatusDeviceRemoved || waitStatus == kStatusCancelled)
      << std::hex << waitStatus;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(dev->state(), DeviceState::Removed);
  EXPECT_EQ(removals, 1);

  Sandbox::get().announceRemoval(plugged);
  EXPECT_TRUE(eventually([&] { return hotplugs > 0; }));
  EXPECT_NE(hotplugThread, std::this_thread::get_id());
  EXPECT_TRUE(eventually([&] { return !listed(provider, "usb 1-4"); }));
  EXPECT_EQ(hotplugs, 1);

  std::vector<uint8_t> buf(8);
  EXPECT_EQ(dev->read(buf).status, kStatusDeviceRemoved);
}

// A listed device that cannot be opened yields no bus and a reason. (libusb itself forgets
// a device whose node has gone.)
TEST_F(LibusbBusTest, DeviceThatWillNotOpen) {
  const struct {
    const char* what;
    std::function<void()> spoil;
    const char* reasonHas;
    bool listedAfter;
  } cases[] = {
      {"interface claimed elsewhere", [&] { mock.refuseClaim(); }, "claim", true},
      {"device node gone",
       [&] { std::remove((Sandbox::get().root() + plugged.devnode).c_str()); }, "open", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil();
    std::string error;
    EXPECT_EQ(provider.open("usb 1-4", error), nullptr);
    EXPECT_NE(error.find(c.reasonHas), std::string::npos) << error;
    EXPECT_EQ(listed(provider, "usb 1-4"), c.listedAfter);
  }
}
