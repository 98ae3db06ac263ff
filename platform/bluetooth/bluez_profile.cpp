/*
 * Registers a BlueZ profile over D-Bus and serves the Profile1 object that BlueZ calls back on.
 * registerProfile builds a Loop, whose start() spawns a worker thread that opens the bus, exports
 * the method table at the object path, subscribes to NameOwnerChanged for org.bluez and calls
 * RegisterProfile; start() blocks on a promise until that setup result is known. On success the
 * worker alternates sd_bus_process with a poll on the bus descriptor and an eventfd, until stop()
 * sets stopping_ and writes the eventfd; it then unregisters and closes the bus. registered_ is
 * shared between threads and cleared by an atomic exchange, so the lost handler fires at most
 * once.
 */
#include "platform/bluetooth/bluez_profile.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <future>
#include <thread>
#include <utility>

#include "core/common/logging.h"
#include "platform/bluetooth/bluetooth_address.h"

namespace veltramonic {
namespace platform {

namespace {

constexpr const char* kBluezService = "org.bluez";
constexpr const char* kProfileManagerPath = "/org/bluez";
constexpr const char* kProfileManagerInterface = "org.bluez.ProfileManager1";
constexpr const char* kProfileInterface = "org.bluez.Profile1";

// Microseconds on CLOCK_MONOTONIC, the clock of the absolute deadline that sd_bus_get_timeout
// reports.
std::uint64_t monotonicMicroseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

// Frees what sd-bus hands out when the scope ends.
struct BusError {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ~BusError() { sd_bus_error_free(&error); }
};
struct MessageRef {
  sd_bus_message* message = nullptr;
  ~MessageRef() { sd_bus_message_unref(message); }
};

// Appends one {key: variant} entry to an open a{sv} array: it opens the 'e' entry, writes the key,
// opens a variant whose signature is the single type character, writes the value, then closes both
// containers. Each step runs only while r is non-negative, so the first failing code is returned.
// For 'b' the value must point at an int, because sd-bus reads booleans as int.
int appendOption(sd_bus_message* message, const char* key, char type, const void* value) {
  const char contents[2] = {type, '\0'};
  int r = sd_bus_message_open_container(message, 'e', "sv");
  if (r >= 0)
    r = sd_bus_message_append_basic(message, 's', key);
  if (r >= 0)
    r = sd_bus_message_open_container(message, 'v', contents);
  if (r >= 0)
    r = sd_bus_message_append_basic(message, type, value);
  if (r >= 0)
    r = sd_bus_message_close_container(message);
  if (r >= 0)
    r = sd_bus_message_close_container(message);
  return r;
}

// Empty strings and absent channel or PSM are left out, so BlueZ uses its defaults for them. The
// two Require flags and AutoConnect (fixed at false) are sent whenever the earlier steps
// succeeded. The array is closed last; any failure skips every later step.
int appendOptions(sd_bus_message* message, const BluezProfileOptions& options) {
  int r = sd_bus_message_open_container(message, 'a', "{sv}");
  if (r >= 0 && !options.name.empty())
    r = appendOption(message, "Name", 's', options.name.c_str());
  if (r >= 0 && !options.role.empty())
    r = appendOption(message, "Role", 's', options.role.c_str());
  // &*options.channel points into the optional itself, which lives for the whole call; 'q' sends
  // it as a uint16.
  if (r >= 0 && options.channel)
    r = appendOption(message, "Channel", 'q', &*options.channel);
  if (r >= 0 && options.psm)
    r = appendOption(message, "PSM", 'q', &*options.psm);
  const int authentication = options.requireAuthentication ? 1 : 0;
  const int authorization = options.requireAuthorization ? 1 : 0;
  if (r >= 0)
    r = appendOption(message, "RequireAuthentication", 'b', &authentication);
  if (r >= 0)
    r = appendOption(message, "RequireAuthorization", 'b', &authorization);
  const int autoConnect = 0;
  if (r >= 0)
    r = appendOption(message, "AutoConnect", 'b', &autoConnect);
  if (r >= 0 && !options.serviceRecord.empty()) {
    r = appendOption(message, "ServiceRecord", 's', options.serviceRecord.c_str());
  }
  if (r >= 0)
    r = sd_bus_message_close_container(message);
  return r;
}

// Checked in order: no owner for the name gives DaemonAbsent; -ETIMEDOUT or a NoReply/Timeout
// error gives NoAnswer; any other named error outside the System.Error. family (errno-mapped
// names) gives Refused. Everything else, System.Error.* names and a bare negative result included,
// counts as BusUnreachable.
BluezProfileFailure classify(int result, const sd_bus_error& error) {
  if (sd_bus_error_has_name(&error, "org.freedesktop.DBus.Error.ServiceUnknown") ||
      sd_bus_error_has_name(&error, "org.freedesktop.DBus.Error.NameHasNoOwner")) {
    return BluezProfileFailure::DaemonAbsent;
  }
  if (result == -ETIMEDOUT || sd_bus_error_has_name(&error, "org.freedesktop.DBus.Error.NoReply") ||
      sd_bus_error_has_name(&error, "org.freedesktop.DBus.Error.Timeout")) {
    return BluezProfileFailure::NoAnswer;
  }
  // 13 is the length of "System.Error.", so only that prefix is compared.
  if (sd_bus_error_is_set(&error) && std::strncmp(error.name, "System.Error.", 13) != 0) {
    return BluezProfileFailure::Refused;
  }
  return BluezProfileFailure::BusUnreachable;
}

// Uses the D-Bus error name, with ": message" appended when a message exists; with no error set it
// falls back to the errno text of the negative result.
std::string errorText(int result, const sd_bus_error& error) {
  if (sd_bus_error_is_set(&error)) {
    return std::string(error.name) +
           (error.message != nullptr ? std::string(": ") + error.message : std::string());
  }
  return std::strerror(-result);
}

}  // namespace

const char* describe(BluezProfileFailure failure) {
  switch (failure) {
    case BluezProfileFailure::None:
      return "registered";
    case BluezProfileFailure::BusUnreachable:
      return "the bus cannot be reached";
    case BluezProfileFailure::DaemonAbsent:
      return "BlueZ (org.bluez) is not on the bus; is bluetoothd running?";
    case BluezProfileFailure::Refused:
      return "BlueZ refused the registration";
    case BluezProfileFailure::NoAnswer:
      return "BlueZ did not answer";
  }
  // Reached only for a value outside the enum's listed cases.
  return "unknown";
}

// Takes the last path component, or the whole string if it has no slash. The component must start
// with "dev_"; its underscores then become colons, so ".../dev_00_11_22_33_44_55" is handed to
// parseBluetoothAddress as "00:11:22:33:44:55", and whatever that returns is the result.
std::optional<std::uint64_t> deviceAddressFromPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string last = path.substr(slash == std::string::npos ? 0 : slash + 1);
  if (last.compare(0, 4, "dev_") != 0) {
    return std::nullopt;
  }
  std::string text = last.substr(4);
  for (char& c : text) {
    if (c == '_') {
      c = ':';
    }
  }
  return parseBluetoothAddress(text);
}

// Owns the bus connection and the worker thread. All bus work runs on that thread, while start(),
// stop() and registered() are called from the owner's thread.
class BluezProfile::Loop {
 public:
  Loop(const BluezProfileSettings& settings, std::string objectPath, BluezProfileOptions options,
       Handlers handlers)
      : settings_(settings),
        objectPath_(std::move(objectPath)),
        options_(std::move(options)),
        handlers_(std::move(handlers)),
        wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  // stop() joins the worker before the eventfd it polls is closed.
  ~Loop() {
    stop();
    if (wake_ >= 0) {
      ::close(wake_);
    }
  }

