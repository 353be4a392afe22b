/*
 * Drives USB devices matching the configured vendor and product ids through libusb. A process-wide
 * context owns one event thread that handles libusb events and then runs work posted to it; each
 * opened bus registers a watch, so a hot-plug departure reaches that bus's listener from this
 * thread. Reads and writes use libusb's blocking calls and keep surplus read bytes per endpoint.
 * The one notification transfer is asynchronous: its callback records the result in a shared slot
 * and posts dispatchNote, and cancellation and the bus destructor clear the owed completion under
 * the slot's lock, so a dropped completion is not delivered.
 */
#include "driver/libusb_bus.h"

#include "driver/status.h"
#include "driver/usb_ids.h"

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <span>
#include <thread>

namespace dorn {

// The process-wide libusb context and its event thread.
class LibusbContext {
public:
  // The context, created on first use; null and a reason when libusb cannot start (a later
  // call tries again, say once the USB file system is there).
  static std::shared_ptr<LibusbContext> get(std::string& error);
  ~LibusbContext();

  libusb_context* ctx() const { return ctx_; }
  // The bus compares against this before waiting for a dispatch or listener to end, since waiting
  // on the event thread would block the thread that has to finish them.
  bool onEventThread() const { return std::this_thread::get_id() == thread_.get_id(); }
  // Runs `work` on the event thread, outside libusb's event handling.
  void post(std::function<void()> work);
  // Watches are held weakly, so a destroyed bus drops out on its own; expired entries are pruned
  // on each add.
  void addWatch(const std::shared_ptr<LibusbWatch>& watch);
  // Handles events on this thread until `done` holds or `limit` passes; for waits that must
  // not depend on the event thread (which may be the caller).
  void waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit);

private:
  explicit LibusbContext(libusb_context* ctx);
  static int LIBUSB_CALL onHotplug(libusb_context*, libusb_device* device,
                                   libusb_hotplug_event event, void* self);
  void deviceLeft(libusb_device* device);
  void run();
  void drain();

  libusb_context* ctx_;
  // True only when hot-plug registration succeeded; otherwise removal shows up only as a
  // transfer's NoDevice.
  bool hotplug_ = false;
  libusb_hotplug_callback_handle hotplugHandle_{};
  std::atomic<bool> stop_{false};
  // Guards posted_ and watches_.
  std::mutex m_;
  std::deque<std::function<void()>> posted_;
  std::vector<std::weak_ptr<LibusbWatch>> watches_;
  std::thread thread_;
};

// Who wants to hear that one opened device left the bus.
struct LibusbWatch {
  explicit LibusbWatch(libusb_device* d) : device(d) {}
  void fire();

  libusb_device* const device;
  std::mutex m;
  std::condition_variable cv;
  std::function<void()> listener;
  // Set once hot-plug reported this device gone.
  bool left = false;
  // Makes the listener run at most once.
  bool fired = false;
  // True while the listener runs outside m, so the bus destructor can wait for it to return.
  bool calling = false;
};

// The notification transfer of one bus and the completion owed to its submitter.
struct LibusbNoteSlot {
  LibusbContext* context = nullptr;
  std::mutex m;
  std::condition_variable cv;
  UsbBus::NotificationDone done;   // set while a completion is owed
  libusb_transfer* xfer = nullptr;  // in flight (possibly cancelled)
  bool ready = false;               // finished, completion posted
  // True while done runs outside the lock; cancelNotification and the destructor wait on cv for it
  // to clear.
  bool dispatching = false;
  // Set by the bus destructor so that no later result is posted or dispatched.
  bool closed = false;
  BusStatus status = BusStatus::Ok;
  std::vector<uint8_t> data;
};

