#pragma once

// A private D-Bus daemon and a stand-in BlueZ on it (fake_bluez.py), started by the test
// itself, and a control client that reads what the stand-in recorded and makes a "phone"
// connect through it. Every wait is bounded.
//
// The build gives VLT_DBUS_DAEMON (Debian's dbus-daemon), VLT_SYSTEM_PYTHON (the interpreter
// that has python3-dbus) and VLT_BLUEZ_TEST_DIR (this folder).

#include <fcntl.h>
#include <json/json.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace veltramonic {
namespace testing_support {

// Generous: sanitizer builds run many times slower.
constexpr std::chrono::milliseconds kProcessBound{20000};

// A child whose standard output is read line by line.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv) {
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv) {
      args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    output_ = pipeEnds[0];
    if (spawned != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(spawned));
    }
  }

  ~ChildProcess() {
    stop(SIGTERM);
    ::close(output_);
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of output; nullopt when none comes within `bound` or the output ends.
  std::optional<std::string> readLine(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      const std::size_t end = buffered_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd readable{output_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
        return std::nullopt;
      }
      char chunk[256];
      const ssize_t got = ::read(output_, chunk, sizeof(chunk));
      if (got <= 0) {
        return std::nullopt;
      }
      buffered_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // Ends the child with `signal` and reaps it.
  void stop(int signal) {
    if (pid_ > 0) {
      ::kill(pid_, signal);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string buffered_;
};

class PrivateBus {
 public:
  PrivateBus()
      : daemon_({VLT_DBUS_DAEMON, "--nofork", "--print-address=1",
                 "--config-file=" + std::string(VLT_BLUEZ_TEST_DIR) + "/private_bus.conf"}) {
    const std::optional<std::string> line = daemon_.readLine(kProcessBound);
    if (!line || line->empty()) {
      throw std::runtime_error("the private bus did not start");
    }
    address_ = *line;
  }
  const std::string& address() const { return address_; }
  // The bus goes away, and every connection to it with it.
  void vanish() { daemon_.stop(SIGKILL); }

 private:
  ChildProcess daemon_;
  std::string address_;
};

class FakeBluez {
 public:
  // mode: "accept", "refuse" or "silent" (see fake_bluez.py).
  FakeBluez(const std::string& busAddress, const std::string& mode)
      : process_({VLT_SYSTEM_PYTHON, std::string(VLT_BLUEZ_TEST_DIR) + "/fake_bluez.py", busAddress,
                  mode}) {
    if (process_.readLine(kProcessBound) != std::optional<std::string>("ready")) {
      throw std::runtime_error("the stand-in BlueZ did not start");
    }
  }
  // BlueZ vanishes at once, without unregistering anything.
  void vanish() { process_.stop(SIGKILL); }

 private:
  ChildProcess process_;
};

// Calls the stand-in's control interface on a bus connection of the test's own.
class FakeBluezControl {
 public:
  explicit FakeBluezControl(const std::string& busAddress) {
    int r = sd_bus_new(&bus_);
    if (r >= 0)
      r = sd_bus_set_address(bus_, busAddress.c_str());
    if (r >= 0)
      r = sd_bus_set_bus_client(bus_, 1);
    if (r >= 0)
      r = sd_bus_start(bus_);
    if (r < 0) {
      throw std::runtime_error(std::string("control bus: ") + std::strerror(-r));
    }
  }
  ~FakeBluezControl() { sd_bus_flush_close_unref(bus_); }

  FakeBluezControl(const FakeBluezControl&) = delete;
  FakeBluezControl& operator=(const FakeBluezControl&) = delete;

  // What the stand-in recorded, once every NewConnection it made has been answered:
  // {"registered": {path: {"uuid", "options"}}, "unregistered": [path], "connections":
  // [{"profile", "device", "result"}]}.
  Json::Value state() {
    sd_bus_message* reply = call("SettledState", "");
    const char* text = nullptr;
    sd_bus_message_read(reply, "s", &text);
    Json::Value value;
    std::string errors;
    Json::CharReaderBuilder builder;
    const std::string json = text != nullptr ? text : "";
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    reader->parse(json.data(), json.data() + json.size(), &value, &errors);
    sd_bus_message_unref(reply);
    return value;
  }

  // A phone connects to the profile at `profile`: returns the phone's end of the link, a
  // stream (RFCOMM) or packet socket (L2CAP).
  int connect(const std::string& profile, const std::string& device, bool packets = false) {
    sd_bus_message* reply =
        call(packets ? "ConnectPackets" : "Connect", "oo", profile.c_str(), device.c_str());
    int descriptor = -1;
    sd_bus_message_read(reply, "h", &descriptor);
    const int own = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    sd_bus_message_unref(reply);
    return own;
  }

  void requestDisconnection(const std::string& profile, const std::string& device) {
    sd_bus_message_unref(call("Disconnect", "oo", profile.c_str(), device.c_str()));
  }
  void release(const std::string& profile) {
    sd_bus_message_unref(call("Release", "o", profile.c_str()));
  }

 private:
  template <class... Args>
  sd_bus_message* call(const char* method, const char* signature, Args... args) {
    sd_bus_message* message = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_message_new_method_call(bus_, &message, "org.bluez", "/org/bluez",
                                           "org.veltramonic.test.FakeBluez", method);
    if (r >= 0)
      r = sd_bus_message_append(message, signature, args...);
    if (r >= 0) {
      r = sd_bus_call(bus_, message,
                      std::chrono::duration_cast<std::chrono::microseconds>(kProcessBound).count(),
                      &error, &reply);
    }
    sd_bus_message_unref(message);
    const std::string why = error.name != nullptr ? error.name : std::strerror(-r);
    sd_bus_error_free(&error);
    if (r < 0) {
      throw std::runtime_error(std::string("control call ") + method + ": " + why);
    }
    return reply;
  }

  sd_bus* bus_ = nullptr;
};

// Waits, at most `bound`, for `readable` to have bytes (or an end) to read.
inline bool waitReadable(int descriptor, std::chrono::milliseconds bound) {
  pollfd readable{descriptor, POLLIN, 0};
  return ::poll(&readable, 1, static_cast<int>(bound.count())) == 1;
}

}  // namespace testing_support
}  // namespace veltramonic