  // Returns only once the worker has finished setUp. Capturing `started` by reference holds
  // because result.get() waits for set_value, and run() does not touch the promise after that.
  // After a failed setup the thread exits by itself, and stop() still joins it.
  BluezProfileFailure start() {
    if (wake_ < 0) {
      VLT_LOG(kLogError, "BlueZ profile '%s': no event descriptor: %s", options_.name.c_str(),
              std::strerror(errno));
      return BluezProfileFailure::BusUnreachable;
    }
    std::promise<BluezProfileFailure> started;
    std::future<BluezProfileFailure> result = started.get_future();
    thread_ = std::thread([this, &started] { run(started); });
    return result.get();
  }

  // A second call finds the thread already joined and returns at once; ~BluezProfile and then
  // ~Loop both call it.
  void stop() {
    if (!thread_.joinable()) {
      return;
    }
    // Set before the eventfd write, so the woken loop already sees it.
    stopping_ = true;
    const std::uint64_t one = 1;
    if (::write(wake_, &one, sizeof(one)) < 0) {
      // The loop still sees stopping_ at its next wake-up (at most one call timeout away).
    }
    thread_.join();
  }

  bool registered() const { return registered_; }

 private:
  // sd_bus_call takes microseconds: the default 5000 ms becomes 5,000,000 µs.
  std::uint64_t timeoutMicroseconds() const {
    return static_cast<std::uint64_t>(settings_.callTimeout.count()) * 1000u;
  }

