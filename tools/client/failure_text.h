#pragma once

// A failed step of a session in the user's words, and the exit status it maps to.

#include <boost/system/error_code.hpp>
#include <string>

#include "tools/client/exit_codes.h"

namespace veltramonic::client {

// "<what>: <why in words>".
std::string explainFailure(const std::string& what, const boost::system::error_code& error);
// The exit status of a failed request (NoAnswer or RequestFailed).
ExitCode requestExitCode(const boost::system::error_code& error);
// The exit status of a failed connect (NoAnswer or NoConnection).
ExitCode connectExitCode(const boost::system::error_code& error);
// Throws the ClientError of a failed request.
[[noreturn]] void failRequest(const std::string& what, const boost::system::error_code& error);

}  // namespace veltramonic::client