namespace {

using std::chrono::milliseconds;

// Bit 7 of a USB endpoint address marks an IN (device-to-host) endpoint.
constexpr uint8_t kEndpointIn = 0x80;

// Maps the return code of a synchronous libusb call; every other error collapses to Error.
BusStatus statusOf(int libusbError) {
  switch (libusbError) {
    case LIBUSB_SUCCESS: return BusStatus::Ok;
    case LIBUSB_ERROR_TIMEOUT: return BusStatus::Timeout;
    case LIBUSB_ERROR_NO_DEVICE: return BusStatus::NoDevice;
    default: return BusStatus::Error;
  }
}

// Maps an asynchronous transfer's status; any other status, a stall for one, becomes Error.
BusStatus statusOf(libusb_transfer_status s) {
  switch (s) {
    case LIBUSB_TRANSFER_COMPLETED: return BusStatus::Ok;
    case LIBUSB_TRANSFER_TIMED_OUT: return BusStatus::Timeout;
    case LIBUSB_TRANSFER_CANCELLED: return BusStatus::Cancelled;
    case LIBUSB_TRANSFER_NO_DEVICE: return BusStatus::NoDevice;
    default: return BusStatus::Error;
  }
}

// Runs on the event thread as posted work. It delivers only if the result is still ready, still
// owed and the bus not closed; otherwise a cancel or the destructor already took the completion.
// Status and data are copied so that done runs without the lock, which lets done submit the next
// notification, since submitNotification takes the same lock.
void dispatchNote(const std::shared_ptr<LibusbNoteSlot>& slot) {
  UsbBus::NotificationDone done;
  BusStatus status;
  std::vector<uint8_t> data;
  {
    std::lock_guard g(slot->m);
    if (!slot->ready || !slot->done || slot->closed) return;  // cancelled meanwhile
    done = std::move(slot->done);
    slot->done = nullptr;
    slot->ready = false;
    slot->dispatching = true;
    status = slot->status;
    data = slot->data;
  }
  done(status, data);
  std::lock_guard g(slot->m);
  slot->dispatching = false;
  slot->cv.notify_all();
}

// Runs inside libusb's event handling, on whichever thread handles events: it only records
// the result and posts the completion.
void LIBUSB_CALL onNotification(libusb_transfer* t) {
  // user_data is a heap copy of the slot pointer made at submit; moving it out keeps the slot
  // alive through this callback even after the bus is destroyed.
  auto* holder = static_cast<std::shared_ptr<LibusbNoteSlot>*>(t->user_data);
  std::shared_ptr<LibusbNoteSlot> slot = std::move(*holder);
  delete holder;
  {
    std::lock_guard g(slot->m);
    slot->xfer = nullptr;
    slot->status = statusOf(t->status);
    // A negative actual_length is clamped to zero bytes.
    slot->data.assign(t->buffer, t->buffer + std::max(0, t->actual_length));
    if (slot->status != BusStatus::Ok) slot->data.clear();
    // When nothing is owed, the result is only recorded; clearing xfer still releases the
    // destructor's and a resubmission's waits.
    if (slot->done && !slot->closed) {
      slot->ready = true;
      // Posting keeps done out of libusb's event handling.
      slot->context->post([slot] { dispatchNote(slot); });
    }
    slot->cv.notify_all();
  }
  libusb_free_transfer(t);  // frees the buffer too (LIBUSB_TRANSFER_FREE_BUFFER)
}

// Bus 1 with ports {2,3} gives "usb 1-2.3". When port numbers cannot be read, including a path
// deeper than the 8-byte buffer, the name falls back to the bus and device address.
std::string deviceName(libusb_device* d) {
  std::string name = "usb " + std::to_string(libusb_get_bus_number(d));
  uint8_t ports[8];
  const int n = libusb_get_port_numbers(d, ports, sizeof ports);
  if (n <= 0) return name + "/" + std::to_string(libusb_get_device_address(d));
  for (int i = 0; i < n; ++i) name += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
  return name;
}

// A device matches only if its descriptor can be read and both ids are equal.
bool isDorn(libusb_device* d) {
  libusb_device_descriptor desc{};
  return libusb_get_device_descriptor(d, &desc) == LIBUSB_SUCCESS &&
         desc.idVendor == kDornVendorId && desc.idProduct == kDornProductId;
}

// Owns one libusb device list. A failed listing gives an empty span. Freeing with unref set drops
// the list's references, so a device kept past the list must take its own reference.
struct DeviceList {
  explicit DeviceList(libusb_context* ctx) {
    const ssize_t n = libusb_get_device_list(ctx, &list);
    count = n < 0 ? 0 : size_t(n);
  }
  ~DeviceList() {
    if (list) libusb_free_device_list(list, 1);
  }
  DeviceList(const DeviceList&) = delete;
  DeviceList& operator=(const DeviceList&) = delete;
  std::span<libusb_device*> devices() const { return {list, count}; }

