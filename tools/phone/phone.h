#pragma once

// The emulated phone: its services on loopback, its peer-map entry, and the control channel
// that drives it. Built once for every profile; a service is one ObexListener with the session
// factory of its server.

#include <iosfwd>
#include <memory>
#include <string>

#include "tools/phone/control_channel.h"
#include "tools/phone/map/message_server.h"
#include "tools/phone/obex_listener.h"
#include "tools/phone/pbap/phone_book_server.h"
#include "tools/phone/phone_options.h"

namespace veltramonic::phone {

class Phone {
 public:
  Phone(const PhoneOptions& options, ControlOutput& output);

  // Opens the listeners, writes the peer-map entry (atomically: a reader never sees half a
  // line) and reports "ready". Throws std::runtime_error when a step fails.
  void start();
  // Serves control commands from `input` until "quit" or its end.
  void runControl(std::istream& input);

  // The peer-map line this phone writes.
  std::string peerMapEntry() const;

 private:
  ControlLine execute(const ControlCommand& command);
  ObexListener& listenerFor(const std::string& service);

  PhoneOptions options_;
  ControlOutput& output_;
  std::unique_ptr<map::MessageServer> messages_;
  std::unique_ptr<ObexListener> mapListener_;
  std::unique_ptr<pbap::PhoneBookServer> phoneBook_;
  std::unique_ptr<ObexListener> pbapListener_;
};

}  // namespace veltramonic::phone
