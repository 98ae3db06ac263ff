#pragma once

// The emulated phone (veltramonic-phone) as a child process of the soak tool, on loopback with
// a peer map of its own. Unlike the tests' helper it keeps none of the lines the phone writes:
// a soak makes hundreds of thousands of them, and keeping them would be a growth of this
// process that is not the library's. It counts the lines it cares about and forgets the rest.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace veltramonic::soak {

class PhoneChild {
 public:
  // Starts the phone at `program` with `arguments` after --peer-map and waits (up to
  // `patience`) for its "ready" line. Throws std::runtime_error when it does not come.
  PhoneChild(const std::string& program, const std::vector<std::string>& arguments,
             std::chrono::milliseconds patience);
  // Closes the control channel (the phone ends on its end), waits for it a moment, kills it
  // when it overstays, and removes its peer map.
  ~PhoneChild();

  PhoneChild(const PhoneChild&) = delete;
  PhoneChild& operator=(const PhoneChild&) = delete;

  const std::string& peerMapPath() const { return peerMapPath_; }

  // Writes one command line without waiting for its answer; false when the phone is gone.
  bool send(const std::string& line);

  // Event reports the phone's notification client delivered (the PC answered the PUT).
  std::uint64_t eventsDelivered() const { return eventsDelivered_; }
  // Event reports the phone dropped or failed to deliver.
  std::uint64_t eventsLost() const { return eventsLost_; }
  // Commands the phone refused ("error" answers).
  std::uint64_t refusals() const { return refusals_; }

 private:
  void shutDown();
  void readLines();
  void count(const std::string& line);

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string folder_;
  std::string peerMapPath_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  bool ended_ = false;
  std::atomic<std::uint64_t> eventsDelivered_{0};
  std::atomic<std::uint64_t> eventsLost_{0};
  std::atomic<std::uint64_t> refusals_{0};
  std::thread reader_;
};

}  // namespace veltramonic::soak
