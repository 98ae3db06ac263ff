#pragma once

// The client's hold on the library's PBAP session (PhoneBook): each operation waits for its
// completion and turns a failure into a ClientError with one line for the user.

#include <chrono>
#include <memory>
#include <string>

#include "core/bt/pbap/phone_book.h"

namespace veltramonic::client {

class PhoneBookSession {
 public:
  struct CallHistory {
    CallHistoryRecordVector calls;
    int newMissedCalls = 0;
  };

  // `patience` bounds every wait for a completion; the library's own timeouts come first.
  explicit PhoneBookSession(std::chrono::milliseconds patience);
  // Disconnects (bounded) before the session goes.
  ~PhoneBookSession();

  void connect(const std::string& address, const std::string& description);
  ContactVector contacts();
  ContactVector findByName(const std::string& name);
  ContactVector findByNumber(const std::string& number);
  boost::shared_ptr<Contact> contact(const std::string& handle);
  CallHistory calls(bool missedOnly);

 private:
  std::chrono::milliseconds patience_;
  bool connected_ = false;
  std::unique_ptr<PhoneBook> phoneBook_;
};

}  // namespace veltramonic::client
