/*
 * Keeps one user-facing meaning per ExitCode, in numeric order, for the help text to list.
 */
#include "tools/client/exit_codes.h"

namespace veltramonic::client {

const std::vector<ExitCodeRow>& exitCodeTable() {
  // A function-local static is built once, on the first call, and the same vector is returned
  // after that.
  static const std::vector<ExitCodeRow> table = {
      {ExitCode::Ok, "success"},
      {ExitCode::RequestFailed, "the phone answered but refused or failed a request"},
      {ExitCode::Usage, "bad command line (unknown command or option, bad phone address)"},
      {ExitCode::NoAnswer, "the phone stopped answering or dropped the link"},
      {ExitCode::NoConnection, "no link to the phone (refused, out of reach, no Bluetooth)"},
      {ExitCode::PhoneNotStarted, "the emulated phone could not be started"},
  };
  return table;
}

}  // namespace veltramonic::client
