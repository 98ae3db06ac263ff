#pragma once

// The client's hold on the library's MAP session (Sms): each operation waits for its
// completion and turns a failure into a ClientError with one line for the user. The session
// takes messages over MAP itself (there is no companion app on this PC).

#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/bt/map/sms.h"

namespace veltramonic::client {

class MapSession {
 public:
  using Conversations = std::vector<boost::shared_ptr<SmsConversation>>;
  using Messages = std::vector<boost::shared_ptr<SmsMessage>>;

  struct Sent {
    std::string number;
    boost::shared_ptr<SmsMessage> message;  // null when the push failed
    boost::system::error_code error;
  };

  // `patience` bounds every wait for a completion; the library's own timeouts come first.
  explicit MapSession(std::chrono::milliseconds patience);
  // Disconnects (bounded) before the session goes.
  ~MapSession();

  // `address` is AA:BB:CC:DD:EE:FF; `description` names the phone in messages.
  void connect(const std::string& address, const std::string& description);
  Conversations conversations(uint16_t count);
  Messages messages(const std::string& conversationId, uint16_t count);
  std::vector<Sent> send(const std::vector<std::string>& numbers, const std::string& text);
  void setRead(const std::string& handle, bool read);
  void remove(const std::string& handle);

  Sms& sms() { return *sms_; }

 private:
  std::chrono::milliseconds patience_;
  std::string description_;
  bool connected_ = false;
  std::unique_ptr<Sms> sms_;
};

}  // namespace veltramonic::client
