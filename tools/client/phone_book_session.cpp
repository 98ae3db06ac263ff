/*
 * Wraps one PhoneBook object. Each request converts the client's UTF-8 input to wide text where
 * needed, blocks until the library answers or the patience runs out, and throws ClientError on
 * failure. The destructor disconnects only if connect returned.
 */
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
    disconnectService(*phoneBook_, patience_);
  }
  phoneBook_.reset();
}

void PhoneBookSession::connect(const std::string& address, const std::string& description) {
  connectService(*phoneBook_, address, "cannot connect to the phone book of " + description,
                 patience_);
  connected_ = true;
}

ContactVector PhoneBookSession::contacts() {
  return awaitAnswer<ContactVector>("pulling the phone book", patience_,
                                    [&](const auto& done) { phoneBook_->getContacts(done); });
}

ContactVector PhoneBookSession::findByName(const std::string& name) {
  return awaitAnswer<ContactVector>("searching for " + name, patience_, [&](const auto& done) {
    // The name goes to the library as wide text converted from UTF-8, as the number does below.
    phoneBook_->getContactByName(utf8ToWide(name), true, false, done);
  });
}

ContactVector PhoneBookSession::findByNumber(const std::string& number) {
  return awaitAnswer<ContactVector>("searching for " + number, patience_, [&](const auto& done) {
    phoneBook_->getContactByNumber(utf8ToWide(number), true, false, done);
  });
}

boost::shared_ptr<Contact> PhoneBookSession::contact(const std::string& handle) {
  const std::string what = "fetching contact " + handle;
  const auto contact = awaitAnswer<boost::shared_ptr<Contact>>(
      what, patience_,
      [&](const auto& done) { phoneBook_->getContactByHandle(handle, true, false, done); });
  // A lookup that completes without an error but with no contact is reported as
  // ContactDoesntExist, giving "fetching contact 7: no such contact" and RequestFailed.
  if (!contact) {
    failRequest(what, PhonebookErrors::code(PhonebookErrors::ContactDoesntExist));
  }
  return contact;
}

PhoneBookSession::CallHistory PhoneBookSession::calls(bool missedOnly) {
  using Result = std::tuple<CallHistoryRecordVector, int, error_code>;
  // Call history completes with three values (records, new missed count, error), so it uses
  // Completions directly rather than awaitAnswer.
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
  // Only one completion is awaited. A timeout fails as silence, and an error from the library
  // fails with that error's status.
  const auto result = done->wait(1, patience_);
  if (!result) {
    failRequest("pulling the call history", boost::asio::error::timed_out);
  }
  const auto& [calls, newMissed, error] = result->front();
  if (error) {
    failRequest("pulling the call history", error);
  }
  // newMissedCalls comes from the library as is, whichever history was asked for.
  return {calls, newMissed};
}

}  // namespace veltramonic::client
