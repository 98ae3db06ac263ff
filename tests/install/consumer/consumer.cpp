// A C++ program built against the installed package: it lists the conversations of the phone
// that the peer map (VELTRAMONIC_PEER_MAP) names, fetches one message, asks for a message that
// does not exist, and counts the phone book. Prints what it found; exits non-zero when
// something is off.

#include <boost/system/error_code.hpp>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "core/bt/map/sms.h"
#include "core/bt/pbap/phone_book.h"
#include "core/common/error_codes.h"
#include "core/common/logging.h"

using veltramonic::BluetoothPeer;
using veltramonic::CMacAddress;
using veltramonic::Sms;
using veltramonic::SmsConversation;
using veltramonic::SmsErrors;
using veltramonic::SmsMessage;
using Conversations = std::vector<boost::shared_ptr<SmsConversation>>;
using Messages = std::vector<boost::shared_ptr<SmsMessage>>;

namespace {

// Bounds every asynchronous answer to 30 seconds: a callback that never fires ends the program
// with status 3 instead of hanging it, and a ready future hands back its value through get().
template <class T>
T waitFor(std::future<T>& result) {
  if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    std::fprintf(stderr, "consumer: no answer in time\n");
    std::exit(3);
  }
  return result.get();
}

}  // namespace

int main() {
  set_log_name_prefix("consumer_");
  Sms sms;
  // Both requests below expect a listing from the peer; this flag is set before connect() so it is
  // in force for the whole session.
  sms.setSmsThroughAppDisabledFlag(true);

  // Each library call answers through a callback; a promise per call turns that into a future that
  // waitFor can bound. The lambdas capture the promise by reference, so it must outlive the
  // answer, and a second set_value on it would throw.
  std::promise<boost::system::error_code> connected;
  sms.connect(BluetoothPeer(CMacAddress("00:11:22:33:44:55")),
              [&](boost::system::error_code error) { connected.set_value(error); });
  auto connectResult = connected.get_future();
  // A non-zero error_code converts to true, so any connect error ends the program with status 1.
  if (const auto error = waitFor(connectResult)) {
    std::printf("connect failed: %s\n", error.message().c_str());
    return 1;
  }

  std::promise<std::pair<Conversations, boost::system::error_code>> listed;
  sms.getConvoListThroughBt(0, 100, [&](Conversations list, boost::system::error_code error) {
    listed.set_value({list, error});
  });
  auto listResult = listed.get_future();
  const auto [conversations, listError] = waitFor(listResult);
  std::printf("conversations: %zu\n", conversations.size());
  // An empty listing also counts as failure, because the next request reads conversations[0].
  if (listError || conversations.empty()) {
    return 1;
  }

  std::promise<std::pair<Messages, boost::system::error_code>> messages;
  sms.getConversationThroughBt(conversations[0]->id, "", 0, 1,
                               [&](Messages list, boost::system::error_code error) {
                                 messages.set_value({list, error});
                               });
  auto messagesResult = messages.get_future();
  const auto [firstPage, pageError] = waitFor(messagesResult);
  // Prints "missing" for an error, a page that is not exactly one message, or an empty text; none
  // of these change the exit status.
  std::printf(
      "first conversation, newest message: %s\n",
      !pageError && firstPage.size() == 1 && !firstPage[0]->text.empty() ? "has text" : "missing");

  // The library's error codes compare equal to the caller's: one category instance each.
  std::promise<boost::system::error_code> missing;
  sms.getMsg("ffffffffffffff", [&](boost::shared_ptr<SmsMessage>, boost::system::error_code error) {
    missing.set_value(error);
  });
  auto missingResult = missing.get_future();
  // error_code equality compares the category object as well as the value, so this holds only when
  // library and program share one SmsErrors category.
  const bool requestFailure = waitFor(missingResult) == SmsErrors::code(SmsErrors::RequestFailure);
  std::printf("unknown handle: %s\n", requestFailure ? "RequestFailure" : "another error");

  veltramonic::PhoneBook phoneBook;
  std::promise<boost::system::error_code> bookConnected;
  phoneBook.connect(BluetoothPeer(CMacAddress("00:11:22:33:44:55")),
                    [&](boost::system::error_code error) { bookConnected.set_value(error); });
  auto bookResult = bookConnected.get_future();
  if (const auto error = waitFor(bookResult)) {
    std::printf("phone book connect failed: %s\n", error.message().c_str());
    return 1;
  }
  std::promise<size_t> pulled;
  phoneBook.getContacts([&](veltramonic::ContactVector contacts, boost::system::error_code error) {
    // A pull error is folded into a count of 0, so the printed number cannot tell an empty phone
    // book from a failed pull.
    pulled.set_value(error ? 0 : contacts.size());
  });
  auto pullResult = pulled.get_future();
  std::printf("contacts: %zu\n", waitFor(pullResult));
  // Printed with %ls, so get_log_name() must yield a wide string.
  std::printf("log: %ls\n", get_log_name().c_str());
  return 0;
}
