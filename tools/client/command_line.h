#pragma once

// The client's command line: `veltramonic [--phone emulated|ADDRESS] [--json] COMMAND ...`.
// Parsing only; a bad command line is a ClientError with ExitCode::Usage.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veltramonic::client {

struct Invocation {
  std::string command;  // empty: show the help
  std::vector<std::string> arguments;
  // "emulated" or a Bluetooth address as the user wrote it (checked, upper case).
  std::string phone = "emulated";
  bool json = false;
  uint16_t limit = 100;              // conversations, messages, contacts
  bool missedOnly = false;           // calls
  std::string text;                  // send
  std::optional<double> forSeconds;  // watch
  std::optional<uint32_t> count;     // watch
  std::string peerMap;               // phone: where it writes its entry
  uint32_t seed = 1;                 // phone, and the emulated phone of any command
};

// argv without the program name.
Invocation parseCommandLine(const std::vector<std::string>& words);

// Whether `text` is a Bluetooth address written AA:BB:CC:DD:EE:FF (either case).
bool isBluetoothAddress(const std::string& text);

std::string helpText();

}  // namespace veltramonic::client
