#pragma once

// What the client's exit status means; `veltramonic --help` and the README show the table.

#include <stdexcept>
#include <string>
#include <vector>

namespace veltramonic::client {

enum class ExitCode : int {
  Ok = 0,
  RequestFailed = 1,   // the phone answered, but refused or failed the request
  Usage = 2,           // a bad command line: unknown command or option, a bad address
  NoAnswer = 3,        // the phone stopped answering (or dropped the link) mid-request
  NoConnection = 4,    // no link to the phone: refused, out of reach, no Bluetooth
  PhoneNotStarted = 5  // the emulated phone could not be started
};

struct ExitCodeRow {
  ExitCode code;
  const char* meaning;
};

const std::vector<ExitCodeRow>& exitCodeTable();

// A failure that ends the client: one line for the user and the exit status it maps to.
class ClientError : public std::runtime_error {
 public:
  ClientError(ExitCode code, const std::string& line) : std::runtime_error(line), code_(code) {}
  ExitCode code() const { return code_; }

 private:
  ExitCode code_;
};

}  // namespace veltramonic::client