  libusb_device** list = nullptr;
  size_t count = 0;
};

}  // namespace

// ---------------------------------------------------------------------------------------

std::shared_ptr<LibusbContext> LibusbContext::get(std::string& error) {
  // A failed init leaves instance null, so the next call tries again; a created context stays in
  // the static for the rest of the process.
  static std::mutex m;
  static std::shared_ptr<LibusbContext> instance;
  std::lock_guard g(m);
  if (instance) return instance;
  libusb_context* ctx = nullptr;
  const int r = libusb_init(&ctx);
  if (r != LIBUSB_SUCCESS) {
    error = std::string("USB is not available: ") + libusb_strerror(r);
    return nullptr;
  }
  instance.reset(new LibusbContext(ctx));
  return instance;
}

LibusbContext::LibusbContext(libusb_context* ctx) : ctx_(ctx) {
  // Registers only for device-left events of the matching ids, passing this context as the
  // callback's user data.
  if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
    hotplug_ = libusb_hotplug_register_callback(
                   ctx_, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, LIBUSB_HOTPLUG_NO_FLAGS,
                   kDornVendorId, kDornProductId, LIBUSB_HOTPLUG_MATCH_ANY, &onHotplug, this,
                   &hotplugHandle_) == LIBUSB_SUCCESS;
  }
  // The thread starts last, after the hot-plug registration it may serve.
  thread_ = std::thread([this] { run(); });
}

LibusbContext::~LibusbContext() {
  // Setting stop_ and interrupting event handling makes run() finish its current slice, drain and
  // exit; deregistration and libusb_exit come only after the join, so no event handling overlaps
  // them.
  stop_ = true;
  libusb_interrupt_event_handler(ctx_);
  if (thread_.joinable()) thread_.join();
  if (hotplug_) libusb_hotplug_deregister_callback(ctx_, hotplugHandle_);
  libusb_exit(ctx_);
}

int LIBUSB_CALL LibusbContext::onHotplug(libusb_context*, libusb_device* device,
                                         libusb_hotplug_event event, void* self) {
  // Called inside libusb's event handling; posting defers deviceLeft and its listeners until after
  // it.
  if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT) {
    // Held until the posted work ran, so the address cannot meanwhile name another device.
    libusb_ref_device(device);
    auto* ctx = static_cast<LibusbContext*>(self);
    ctx->post([ctx, device] {
      ctx->deviceLeft(device);
      libusb_unref_device(device);
    });
  }
  return 0;  // stay registered
}

// The interrupt wakes run() from its 250 ms slice, so the work runs without waiting for the slice
// to end.
void LibusbContext::post(std::function<void()> work) {
  {
    std::lock_guard g(m_);
    posted_.push_back(std::move(work));
  }
  libusb_interrupt_event_handler(ctx_);
}

void LibusbContext::addWatch(const std::shared_ptr<LibusbWatch>& watch) {
  std::lock_guard g(m_);
  std::erase_if(watches_, [](const std::weak_ptr<LibusbWatch>& w) { return w.expired(); });
  watches_.push_back(watch);
}

// Watches are matched by device pointer. Hits are collected under m_, and left is set and the
// listener fired after m_ is released, so a listener may post or add watches without deadlock.
void LibusbContext::deviceLeft(libusb_device* device) {
  std::vector<std::shared_ptr<LibusbWatch>> hits;
  {
    std::lock_guard g(m_);
    for (const auto& w : watches_)
      if (auto s = w.lock(); s && s->device == device) hits.push_back(std::move(s));
  }
  for (const auto& w : hits) {
    {
      std::lock_guard g(w->m);
      w->left = true;
    }
    w->fire();
  }
}