  // The setup result goes to the promise before serving, and only a successful setup is served and
  // torn down. The bus is flushed and released on every path; sd_bus_flush_close_unref returns
  // null, which clears bus_.
  void run(std::promise<BluezProfileFailure>& started) {
    ::pthread_setname_np(::pthread_self(), "BluezProfile");
    const BluezProfileFailure failure = setUp();
    started.set_value(failure);
    if (failure == BluezProfileFailure::None) {
      serve();
      tearDown();
    }
    bus_ = sd_bus_flush_close_unref(bus_);
  }

  // Logs one error line and passes the failure on, so each failing path of setUp logs exactly
  // once.
  BluezProfileFailure fail(BluezProfileFailure failure, const std::string& detail) {
    VLT_LOG(kLogError, "BlueZ profile '%s' (%s) not registered: %s (%s)", options_.name.c_str(),
            options_.uuid.c_str(), describe(failure), detail.c_str());
    return failure;
  }

  // The object and the NameOwnerChanged match are in place before RegisterProfile, so neither a
  // NewConnection nor BlueZ leaving right after registration is missed. For an explicit address,
  // sd_bus_set_bus_client makes the connection perform a bus client's Hello handshake.
  BluezProfileFailure setUp() {
    const std::string where =
        settings_.busAddress.empty() ? "the system bus" : settings_.busAddress;
    int r = 0;
    if (settings_.busAddress.empty()) {
      r = sd_bus_open_system(&bus_);
    } else {
      r = sd_bus_new(&bus_);
      if (r >= 0)
        r = sd_bus_set_address(bus_, settings_.busAddress.c_str());
      if (r >= 0)
        r = sd_bus_set_bus_client(bus_, 1);
      if (r >= 0)
        r = sd_bus_start(bus_);
    }
    if (r < 0) {
      return fail(BluezProfileFailure::BusUnreachable, where + ": " + std::strerror(-r));
    }
    // Static because sd-bus keeps a pointer to the table for as long as the object is exported;
    // each method gets `this` as its userdata.
    static const sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Release", "", "", &Loop::onRelease, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("NewConnection", "oha{sv}", "", &Loop::onNewConnection,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("RequestDisconnection", "o", "", &Loop::onRequestDisconnection,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Cancel", "", "", &Loop::onCancel, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};
    // With a null slot, the export lasts as long as the bus connection.
    r = sd_bus_add_object_vtable(bus_, nullptr, objectPath_.c_str(), kProfileInterface, kVtable,
                                 this);
    if (r >= 0) {
      // BlueZ leaving the bus (or being replaced) takes the registration with it.
      r = sd_bus_add_match_async(bus_, nullptr,
                                 "type='signal',sender='org.freedesktop.DBus',"
                                 "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                                 "arg0='org.bluez'",
                                 &Loop::onNameOwnerChanged, nullptr, this);
    }
    if (r < 0) {
      return fail(BluezProfileFailure::BusUnreachable,
                  "exporting " + objectPath_ + ": " + std::strerror(-r));
    }
    // MessageRef and BusError release the call, the reply and the error on every return below.
    MessageRef call;
    MessageRef reply;
    BusError error;
    r = sd_bus_message_new_method_call(bus_, &call.message, kBluezService, kProfileManagerPath,
                                       kProfileManagerInterface, "RegisterProfile");
    if (r >= 0)
      r = sd_bus_message_append(call.message, "os", objectPath_.c_str(), options_.uuid.c_str());
    if (r >= 0)
      r = appendOptions(call.message, options_);
    if (r >= 0) {
      // Blocks the worker for at most callTimeout, and start() waits along with it.
      r = sd_bus_call(bus_, call.message, timeoutMicroseconds(), &error.error, &reply.message);
    }
    if (r < 0) {
      return fail(classify(r, error.error),
                  "RegisterProfile on " + where + ": " + errorText(r, error.error));
    }
    // The reply's sender is the unique name of the BlueZ instance that accepted the registration;
    // onNameOwnerChanged compares against it. It stays empty when the reply carries no sender.
    const char* sender = sd_bus_message_get_sender(reply.message);
    bluezOwner_ = sender != nullptr ? sender : "";
    // Set only after the call succeeded; onNewConnection checks it before handing a socket on.
    registered_ = true;
    VLT_LOG(kLogInfo, "BlueZ profile '%s' (%s) registered at %s", options_.name.c_str(),
            options_.uuid.c_str(), objectPath_.c_str());
    return BluezProfileFailure::None;
  }

