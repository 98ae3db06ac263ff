#pragma once

// The emulated phone (veltramonic-phone) as a child of the client: started with a peer map in
// a temporary folder of its own (or the one the user names), its control channel on pipes,
// and stopped by closing that channel. Waits are bounded by the patience it is given.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace veltramonic::client {

class EmulatedPhone {
 public:
  // The phone program: $VELTRAMONIC_PHONE_PROGRAM, else veltramonic-phone beside the client
  // (an installed tree), else the build tree's tools/phone/veltramonic-phone.
  static std::string findProgram();

  // Starts `program` with `arguments` after --peer-map and waits for its ready line. An empty
  // `peerMap` puts the map in a temporary folder that goes with this object. Throws
  // ClientError (PhoneNotStarted) with the phone's own complaint when it does not come up.
  EmulatedPhone(const std::string& program, const std::vector<std::string>& arguments,
                const std::string& peerMap, std::chrono::milliseconds patience);
  ~EmulatedPhone();

  EmulatedPhone(const EmulatedPhone&) = delete;
  EmulatedPhone& operator=(const EmulatedPhone&) = delete;

  const std::string& peerMapPath() const { return peerMapPath_; }
  // The entry the phone wrote (the map's line that is no comment).
  std::string peerMapEntry() const;
  // The descriptor the phone's lines arrive on, for a caller that polls it with others.
  int outputDescriptor() const { return output_; }
  // The next whole line the phone wrote (also those written while it stopped); nothing once
  // it has ended or `wait` has passed.
  std::optional<std::string> readLine(std::chrono::milliseconds wait);
  bool sendLine(const std::string& line);
  // Ends the phone: closes its control channel and waits for it (bounded, then killed).
  void stop();

 private:
  using Clock = std::chrono::steady_clock;

  // Reads what the phone has written into pending_; false once it has ended or at `deadline`.
  bool readSome(Clock::time_point deadline);

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  bool ended_ = false;
  std::string pending_;
  std::string folder_;
  std::string peerMapPath_;
  std::chrono::milliseconds patience_;
};

}  // namespace veltramonic::client