// Needs both the departure and a listener, so whichever of deviceLeft and the late post from
// setHotplugListener comes second triggers the single call.
void LibusbWatch::fire() {
  std::function<void()> call;
  {
    std::lock_guard g(m);
    if (!left || fired || !listener) return;
    fired = true;
    calling = true;
    call = listener;
  }
  call();
  std::lock_guard g(m);
  calling = false;
  cv.notify_all();
}

// Handles events itself in 20 ms slices, so progress does not depend on another thread; done is
// checked before each slice.
void LibusbContext::waitFor(const std::function<bool()>& done, milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    timeval tv{0, 20000};
    libusb_handle_events_timeout_completed(ctx_, &tv, nullptr);
  }
}

// drain runs after every slice, so posted work runs outside libusb's callbacks; the final drain
// runs work posted during shutdown.
void LibusbContext::run() {
  while (!stop_) {
    timeval tv{0, 250000};
    libusb_handle_events_timeout_completed(ctx_, &tv, nullptr);
    drain();
  }
  drain();
}

// Work runs outside m_, so it may post more, which the same loop then picks up.
void LibusbContext::drain() {
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard g(m_);
      if (posted_.empty()) return;
      work = std::move(posted_.front());
      posted_.pop_front();
    }
    work();
  }
}

// ---------------------------------------------------------------------------------------

LibusbBus::LibusbBus(std::shared_ptr<LibusbContext> context, libusb_device* device,
                     libusb_device_handle* handle, int interfaceNumber,
                     std::vector<Endpoint> endpoints)
    : context_(std::move(context)),
      device_(device),
      handle_(handle),
      interface_(interfaceNumber),
      endpoints_(std::move(endpoints)),
      note_(std::make_shared<LibusbNoteSlot>()),
      watch_(std::make_shared<LibusbWatch>(device)) {
  // The slot reaches the context by raw pointer; the bus's context_ keeps the context alive while
  // the bus exists.
  note_->context = context_.get();
  // Lets deviceLeft find this bus by its device pointer.
  context_->addWatch(watch_);
}

LibusbBus::~LibusbBus() {
  {
    std::lock_guard g(note_->m);
    // Closed and a cleared done stop any later post or dispatch before the cancel.
    note_->closed = true;
    note_->done = nullptr;
    if (note_->xfer) libusb_cancel_transfer(note_->xfer);
  }
  // The transfer must be back before its handle closes.
  context_->waitFor(
      [this] {
        std::lock_guard g(note_->m);
        return note_->xfer == nullptr;
      },
      milliseconds(2000));
  // On the event thread a running dispatch or listener would be this thread's own caller, so the
  // waits below are skipped there.
  const bool here = context_->onEventThread();
  {
    std::unique_lock lk(note_->m);
    if (!here) note_->cv.wait(lk, [&] { return !note_->dispatching; });
  }
  {
    std::unique_lock lk(watch_->m);
    // Cleared before the wait, so fire cannot start a new call.
    watch_->listener = nullptr;
    if (!here) watch_->cv.wait(lk, [&] { return !watch_->calling; });
  }
  // The interface is released and the handle closed only after the notification transfer is back
  // or the 2 s limit passed; the unref balances the reference taken in open.
  libusb_release_interface(handle_, interface_);
  libusb_close(handle_);
  libusb_unref_device(device_);
}

// Pipe n is the n-th endpoint in descriptor order; a negative or out-of-range pipe gives null.
LibusbBus::Endpoint* LibusbBus::endpoint(int pipe) {
  if (pipe < 0 || size_t(pipe) >= endpoints_.size()) return nullptr;
  return &endpoints_[size_t(pipe)];
}

size_t LibusbBus::packetSize(int pipe) const {
  return pipe >= 0 && size_t(pipe) < endpoints_.size() ? endpoints_[size_t(pipe)].maxPacket : 0;
}

size_t LibusbBus::keptBytes(int pipe) const {
  std::lock_guard g(pipesMutex_);
  return pipe >= 0 && size_t(pipe) < endpoints_.size() ? endpoints_[size_t(pipe)].kept.size()
                                                        : 0;
}

