#pragma once

// The phone's OBEX side on OpenOBEX, over a descriptor the phone opened itself (OpenOBEX's own
// TCP helpers turn port 0 into 650): a server link that hands each request to an ObexSession,
// and a small blocking client for the phone's own requests (event reports to the PC).
//
// OpenOBEX's fd transport cannot bound a wait, so the descriptor is made non-blocking and every
// wait is a poll here before OBEX_Work touches it.

#include <openobex/obex.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/phone/obex_exchange.h"

namespace veltramonic::phone {

enum class LinkOutcome { kFinished, kClosed, kFailed, kTimedOut };

const char* linkOutcomeName(LinkOutcome outcome);

// Serves one link until the peer DISCONNECTs or the link ends.
class OpenObexServerLink {
 public:
  OpenObexServerLink(int fd, ObexSession& session);
  ~OpenObexServerLink();

  OpenObexServerLink(const OpenObexServerLink&) = delete;
  OpenObexServerLink& operator=(const OpenObexServerLink&) = delete;

  LinkOutcome run();

 private:
  static void onEvent(obex_t* handle, obex_object_t* object, int mode, int event, int command,
                      int response);
  void handleEvent(obex_object_t* object, int event, int command);
  void serve(obex_object_t* object, int command);

  int fd_;
  ObexSession& session_;
  obex_t* handle_ = nullptr;
  std::vector<std::uint8_t> incomingBody_;
  // Kept until the answer has gone out: OpenOBEX sends header values from our buffers.
  ObexResponse answer_;
  std::vector<std::uint8_t> answerName_;
  bool disconnected_ = false;
  bool failed_ = false;
};

// One request at a time toward a peer's OBEX server; each call waits at most `patience`.
class OpenObexClient {
 public:
  struct Answer {
    LinkOutcome outcome = LinkOutcome::kFailed;
    std::uint8_t code = 0;  // without the final bit
  };

  OpenObexClient(int fd, std::chrono::milliseconds patience);
  ~OpenObexClient();

  OpenObexClient(const OpenObexClient&) = delete;
  OpenObexClient& operator=(const OpenObexClient&) = delete;

  bool ready() const { return handle_ != nullptr; }
  Answer connect(const std::vector<std::uint8_t>& target);
  Answer put(const std::string& type, const std::vector<std::uint8_t>& applicationParameters,
             const std::vector<std::uint8_t>& body);
  Answer disconnect();

 private:
  static void onEvent(obex_t* handle, obex_object_t* object, int mode, int event, int command,
                      int response);
  Answer exchange(obex_object_t* object);

  int fd_;
  std::chrono::milliseconds patience_;
  obex_t* handle_ = nullptr;
  std::optional<std::uint32_t> connectionId_;
  bool done_ = false;
  bool failed_ = false;
  int response_ = -1;
};

}  // namespace veltramonic::phone