  // Drains sd_bus_process until it reports no more work, then polls the eventfd and, while the bus
  // lives, the bus descriptor with the events and deadline sd-bus asks for. A processing error
  // raises lost and switches to polling the eventfd alone with no timeout, so the thread idles
  // until stop(). EINTR simply loops again.
  void serve() {
    bool busAlive = true;
    while (!stopping_) {
      if (busAlive) {
        int r = 0;
        // stopping_ is checked inside the drain so a busy bus does not delay stop().
        while ((r = sd_bus_process(bus_, nullptr)) > 0 && !stopping_) {
        }
        if (r < 0) {
          busAlive = false;
          busGone_ = true;
          lose(std::string("the bus connection ended: ") + std::strerror(-r));
        }
      }
      if (stopping_) {
        break;
      }
      pollfd fds[2] = {{wake_, POLLIN, 0}, {-1, 0, 0}};
      int timeout = -1;
      if (busAlive) {
        fds[1].fd = sd_bus_get_fd(bus_);
        fds[1].events = static_cast<short>(sd_bus_get_events(bus_));
        std::uint64_t until = 0;
        if (sd_bus_get_timeout(bus_, &until) >= 0 && until != UINT64_MAX) {
          const std::uint64_t now = monotonicMicroseconds();
          // `until` is an absolute monotonic time in µs. It is rounded up to whole milliseconds so
          // poll does not wake early and spin: 1500 µs away gives 2 ms, and a deadline already
          // passed gives 0.
          timeout = until <= now ? 0 : static_cast<int>((until - now + 999) / 1000);
        }
      }
      // Any other poll failure raises lost and ends serving; run() then goes on to tearDown and
      // closing the bus.
      if (::poll(fds, busAlive ? 2 : 1, timeout) < 0 && errno != EINTR) {
        lose(std::string("waiting on the bus failed: ") + std::strerror(errno));
        return;
      }
    }
  }

  // Withdraws the registration only while it stands and the bus still works. The exchange also
  // keeps lost from firing afterwards. The call waits at most callTimeout, and a failure is only
  // logged.
  void tearDown() {
    if (!registered_.exchange(false) || busGone_) {
      return;
    }
    MessageRef reply;
    BusError error;
    MessageRef call;
    int r = sd_bus_message_new_method_call(bus_, &call.message, kBluezService, kProfileManagerPath,
                                           kProfileManagerInterface, "UnregisterProfile");
    if (r >= 0)
      r = sd_bus_message_append(call.message, "o", objectPath_.c_str());
    if (r >= 0) {
      r = sd_bus_call(bus_, call.message, timeoutMicroseconds(), &error.error, &reply.message);
    }
    if (r < 0) {
      VLT_LOG(kLogWarning, "BlueZ profile '%s': unregistering failed: %s", options_.name.c_str(),
              errorText(r, error.error).c_str());
      return;
    }
    VLT_LOG(kLogInfo, "BlueZ profile '%s' unregistered", options_.name.c_str());
  }

  // The exchange makes this one-shot across Release, NameOwnerChanged, bus errors and tearDown. It
  // runs on the worker thread, so the lost handler does too.
  void lose(const std::string& why) {
    if (!registered_.exchange(false)) {
      return;
    }
    VLT_LOG(kLogError, "BlueZ profile '%s' lost: %s; the service is no longer published",
            options_.name.c_str(), why.c_str());
    if (handlers_.lost) {
      handlers_.lost(why);
    }
  }

  // Replies before dropping the registration, and returns the reply's result.
  static int onRelease(sd_bus_message* message, void* data, sd_bus_error*) {
    auto* self = static_cast<Loop*>(data);
    const int r = sd_bus_reply_method_return(message, "");
    self->lose("BlueZ released it");
    return r;
  }

  // Answers with an empty reply and changes no state.
  static int onCancel(sd_bus_message* message, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(message, "");
  }

