#pragma once

// The client's hold on the library's HID service (HidInputClient): the PC as the phone's
// keyboard, fed by a TypingContext. The link comes up with the first key.

#include <boost/make_shared.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "core/input/hid/hid_input_client.h"
#include "tools/client/typing_context.h"

namespace veltramonic::client {

class TypingSession {
 public:
  // `patience` bounds every wait; the library's own link timeout comes first.
  explicit TypingSession(std::chrono::milliseconds patience);
  // Disconnects (bounded) before the service goes.
  ~TypingSession();

  void connect(const std::string& address, const std::string& description);
  // Brings the link to the phone up, types `text` and, with `settle`, gives the keys time to
  // be written (nothing acknowledges them; a caller that sees them arrive needs no settling);
  // throws the ClientError of a phone that did not answer or dropped the link.
  void type(const std::string& text, bool settle);

 private:
  struct LinkState;

  std::chrono::milliseconds patience_;
  std::string description_;
  bool connected_ = false;
  std::shared_ptr<LinkState> link_;
  boost::shared_ptr<TypingContext> context_ = boost::make_shared<TypingContext>();
  std::unique_ptr<HidInputClient> service_;
};

}  // namespace veltramonic::client
