// veltramonic: the command-line client of the library. See tools/client/command_line.cpp for
// the commands (or run `veltramonic --help`).

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "core/common/logging.h"
#include "tools/client/client_commands.h"
#include "tools/client/command_line.h"
#include "tools/client/exit_codes.h"

namespace {

std::atomic<bool> interrupted{false};

void onInterrupt(int) {
  interrupted = true;
}

// The host's log settings, from the environment: VELTRAMONIC_LOG_LEVEL (0 trace .. 6 off, the
// default) and VELTRAMONIC_LOG_PRIVATE=1 for the lines that carry personal data.
void applyLogSettings() {
  using veltramonic::client::ClientError;
  using veltramonic::client::ExitCode;
  if (const char* level = std::getenv("VELTRAMONIC_LOG_LEVEL"); level != nullptr && *level) {
    if (std::strlen(level) != 1 || *level < '0' || *level > '6') {
      throw ClientError(ExitCode::Usage, std::string("VELTRAMONIC_LOG_LEVEL takes 0 (trace) to 6 "
                                                     "(off), not '") +
                                             level + "'");
    }
    set_log_level(*level - '0');
  }
  const char* enablePrivate = std::getenv("VELTRAMONIC_LOG_PRIVATE");
  set_log_enable_private(enablePrivate != nullptr && std::strcmp(enablePrivate, "1") == 0);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace veltramonic::client;
  // A phone that hangs up mid-answer is a failed write, not the end of the client.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
  try {
    const Invocation invocation = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (invocation.command.empty()) {
      const bool asked = argc > 1;
      std::fputs(helpText().c_str(), asked ? stdout : stderr);
      return static_cast<int>(asked ? ExitCode::Ok : ExitCode::Usage);
    }
    // The library's lines go to its log file, never to the user's terminal.
    set_log_name_prefix("client_");
    applyLogSettings();
    ClientCommands commands(invocation, stdout, isatty(STDOUT_FILENO) == 1, interrupted);
    return commands.run();
  } catch (const ClientError& error) {
    std::fprintf(stderr, "veltramonic: %s\n", error.what());
    return static_cast<int>(error.code());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "veltramonic: unexpected failure: %s\n", error.what());
    return static_cast<int>(ExitCode::RequestFailed);
  }
}
