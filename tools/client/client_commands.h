#pragma once

// The client's commands: each connects to the phone the invocation names (starting the
// emulated phone when it is "emulated"), does its work through the library's MAP session and
// writes text or JSON to `out`. Failures are ClientErrors.

#include <atomic>
#include <cstdio>
#include <memory>

#include "tools/client/command_line.h"
#include "tools/client/emulated_phone.h"
#include "tools/client/map_session.h"

namespace veltramonic::client {

class ClientCommands {
 public:
  // `interrupted` ends watch and phone early (Ctrl-C); `progress` enables the progress bar.
  ClientCommands(const Invocation& invocation, std::FILE* out, bool progress,
                 const std::atomic<bool>& interrupted);
  ~ClientCommands();

  // Runs the command; the exit status.
  int run();

 private:
  void connect();
  int conversations();
  int messages();
  int send();
  int setStatus(bool deleted, bool read);
  int watch();
  int phone();

  void print(const std::string& line);

  const Invocation& invocation_;
  std::FILE* out_;
  bool progress_;
  const std::atomic<bool>& interrupted_;
  std::unique_ptr<EmulatedPhone> phone_;
  std::unique_ptr<MapSession> session_;
};

}  // namespace veltramonic::client
