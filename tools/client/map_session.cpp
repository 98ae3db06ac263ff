/*
 * Wraps one Sms object for the client. Each request blocks until the library's completion arrives
 * or the patience runs out, and a failure becomes a ClientError through failRequest. The
 * destructor disconnects only after a successful connect.
 */
#include "tools/client/map_session.h"

#include <boost/asio/error.hpp>

#include "tools/client/completions.h"
#include "tools/client/exit_codes.h"
#include "tools/client/failure_text.h"

namespace veltramonic::client {

using boost::system::error_code;

MapSession::MapSession(std::chrono::milliseconds patience)
    : patience_(patience), sms_(std::make_unique<Sms>()) {
  // No companion app on a PC: new messages come over MAP.
  sms_->setSmsThroughAppDisabledFlag(true);
}

MapSession::~MapSession() {
  // connected_ is set only after connectService returns, so a failed connect skips the disconnect.
  if (connected_) {
    disconnectService(*sms_, patience_);
  }
  sms_.reset();
}

void MapSession::connect(const std::string& address, const std::string& description) {
  connectService(*sms_, address, "cannot connect to " + description, patience_);
  connected_ = true;
}

MapSession::Conversations MapSession::conversations(uint16_t count) {
  return awaitAnswer<Conversations>("listing conversations", patience_, [&](const auto& done) {
    // Asks from offset 0 for count conversations.
    sms_->getConvoListThroughBt(0, count, done);
  });
}

MapSession::Messages MapSession::messages(const std::string& conversationId, uint16_t count) {
  return awaitAnswer<Messages>("listing messages", patience_, [&](const auto& done) {
    sms_->getConversationThroughBt(conversationId, "", 0, count, done);
  });
}

std::vector<MapSession::Sent> MapSession::send(const std::vector<std::string>& numbers,
                                               const std::string& text) {
  auto done = Completions<std::pair<boost::shared_ptr<SmsMessage>, error_code>>::make();
  // The text goes as its raw bytes, with no conversion.
  sms_->sendMessage(SMS_TYPE_SMS, "", numbers, std::vector<uint8_t>(text.begin(), text.end()), "",
                    0, [done](boost::shared_ptr<SmsMessage> message, error_code error) {
                      done->add({std::move(message), error});
                    });
  // One completion per number, in order.
  const auto result = done->wait(numbers.size(), patience_);
  // A wait that times out fails the whole send as silence, NoAnswer, even if some numbers
  // completed.
  if (!result) {
    failRequest("sending", boost::asio::error::timed_out);
  }
  std::vector<Sent> sent;
  // Per-number failures are not thrown: each Sent keeps its own error, with result i paired with
  // numbers[i].
  for (size_t i = 0; i < numbers.size(); ++i) {
    sent.push_back({numbers[i], (*result)[i].first, (*result)[i].second});
  }
  return sent;
}

void MapSession::setRead(const std::string& handle, bool read) {
  awaitDone("marking " + handle + (read ? " read" : " unread"), patience_,
            [&](const auto& done) { sms_->setMsgReadStatus(handle, read, done); });
}

void MapSession::remove(const std::string& handle) {
  awaitDone("deleting " + handle, patience_,
            [&](const auto& done) { sms_->deleteMsg(handle, done); });
}

}  // namespace veltramonic::client