  // Reads only the device path and the descriptor; the trailing properties dictionary is left
  // unread.
  static int onNewConnection(sd_bus_message* message, void* data, sd_bus_error* error) {
    auto* self = static_cast<Loop*>(data);
    const char* device = nullptr;
    int descriptor = -1;
    int r = sd_bus_message_read(message, "oh", &device, &descriptor);
    if (r < 0) {
      return r;
    }
    // The message owns its descriptor; the handler gets one of its own.
    const int own = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    if (own < 0) {
      return sd_bus_error_set_errno(error, errno);
    }
    VLT_LOG(kLogInfo, "BlueZ profile '%s': a connection from %s", self->options_.name.c_str(),
            device);
    bool taken = false;
    // A connection that arrives after the registration was lost, or with no handler set, has its
    // copy closed here and is rejected. When the handler returns false, this code does not close
    // the copy.
    if (self->registered_ && self->handlers_.newConnection) {
      taken = self->handlers_.newConnection(device, deviceAddressFromPath(device), own);
    } else {
      ::close(own);
    }
    if (!taken) {
      // sd_bus_error_set returns a negative code, so sd-bus answers the call with this error.
      return sd_bus_error_set(error, "org.bluez.Error.Rejected", "the connection is not taken");
    }
    return sd_bus_reply_method_return(message, "");
  }

  // Passes the device path on if a handler exists, and replies empty in either case.
  static int onRequestDisconnection(sd_bus_message* message, void* data, sd_bus_error*) {
    auto* self = static_cast<Loop*>(data);
    const char* device = nullptr;
    const int r = sd_bus_message_read(message, "o", &device);
    if (r < 0) {
      return r;
    }
    if (self->handlers_.requestDisconnection) {
      self->handlers_.requestDisconnection(device);
    }
    return sd_bus_reply_method_return(message, "");
  }

  // A malformed signal is ignored. Only a change away from the owner that accepted the
  // registration counts: an empty new owner means BlueZ left, and any other new owner means it was
  // replaced.
  static int onNameOwnerChanged(sd_bus_message* message, void* data, sd_bus_error*) {
    auto* self = static_cast<Loop*>(data);
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0) {
      return 0;
    }
    if (std::strcmp(name, kBluezService) == 0 && self->bluezOwner_ == oldOwner) {
      self->lose(*newOwner == '\0' ? "BlueZ left the bus" : "BlueZ was replaced on the bus");
    }
    return 0;
  }

  // The settings, path, options and handlers are constant copies owned by the loop.
  const BluezProfileSettings settings_;
  const std::string objectPath_;
  const BluezProfileOptions options_;
  const Handlers handlers_;
  // Eventfd that stop() writes to break poll; negative if it could not be created.
  const int wake_;
  // Created and used only on the worker thread, and null once run() ends.
  sd_bus* bus_ = nullptr;
  std::thread thread_;
  // Set by the owner's thread and read by the worker.
  std::atomic<bool> stopping_{false};
  // Written by the worker and read from the owner's thread through registered().
  std::atomic<bool> registered_{false};
  // Set and read only on the worker thread, so it needs no atomic.
  bool busGone_ = false;
  std::string bluezOwner_;  // the unique name that took the registration
};

// On failure the Loop is destroyed on return, which joins the finished worker. On success the new
// BluezProfile takes it over.
std::unique_ptr<BluezProfile> BluezProfile::registerProfile(const BluezProfileSettings& settings,
                                                            const std::string& objectPath,
                                                            const BluezProfileOptions& options,
                                                            Handlers handlers,
                                                            BluezProfileFailure* failure) {
  auto loop = std::make_unique<Loop>(settings, objectPath, options, std::move(handlers));
  *failure = loop->start();
  if (*failure != BluezProfileFailure::None) {
    return nullptr;
  }
  return std::unique_ptr<BluezProfile>(new BluezProfile(std::move(loop)));
}

BluezProfile::BluezProfile(std::unique_ptr<Loop> loop) : loop_(std::move(loop)) {}

// The worker is stopped and joined before loop_ is freed; ~Loop's own stop() then finds nothing to
// do.
BluezProfile::~BluezProfile() {
  loop_->stop();
}

// The worker can turn this false at any moment.
bool BluezProfile::registered() const {
  return loop_->registered();
}

}  // namespace platform
}  // namespace veltramonic
