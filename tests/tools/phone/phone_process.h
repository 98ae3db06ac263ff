#pragma once

// Runs the emulated phone (tools/phone, veltramonic-phone) as a child process for a test:
// starts it with a peer map of its own in the test's temporary folder, waits for its "ready"
// line, and talks to its control channel (its standard input and output). Every wait has a
// generous bound and fails the test instead of hanging it.
//
//   PhoneProcess phone({"--profile", "ios"});
//   setenv(kPeerMapVariable, phone.peerMapPath().c_str(), 1);
//   phone.command("event new-message from=+15550001111 text=hello");
//   const PhoneLine pushed = phone.waitFor("pushed");

#include <sys/types.h>

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace veltramonic::testing {

constexpr std::chrono::milliseconds kPhonePatience = std::chrono::seconds(20);

// One line the phone wrote: a kind, then key=value fields (unescaped).
struct PhoneLine {
  std::string kind;
  std::map<std::string, std::string> fields;
  std::string text;  // the line as written

  // The value of `key`, or "(absent)" so that a failed comparison shows what was missing.
  std::string operator[](const std::string& key) const;
  bool has(const std::string& key) const { return fields.count(key) != 0; }
};

class PhoneProcess {
 public:
  // `arguments` follow --peer-map (which the helper gives). Fails the test (ADD_FAILURE) when
  // the phone does not report ready in time; the phone's peer map is then empty.
  explicit PhoneProcess(const std::vector<std::string>& arguments = {});
  // Closes the control channel (the phone ends on its end) and waits for it, killing it when
  // it overstays.
  ~PhoneProcess();

  PhoneProcess(const PhoneProcess&) = delete;
  PhoneProcess& operator=(const PhoneProcess&) = delete;

  // Ends the phone at once (SIGKILL), as a phone that crashes or loses power does: its links
  // vanish without an OBEX goodbye. The object then only keeps the transcript.
  void kill();

  const std::string& peerMapPath() const { return peerMapPath_; }
  // The phone's entry line (the map's one line that is not a comment).
  std::string peerMapEntry() const;
  boost::asio::ip::tcp::endpoint mapEndpoint() const;
  boost::asio::ip::tcp::endpoint pbapEndpoint() const;

  // Sends one command and returns its answer ("ok ..." or "error ..."); a missing answer
  // fails the test and gives a line of kind "(none)".
  PhoneLine command(const std::string& line);
  // The first line of `kind`, not taken by an earlier wait, that `match` accepts; waits for it
  // up to `patience`. A missing line fails the test and gives a line of kind "(none)".
  PhoneLine waitFor(const std::string& kind,
                    const std::function<bool(const PhoneLine&)>& match = nullptr,
                    std::chrono::milliseconds patience = kPhonePatience);
  // Whether such a line has come by now (without waiting and without taking it).
  bool seen(const std::string& kind, const std::function<bool(const PhoneLine&)>& match = nullptr);
  // Everything the phone wrote so far, for failure messages.
  std::string transcript() const;

 private:
  void readLines();

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string peerMapPath_;
  std::uint16_t mapPort_ = 0;
  std::uint16_t pbapPort_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<PhoneLine> lines_;
  std::vector<bool> taken_;
  bool ended_ = false;
  std::thread reader_;
};

PhoneLine parsePhoneLine(const std::string& text);

}  // namespace veltramonic::testing
