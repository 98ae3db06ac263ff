#include "tools/client/map_session.h"

#include <boost/asio/error.hpp>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "core/common/error_codes.h"
#include "tools/client/exit_codes.h"

namespace veltramonic::client {
namespace {

using boost::system::error_code;

// Completions of one operation, handed over from the session's thread. Shared with the
// callbacks, which may outlive a wait that gave up.
template <class Result>
class Completions {
 public:
  void add(Result result) {
    std::lock_guard<std::mutex> lock(mutex_);
    results_.push_back(std::move(result));
    changed_.notify_all();
  }
  // The first `count` results, or nothing when they do not come within `patience`.
  std::optional<std::vector<Result>> wait(size_t count, std::chrono::milliseconds patience) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, patience, [&] { return results_.size() >= count; })) {
      return std::nullopt;
    }
    return results_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Result> results_;
};

template <class Result>
std::shared_ptr<Completions<Result>> completions() {
  return std::make_shared<Completions<Result>>();
}

bool is(const error_code& error, const boost::system::error_category& category, int value) {
  return error.category() == category && error.value() == value;
}

bool isTimeout(const error_code& error) {
  return error == boost::asio::error::timed_out ||
         is(error, SmsErrors::category(), SmsErrors::NoTarget) ||
         is(error, ObexErrors::category(), ObexErrors::TransportDisconnected) ||
         is(error, ServiceErrors::category(), ServiceErrors::NotConnected);
}

}  // namespace

MapSession::MapSession(std::chrono::milliseconds patience)
    : patience_(patience), sms_(std::make_unique<Sms>()) {
  // No companion app on a PC: new messages come over MAP.
  sms_->setSmsThroughAppDisabledFlag(true);
}

MapSession::~MapSession() {
  if (connected_) {
    auto done = completions<error_code>();
    sms_->disconnect([done](error_code error) { done->add(error); });
    done->wait(1, patience_);
  }
  sms_.reset();
}

int MapSession::exitCodeOf(const error_code& error) {
  return static_cast<int>(isTimeout(error) ? ExitCode::NoAnswer : ExitCode::RequestFailed);
}

std::string MapSession::explain(const std::string& what, const error_code& error) const {
  std::string why;
  if (error == boost::asio::error::timed_out ||
      is(error, SmsErrors::category(), SmsErrors::NoTarget)) {
    why = "the phone did not answer";
  } else if (is(error, ObexErrors::category(), ObexErrors::TransportDisconnected) ||
             is(error, ServiceErrors::category(), ServiceErrors::NotConnected)) {
    // A phone silent past the inactivity limit loses its link the same way.
    why = "the phone stopped answering or dropped the link";
  } else if (is(error, ObexErrors::category(), ObexErrors::TransportConnectionFailed) ||
             is(error, ServiceErrors::category(), ServiceErrors::ConnectionFailure)) {
    // The session cannot tell these apart: no answer to its CONNECT either way.
    why = "no answer (the connection was refused, or the phone is silent or out of reach)";
  } else if (is(error, ObexErrors::category(), ObexErrors::ServiceDiscoveryFailed)) {
    why = "no message service found on the phone (is Bluetooth on, the phone paired and near?)";
  } else if (is(error, ObexErrors::category(), ObexErrors::ServiceRegistrationFailed)) {
    // Publishing is the first step that reads the peer map.
    const char* peerMap = std::getenv("VELTRAMONIC_PEER_MAP");
    why = peerMap && *peerMap
              ? std::string(
                    "the PC's message notification service could not be published: "
                    "check the peer map ") +
                    peerMap + " (the log says why)"
              : "the PC's message notification service could not be registered (no Bluetooth "
                "here? registration with BlueZ is still being built)";
  } else if (is(error, ServiceErrors::category(), ServiceErrors::ConnectionRejected)) {
    why = "the phone rejected the connection";
  } else if (is(error, SmsErrors::category(), SmsErrors::RequestFailure)) {
    why = "the phone refused the request";
  } else if (is(error, SmsErrors::category(), SmsErrors::InvalidParameter)) {
    why = "not something a phone can take (an empty or malformed number?)";
  } else if (is(error, SmsErrors::category(), SmsErrors::InvalidResponse)) {
    why = "the phone's answer could not be read";
  } else if (is(error, ConfigurationErrors::category(), ConfigurationErrors::FileMalformed)) {
    why = "the peer map (VELTRAMONIC_PEER_MAP) is malformed; the log says where";
  } else if (is(error, ConfigurationErrors::category(), ConfigurationErrors::FileUnreadable)) {
    why = "the peer map (VELTRAMONIC_PEER_MAP) cannot be read";
  } else {
    why = error.message();
  }
  return what + ": " + why;
}

