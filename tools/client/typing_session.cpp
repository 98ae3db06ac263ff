#include "tools/client/typing_session.h"

#include <boost/asio/error.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tools/client/completions.h"
#include "tools/client/exit_codes.h"
#include "tools/client/failure_text.h"

namespace veltramonic::client {
namespace {

// HID reports are never acknowledged, and the library tells no one when its queues are empty:
// the keys cross several threads before the link writes them, and a disconnect does not wait
// for them. So the link stays up this long (and longer for long text) after it came up.
constexpr std::chrono::milliseconds kSettleBase{1000};
constexpr std::chrono::milliseconds kSettlePerKey{20};

}  // namespace

// Raised on the library's threads, read on the client's.
struct TypingSession::LinkState {
  std::mutex mutex;
  std::condition_variable changed;
  bool up = false;
  boost::system::error_code lost;
};

TypingSession::TypingSession(std::chrono::milliseconds patience)
    : patience_(patience), link_(std::make_shared<LinkState>()) {}

TypingSession::~TypingSession() {
  if (connected_) {
    disconnectService(*service_, patience_);
  }
  service_.reset();
}

void TypingSession::connect(const std::string& address, const std::string& description) {
  description_ = description;
  service_ = std::make_unique<HidInputClient>(KVStore());
  const std::shared_ptr<LinkState> link = link_;
  service_->onConnected.connect([link] {
    std::lock_guard<std::mutex> lock(link->mutex);
    link->up = true;
    link->changed.notify_all();
  });
  service_->onDisconnected.connect([link](boost::system::error_code error) {
    std::lock_guard<std::mutex> lock(link->mutex);
    if (!link->up) {
      link->lost = error ? error : boost::asio::error::connection_aborted;
    }
    link->changed.notify_all();
  });
  service_->setInputContext(context_);
  connectService(*service_, address, "cannot reach the HID service of " + description_, patience_);
  connected_ = true;
}

void TypingSession::type(const std::string& text, bool settle) {
  // Keys raised while the link is still coming up are lost: bring it up first.
  awaitDone(
      "cannot connect to the HID service of " + description_, patience_,
      [&](const auto& done) { service_->resumeConnection(done); }, true);
  {
    std::unique_lock<std::mutex> lock(link_->mutex);
    const bool settled = link_->changed.wait_for(
        lock, patience_, [&] { return link_->up || static_cast<bool>(link_->lost); });
    if (!settled) {
      failRequest("typing on " + description_, boost::asio::error::timed_out);
    }
    if (link_->lost) {
      throw ClientError(ExitCode::NoAnswer,
                        explainFailure("typing on " + description_, link_->lost));
    }
  }
  context_->type(text);
  if (settle) {
    std::this_thread::sleep_for(kSettleBase + kSettlePerKey * static_cast<int>(text.size()));
  }
}

}  // namespace veltramonic::client
