#pragma once

// The emulated phone's command line:
//
//   veltramonic-phone --peer-map PATH [--address XX:XX:XX:XX:XX:XX] [--mns ADDRESS:PORT|free]
//                     [--seed N] [--conversations N] [--messages N] [--own-number NUMBER]
//                     [--profile NAME]... [--map-version V] [--fault SERVICE:KIND:N[:CODE]]...
//                     [--mns-timeout-ms N] [--contacts N] [--calls N]
//                     [--map-port N] [--pbap-port N]
//
// Profiles (any number): default; no-record (no maprecord= in the entry); map-0101 (a MAP 1.1
// phone: record version 0x0101 without supported features, no conversation listing);
// convo-one-by-one (the conversation listing answers only MaxListCount 1); ios (decimal
// handles, as iOS gives them).
// Phone book profiles (see tools/phone/pbap/phone_book_server.h): pbap-ios (the listing in name
// order, pulls in creation order), pbap-explicit-only (an empty name finds the current folder
// empty until its object is asked by name), pbap-two-names (one person listed under two names),
// pbap-missed-last (NewMissedCalls after other reply parameters), pbap-no-entries (single cards
// only for the owner card).
//
// --contacts N: people in the phone book besides the owner card (default 40); --calls N: calls
// in each of the received, dialed and missed histories (default 20).
//
// --map-port N, --pbap-port N: listen there instead of on a port the kernel picks (a test starts
// the phone again where a PC last reached it).
//
// --fault hid:silent:N makes the HID host stop reading at the N-th message of its links.
// --hid-speed-window-ms N: how long the HID host's pointer acceleration remembers moves when it
// measures the pointer's speed (default 100).
//
// --mns names where the PC's notification server listens (the entry's mns=); "free" picks a
// free loopback port for it, so that a PC reading the entry listens where the phone will call.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/phone/fault_script.h"
#include "tools/phone/pbap/phone_book_server.h"

namespace veltramonic::phone {

struct PhoneOptions {
  std::string peerMapPath;
  std::string address = "00:11:22:33:44:55";
  std::string mnsEndpoint;  // empty: 127.0.0.1:0 in the entry, and no MNS until told
  static constexpr const char* kFreeMnsPort = "free";
  std::uint32_t seed = 1;
  std::size_t conversations = 6;
  std::size_t messages = 8;
  std::string ownNumber = "+15550100000";
  bool serviceRecord = true;
  bool map0101 = false;
  bool conversationsOneByOne = false;
  bool iosHandles = false;
  std::optional<std::uint16_t> mapVersion;
  std::vector<FaultRule> faults;
  std::chrono::milliseconds mnsTimeout{10000};
  std::size_t contacts = 40;
  std::size_t calls = 20;
  std::uint16_t mapPort = 0;
  std::uint16_t pbapPort = 0;
  pbap::PhoneBookServerProfile pbapProfile;
  bool pbapTwoNames = false;
  std::optional<std::chrono::milliseconds> hidSpeedWindow;

  // Throws std::invalid_argument naming the problem.
  static PhoneOptions parse(int argc, char** argv);
};

}  // namespace veltramonic::phone
