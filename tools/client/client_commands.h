#pragma once

// The client's commands: each connects to the phone the invocation names (starting the
// emulated phone when it is "emulated"), does its work through the library's MAP, PBAP or HID
// session and writes text or JSON to `out`. Failures are ClientErrors.

#include <atomic>
#include <cstdio>
#include <memory>

#include "tools/client/command_line.h"
#include "tools/client/emulated_phone.h"
#include "tools/client/map_session.h"
#include "tools/client/phone_book_session.h"
#include "tools/client/typing_session.h"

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
  // Starts the emulated phone when the invocation names it; sets address_ and description_.
  void startPhone();
  void connectMessages();
  void connectPhoneBook();
  int contacts();
  int search();
  int contact();
  int calls();
  int conversations();
  int messages();
  int send();
  int setStatus(bool deleted, bool read);
  int watch();
  int type();
  // Waits until the emulated phone this client runs reports `text` typed.
  void awaitTypedOnPhone(const std::string& text);
  int phone();

  void print(const std::string& line);

  const Invocation& invocation_;
  std::FILE* out_;
  bool progress_;
  const std::atomic<bool>& interrupted_;
  std::unique_ptr<EmulatedPhone> phone_;
  std::string address_;
  std::string description_;
  std::unique_ptr<MapSession> session_;
  std::unique_ptr<PhoneBookSession> phoneBook_;
  std::unique_ptr<TypingSession> typing_;
};

}  // namespace veltramonic::client