// Interrupt endpoints use the interrupt call and every other type the bulk call; a timeout of 0 or
// below becomes 1 ms.
int LibusbBus::transfer(Endpoint& ep, uint8_t* data, int length, int* done,
                        milliseconds timeout) {
  // libusb reads a timeout of 0 as "wait for ever".
  const auto ms = static_cast<unsigned>(std::max<milliseconds::rep>(1, timeout.count()));
  if (ep.type == LIBUSB_TRANSFER_TYPE_INTERRUPT)
    return libusb_interrupt_transfer(handle_, ep.address, data, length, done, ms);
  return libusb_bulk_transfer(handle_, ep.address, data, length, done, ms);
}

// No libusb call: it reports only what hot-plug has flagged.
BusStatus LibusbBus::configure() {
  std::lock_guard g(watch_->m);
  return watch_->left ? BusStatus::NoDevice : BusStatus::Ok;
}

// Kept bytes are served first without touching the bus: with 10 kept and a 4-byte buf, 4 are
// copied and 6 remain. Otherwise the request is rounded up to whole packets: a 100-byte buf with
// 64-byte packets asks for 128, and if all 128 arrive, 100 are returned and 28 kept.
BusResult LibusbBus::readTransfer(int pipe, std::span<uint8_t> buf, milliseconds timeout) {
  Endpoint* ep = endpoint(pipe);
  if (!ep || !(ep->address & kEndpointIn)) return {BusStatus::Error, 0};
  if (buf.empty()) return {};
  {
    std::lock_guard g(pipesMutex_);
    if (!ep->kept.empty()) {
      const size_t n = std::min(buf.size(), ep->kept.size());
      std::copy_n(ep->kept.begin(), n, buf.begin());
      ep->kept.erase(ep->kept.begin(), ep->kept.begin() + long(n));
      return {BusStatus::Ok, n};
    }
  }
  // A packet size of 0 is treated as 1, which means no rounding and no division by zero.
  const size_t packet = ep->maxPacket ? ep->maxPacket : 1;
  std::vector<uint8_t> whole((buf.size() + packet - 1) / packet * packet);
  int got = 0;
  const int r = transfer(*ep, whole.data(), int(whole.size()), &got, timeout);
  const size_t received = size_t(std::max(0, got));
  BusStatus st = statusOf(r);
  // A timed-out transfer may have taken whole packets that did not end it; they are the
  // device's data all the same.
  if (st == BusStatus::Timeout && received > 0) st = BusStatus::Ok;
  // Any other failure reports no bytes, even if some arrived.
  if (st != BusStatus::Ok) return {st, 0};
  const size_t n = std::min(buf.size(), received);
  std::copy_n(whole.begin(), n, buf.begin());
  if (received > n) {
    std::lock_guard g(pipesMutex_);
    // Replaces kept, which was empty when this read began.
    ep->kept.assign(whole.begin() + long(n), whole.begin() + long(received));
  }
  return {BusStatus::Ok, n};
}

BusResult LibusbBus::writeTransfer(int pipe, std::span<const uint8_t> data,
                                   milliseconds timeout) {
  Endpoint* ep = endpoint(pipe);
  if (!ep || (ep->address & kEndpointIn)) return {BusStatus::Error, 0};
  if (data.empty()) return {};
  int sent = 0;
  // libusb does not write through its buffer; the cast only fits its signature.
  const int r = transfer(*ep, const_cast<uint8_t*>(data.data()), int(data.size()), &sent,
                         timeout);
  const BusStatus st = statusOf(r);
  // On a timeout the bytes already sent are still reported, along with the Timeout status.
  if (st == BusStatus::NoDevice || st == BusStatus::Error) return {st, 0};
  return {st, size_t(std::max(0, sent))};
}

BusStatus LibusbBus::resetPipe(int pipe, milliseconds) {
  Endpoint* ep = endpoint(pipe);
  if (!ep) return BusStatus::Error;
  {
    // Bytes kept from before the reset belong to the exchange the reset ends.
    std::lock_guard g(pipesMutex_);
    ep->kept.clear();
  }
  return statusOf(libusb_clear_halt(handle_, ep->address));
}

