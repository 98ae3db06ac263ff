#include "tools/client/phone_book_session.h"

#include <boost/asio/error.hpp>

#include "core/common/error_codes.h"
#include "core/common/text_encoding.h"
#include "tools/client/completions.h"
#include "tools/client/exit_codes.h"
#include "tools/client/failure_text.h"

namespace veltramonic::client {

using boost::system::error_code;

PhoneBookSession::PhoneBookSession(std::chrono::milliseconds patience)
    : patience_(patience), phoneBook_(std::make_unique<PhoneBook>()) {}

PhoneBookSession::~PhoneBookSession() {
  if (connected_) {
    auto done = Completions<error_code>::make();
    phoneBook_->disconnect([done](error_code error) { done->add(error); });
    done->wait(1, patience_);
  }
  phoneBook_.reset();
}

void PhoneBookSession::connect(const std::string& address, const std::string& description) {
  auto done = Completions<error_code>::make();
  phoneBook_->connect(BluetoothPeer(CMacAddress(address)),
                      [done](error_code error) { done->add(error); });
  const auto result = done->wait(1, patience_);
  const std::string what = "cannot connect to the phone book of " + description;
  if (!result) {
    throw ClientError(ExitCode::NoAnswer, what + ": the phone did not answer");
  }
  if (const error_code error = result->front()) {
    throw ClientError(connectExitCode(error), explainFailure(what, error));
  }
  connected_ = true;
}

ContactVector PhoneBookSession::waitForContacts(
    const std::string& what, const std::function<void(const ContactVectorCallback&)>& ask) {
  using Result = std::pair<ContactVector, error_code>;
  auto done = Completions<Result>::make();
  ask([done](ContactVector contacts, error_code error) {
    done->add({std::move(contacts), error});
  });
  const auto result = done->wait(1, patience_);
  if (!result) {
    failRequest(what, boost::asio::error::timed_out);
  }
  if (result->front().second) {
    failRequest(what, result->front().second);
  }
  return result->front().first;
}

ContactVector PhoneBookSession::contacts() {
  return waitForContacts("pulling the phone book", [this](const ContactVectorCallback& callback) {
    phoneBook_->getContacts(callback);
  });
}

ContactVector PhoneBookSession::findByName(const std::string& name) {
  return waitForContacts("searching for " + name, [&](const ContactVectorCallback& callback) {
    phoneBook_->getContactByName(utf8ToWide(name), true, false, callback);
  });
}

ContactVector PhoneBookSession::findByNumber(const std::string& number) {
  return waitForContacts("searching for " + number, [&](const ContactVectorCallback& callback) {
    phoneBook_->getContactByNumber(utf8ToWide(number), true, false, callback);
  });
}

boost::shared_ptr<Contact> PhoneBookSession::contact(const std::string& handle) {
  using Result = std::pair<boost::shared_ptr<Contact>, error_code>;
  auto done = Completions<Result>::make();
  phoneBook_->getContactByHandle(handle, true, false,
                                 [done](boost::shared_ptr<Contact> contact, error_code error) {
                                   done->add({std::move(contact), error});
                                 });
  const auto result = done->wait(1, patience_);
  const std::string what = "fetching contact " + handle;
  if (!result) {
    failRequest(what, boost::asio::error::timed_out);
  }
  if (result->front().second) {
    failRequest(what, result->front().second);
  }
  if (!result->front().first) {
    failRequest(what, PhonebookErrors::code(PhonebookErrors::ContactDoesntExist));
  }
  return result->front().first;
}

PhoneBookSession::CallHistory PhoneBookSession::calls(bool missedOnly) {
  using Result = std::tuple<CallHistoryRecordVector, int, error_code>;
  auto done = Completions<Result>::make();
  const CallHistoryRecordVectorCallback callback = [done](CallHistoryRecordVector calls,
                                                          int newMissed, error_code error) {
    done->add({std::move(calls), newMissed, error});
  };
  if (missedOnly) {
    phoneBook_->getMissedCallHistory(callback);
  } else {
    phoneBook_->getCombinedCallHistory(callback);
  }
  const auto result = done->wait(1, patience_);
  if (!result) {
    failRequest("pulling the call history", boost::asio::error::timed_out);
  }
  const auto& [calls, newMissed, error] = result->front();
  if (error) {
    failRequest("pulling the call history", error);
  }
  return {calls, newMissed};
}

}  // namespace veltramonic::client