void MapSession::fail(const std::string& what, const error_code& error) const {
  throw ClientError(static_cast<ExitCode>(exitCodeOf(error)), explain(what, error));
}

void MapSession::connect(const std::string& address, const std::string& description) {
  description_ = description;
  auto done = completions<error_code>();
  sms_->connect(BluetoothPeer(CMacAddress(address)),
                [done](error_code error) { done->add(error); });
  const auto result = done->wait(1, patience_);
  if (!result) {
    throw ClientError(ExitCode::NoAnswer,
                      "cannot connect to " + description_ + ": the phone did not answer");
  }
  const error_code error = result->front();
  if (error) {
    const bool silent = error == boost::asio::error::timed_out ||
                        is(error, SmsErrors::category(), SmsErrors::NoTarget);
    throw ClientError(silent ? ExitCode::NoAnswer : ExitCode::NoConnection,
                      explain("cannot connect to " + description_, error));
  }
  connected_ = true;
}

MapSession::Conversations MapSession::conversations(uint16_t count) {
  using Result = std::pair<Conversations, error_code>;
  auto done = completions<Result>();
  sms_->getConvoListThroughBt(0, count, [done](Conversations list, error_code error) {
    done->add({std::move(list), error});
  });
  const auto result = done->wait(1, patience_);
  if (!result) {
    fail("listing conversations", boost::asio::error::timed_out);
  }
  if (result->front().second) {
    fail("listing conversations", result->front().second);
  }
  return result->front().first;
}

MapSession::Messages MapSession::messages(const std::string& conversationId, uint16_t count) {
  using Result = std::pair<Messages, error_code>;
  auto done = completions<Result>();
  sms_->getConversationThroughBt(conversationId, "", 0, count,
                                 [done](Messages list, error_code error) {
                                   done->add({std::move(list), error});
                                 });
  const auto result = done->wait(1, patience_);
  if (!result) {
    fail("listing messages", boost::asio::error::timed_out);
  }
  if (result->front().second) {
    fail("listing messages", result->front().second);
  }
  return result->front().first;
}

std::vector<MapSession::Sent> MapSession::send(const std::vector<std::string>& numbers,
                                               const std::string& text) {
  auto done = completions<std::pair<boost::shared_ptr<SmsMessage>, error_code>>();
  sms_->sendMessage(SMS_TYPE_SMS, "", numbers, std::vector<uint8_t>(text.begin(), text.end()), "",
                    0, [done](boost::shared_ptr<SmsMessage> message, error_code error) {
                      done->add({std::move(message), error});
                    });
  // One completion per number, in order.
  const auto result = done->wait(numbers.size(), patience_);
  if (!result) {
    fail("sending", boost::asio::error::timed_out);
  }
  std::vector<Sent> sent;
  for (size_t i = 0; i < numbers.size(); ++i) {
    sent.push_back({numbers[i], (*result)[i].first, (*result)[i].second});
  }
  return sent;
}

void MapSession::setRead(const std::string& handle, bool read) {
  auto done = completions<error_code>();
  sms_->setMsgReadStatus(handle, read, [done](error_code error) { done->add(error); });
  const auto result = done->wait(1, patience_);
  const std::string what = std::string("marking ") + handle + (read ? " read" : " unread");
  if (!result) {
    fail(what, boost::asio::error::timed_out);
  }
  if (result->front()) {
    fail(what, result->front());
  }
}

void MapSession::remove(const std::string& handle) {
  auto done = completions<error_code>();
  sms_->deleteMsg(handle, [done](error_code error) { done->add(error); });
  const auto result = done->wait(1, patience_);
  if (!result) {
    fail("deleting " + handle, boost::asio::error::timed_out);
  }
  if (result->front()) {
    fail("deleting " + handle, result->front());
  }
}

}  // namespace veltramonic::client