// Refuses when a completion is already owed. A cancelled transfer still in flight is awaited for
// up to 1 s by handling events on this thread, then both are checked again, since another submit
// may have run meanwhile.
BusStatus LibusbBus::submitNotification(NotificationDone done) {
  Endpoint* ep = endpoint(kNotifyPipe);
  if (!ep || !(ep->address & kEndpointIn)) return BusStatus::Error;
  std::unique_lock lk(note_->m);
  if (note_->done) return BusStatus::Error;  // one notification transfer at a time
  if (note_->xfer) {
    // A cancelled transfer still on its way back: the pipe takes one transfer at a time.
    lk.unlock();
    context_->waitFor(
        [this] {
          std::lock_guard g(note_->m);
          return note_->xfer == nullptr;
        },
        milliseconds(1000));
    lk.lock();
    if (note_->xfer || note_->done) return BusStatus::Error;
  }
  libusb_transfer* t = libusb_alloc_transfer(0);
  // The buffer comes from malloc because the FREE_BUFFER flag makes libusb free it along with the
  // transfer.
  auto* buffer = static_cast<unsigned char*>(std::malloc(kNotificationSize));
  if (!t || !buffer) {
    std::free(buffer);
    if (t) libusb_free_transfer(t);
    return BusStatus::Error;
  }
  // Owned by the callback, or deleted here when the submit fails.
  auto* holder = new std::shared_ptr<LibusbNoteSlot>(note_);
  if (ep->type == LIBUSB_TRANSFER_TYPE_INTERRUPT)
    libusb_fill_interrupt_transfer(t, handle_, ep->address, buffer, int(kNotificationSize),
                                   &onNotification, holder, 0);
  else
    libusb_fill_bulk_transfer(t, handle_, ep->address, buffer, int(kNotificationSize),
                              &onNotification, holder, 0);
  t->flags = LIBUSB_TRANSFER_FREE_BUFFER;
  // Set while still holding note_->m, so a callback that fires at once blocks on the lock and then
  // finds done and xfer in place; timeout 0 above means the transfer waits without limit.
  note_->done = std::move(done);
  note_->ready = false;
  note_->xfer = t;
  const int r = libusb_submit_transfer(t);
  if (r != LIBUSB_SUCCESS) {
    note_->done = nullptr;
    note_->xfer = nullptr;
    delete holder;
    libusb_free_transfer(t);
    return r == LIBUSB_ERROR_NO_DEVICE ? BusStatus::NoDevice : BusStatus::Error;
  }
  return BusStatus::Ok;
}

// Taking done under the lock makes an already posted dispatchNote find nothing and return. If
// dispatchNote already holds it, this waits for the call to end, except on the event thread, so
// done is never called after this returns.
void LibusbBus::cancelNotification() {
  NotificationDone done;
  {
    std::unique_lock lk(note_->m);
    if (note_->done) {
      done = std::move(note_->done);
      note_->done = nullptr;
      note_->ready = false;  // a completion already posted is dropped
      if (note_->xfer) libusb_cancel_transfer(note_->xfer);
    } else if (note_->dispatching && !context_->onEventThread()) {
      // The completion is being delivered right now: let it finish first.
      note_->cv.wait(lk, [&] { return !note_->dispatching; });
    }
  }
  if (done) done(BusStatus::Cancelled, {});
}

// If the device left before any listener was set, the new listener is called once, from the event
// thread.
void LibusbBus::setHotplugListener(std::function<void()> listener) {
  bool late;
  {
    std::lock_guard g(watch_->m);
    watch_->listener = std::move(listener);
    late = watch_->left && !watch_->fired && watch_->listener;
  }
  // The device left before anyone listened: tell the new listener, from the event thread.
  if (late) context_->post([w = watch_] { w->fire(); });
}

// ---------------------------------------------------------------------------------------

std::vector<std::string> LibusbProvider::devices() {
  std::string error;
  auto context = LibusbContext::get(error);
  if (!context) return {};
  DeviceList list(context->ctx());
  struct Found {
    int bus;
    std::vector<uint8_t> ports;
    std::string name;
  };
  std::vector<Found> found;
  for (libusb_device* d : list.devices()) {
    if (!isDorn(d)) continue;
    uint8_t ports[8];
    const int n = std::max(0, libusb_get_port_numbers(d, ports, sizeof ports));
    found.push_back({libusb_get_bus_number(d), {ports, ports + n}, deviceName(d)});
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.bus != b.bus ? a.bus < b.bus : a.ports < b.ports;
  });
  std::vector<std::string> names;
  for (auto& f : found) names.push_back(std::move(f.name));
  return names;
}

std::unique_ptr<UsbBus> LibusbProvider::open(const std::string& device, std::string& error) {
  auto context = LibusbContext::get(error);
  if (!context) return nullptr;
  DeviceList list(context->ctx());
  libusb_device* dev = nullptr;
  for (libusb_device* d : list.devices())
    if (isDorn(d) && deviceName(d) == device) dev = d;
  if (!dev) {
    error = "no such device";
    return nullptr;
  }

  // Falls back to the first configuration when no active one can be read.
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(dev, &config) != LIBUSB_SUCCESS &&
      libusb_get_config_descriptor(dev, 0, &config) != LIBUSB_SUCCESS) {
    error = "no configuration descriptor";
    return nullptr;
  }
  int interfaceNumber = -1;
  std::vector<LibusbBus::Endpoint> endpoints;
  // Only the first interface's first alternate setting is used; its endpoints become pipes in
  // descriptor order.
  if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
    const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
    interfaceNumber = alt.bInterfaceNumber;
    for (int i = 0; i < alt.bNumEndpoints; ++i) {
      const libusb_endpoint_descriptor& e = alt.endpoint[i];
      LibusbBus::Endpoint ep;
      ep.address = e.bEndpointAddress;
      // The low two bits give the transfer type; the low 11 bits of wMaxPacketSize give the packet
      // size, and the bits above them count extra transactions.
      ep.type = e.bmAttributes & 0x03;
      ep.maxPacket = e.wMaxPacketSize & 0x07FF;
      endpoints.push_back(std::move(ep));
    }
  }
  libusb_free_config_descriptor(config);
  if (interfaceNumber < 0) {
    error = "the device has no interface";
    return nullptr;
  }
  // True when the endpoint exists, points the wanted way and is bulk or interrupt.
  auto transferEndpoint = [&](size_t i, bool in) {
    return i < endpoints.size() && bool(endpoints[i].address & kEndpointIn) == in &&
           (endpoints[i].type == LIBUSB_TRANSFER_TYPE_BULK ||
            endpoints[i].type == LIBUSB_TRANSFER_TYPE_INTERRUPT);
  };
  if (!transferEndpoint(kReadPipe, true) || !transferEndpoint(kWritePipe, false)) {
    error = "the first interface's endpoints 0 and 1 are not an IN and an OUT pipe";
    return nullptr;
  }

  libusb_device_handle* handle = nullptr;
  if (int r = libusb_open(dev, &handle); r != LIBUSB_SUCCESS) {
    error = std::string("cannot open: ") + libusb_strerror(r);
    if (r == LIBUSB_ERROR_ACCESS)
      error += " (the udev rule 70-tarvik-dorn.rules gives the logged-in user access)";
    return nullptr;
  }
  if (int r = libusb_claim_interface(handle, interfaceNumber); r != LIBUSB_SUCCESS) {
    error = "cannot claim interface " + std::to_string(interfaceNumber) + ": " +
            libusb_strerror(r);
    // The handle is closed here, since no bus takes it over.
    libusb_close(handle);
    return nullptr;
  }
  // The extra device reference outlives the DeviceList, whose destructor drops the list's own
  // references.
  return std::unique_ptr<UsbBus>(new LibusbBus(std::move(context), libusb_ref_device(dev),
                                               handle, interfaceNumber,
                                               std::move(endpoints)));
}

}  // namespace dorn
