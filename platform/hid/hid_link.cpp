/*
 * Drives one HID connection to a phone from a private io_context that the link's own thread runs.
 * connect blocks its caller while a ConnectAttempt opens the channels, sends the setup and waits
 * for the phone's handshake, all bounded by a timer. sendReport and virtualCableUnplug queue
 * frames under mutex_ and start one write chain per connection, which writeNext carries on batch
 * by batch. linkDown and disconnect take the connection out of service, give each waiting sender
 * its error and close the channels.
 */
#include "platform/hid/hid_link.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <deque>
#include <future>
#include <utility>

#include "core/common/error_codes.h"
#include "core/common/logging.h"

namespace veltramonic {
namespace platform {

using boost::system::error_code;

struct HidLink::Pending {
  HidFrame frame;
  bool report = false;
  // For a control message whose sender waits for it to be written.
  std::function<void(error_code)> written;
};

// One connection's channels and send queue. Guarded by the link's mutex, except `channels`,
// which only the link's thread touches.
struct HidLink::Connection {
  std::shared_ptr<HidChannels> channels;
  std::string description;
  bool up = false;
  // Stays true while a writeNext chain runs for this connection, so startWriting posts at most one
  // chain.
  bool writing = false;
  std::deque<Pending> queue;
  std::size_t queuedReports = 0;
  // `dropping` marks a run of refused reports, so its start and its end are each logged once;
  // `droppedInRun` counts the reports refused during that run.
  bool dropping = false;
  std::uint64_t droppedInRun = 0;

  // Everything still waiting, for a connection that is gone.
  std::vector<std::function<void(error_code)>> takeWaiters() {
    // Queued reports are discarded without any callback. Only control messages carry a waiter, and
    // the caller runs the returned waiters after releasing the mutex.
    std::vector<std::function<void(error_code)>> waiters;
    for (Pending& pending : queue) {
      if (pending.written) {
        waiters.push_back(std::move(pending.written));
      }
    }
    queue.clear();
    queuedReports = 0;
    return waiters;
  }
};

namespace {

error_code connectionFailure() {
  return ServiceErrors::code(ServiceErrors::ConnectionFailure);
}

// One connect in progress, on the link's thread; finished exactly once.
struct ConnectAttempt {
  explicit ConnectAttempt(boost::asio::io_context& context) : timer(context) {}
  std::shared_ptr<HidLinkConnector> connector;
  std::shared_ptr<HidChannels> channels;
  boost::asio::steady_timer timer;
  std::promise<error_code> result;
  bool done = false;

  // The `done` flag turns later calls into no-ops, which also keeps the promise from being set
  // twice. On failure the connector is stopped and any channels are closed; on success the
  // channels stay with the connection.
  void finish(const error_code& error) {
    if (done) {
      return;
    }
    done = true;
    timer.cancel();
    if (error) {
      connector->cancel();
      if (channels) {
        channels->close();
      }
    }
    // The channels' handlers hold this attempt: it must not hold them back.
    channels.reset();
    result.set_value(error);
  }
};

}  // namespace

// The work guard keeps io_.run() from returning while no work is queued, so the thread lives until
// the destructor.
HidLink::HidLink(HidLinkSettings settings)
    : settings_(settings), work_(boost::asio::make_work_guard(io_)) {
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "HidLinkThread");
    io_.run();
  });
}

// disconnect runs first, while the link's thread can still run the close it posts. Only after that
// is the guard dropped and the thread stopped and joined.
HidLink::~HidLink() {
  disconnect();
  work_.reset();
  io_.stop();
  thread_.join();
}

void HidLink::setDownHandler(DownHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  downHandler_ = std::move(handler);
}

// Any earlier connection is disconnected first. Everything else runs on the link's thread while
// the caller waits on the attempt's future, so the caller must be another thread: on the link's
// own thread, the wait would block the very work it waits for.
error_code HidLink::connect(std::unique_ptr<HidLinkConnector> connector, const HidSetup& setup) {
  disconnect();
  auto attempt = std::make_shared<ConnectAttempt>(io_);
  attempt->connector = std::move(connector);
  auto connection = std::make_shared<Connection>();
  connection->description = attempt->connector->describe();
  std::future<error_code> result = attempt->result.get_future();
  const std::vector<std::uint8_t> setupPayload = encodeHidSetup(setup);

  boost::asio::post(io_, [this, attempt, connection, setupPayload] {
    attempt->timer.expires_after(settings_.connectTimeout);
    attempt->timer.async_wait([attempt, connection](const error_code& error) {
      // The wait also ends with an error when finish cancels the timer. Only a real expiry before
      // the attempt has ended fails the attempt.
      if (!error && !attempt->done) {
        VLT_LOG(kLogError, "%s did not connect in time", connection->description.c_str());
        attempt->finish(connectionFailure());
      }
    });
    // The connection is published under the mutex before the future is set, so connect's caller
    // can send as soon as connect returns.
    const auto established = [this, attempt](const std::shared_ptr<Connection>& connection) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        connection->up = true;
        connection_ = connection;
      }
      VLT_LOG(kLogInfo, "HID link to %s is up", connection->description.c_str());
      attempt->finish(error_code());
    };
    attempt->connector->asyncConnect(io_, [this, attempt, connection, setupPayload, established](
                                              const error_code& error,
                                              std::shared_ptr<HidChannels> channels) {
      // Channels that arrive after the attempt has timed out or failed are closed rather than left
      // open.
      if (attempt->done) {
        if (channels) {
          channels->close();
        }
        return;
      }
      if (error) {
        // An aborted connect is reported as ConnectionFailure, not as operation_aborted.
        attempt->finish(error == boost::asio::error::operation_aborted ? connectionFailure()
                                                                       : error);
        return;
      }
      attempt->channels = channels;
      connection->channels = channels;
      // The channels' handlers reach the connection that holds the channels weakly.
      const std::weak_ptr<Connection> weakConnection = connection;
      channels->startReading(
          [this, attempt, weakConnection, established](HidChannel channel,
                                                       std::vector<std::uint8_t> message) {
            const std::shared_ptr<Connection> connection = weakConnection.lock();
            if (!connection) {
              return;
            }
            if (attempt->done) {
              onPhoneMessage(connection, channel, message);
              return;
            }
            // Before the link is up, the only message expected is the answer to the setup.
            if (channel == HidChannel::Control && message.size() == 1 &&
                hidp::typeOf(message[0]) == hidp::kHandshake) {
              // A one-byte HANDSHAKE on the control channel answers the setup. kSuccessful brings
              // the link up, and any other result fails the attempt.
              if (hidp::parameterOf(message[0]) == hidp::kSuccessful) {
                established(connection);
              } else {
                VLT_LOG(kLogError, "%s refused the report descriptor (handshake result %u)",
                        connection->description.c_str(), hidp::parameterOf(message[0]));
                attempt->finish(connectionFailure());
              }
              return;
            }
            VLT_LOG(kLogError, "%s answered the setup with a message of %zu bytes on channel %#x",
                    connection->description.c_str(), message.size(),
                    static_cast<unsigned>(channel));
            attempt->finish(connectionFailure());
          },
          [this, attempt, weakConnection](const error_code& why) {
            const std::shared_ptr<Connection> connection = weakConnection.lock();
            if (!connection) {
              return;
            }
            // After the attempt has ended, a close means the link went down. linkDown ignores it
            // for a connection that never came up.
            if (attempt->done) {
              linkDown(connection, why);
              return;
            }
            VLT_LOG(kLogError, "%s closed before the link was up: %s",
                    connection->description.c_str(), why.message().c_str());
            attempt->finish(connectionFailure());
          });
      if (!channels->needsSetup()) {
        established(connection);
        return;
      }
      std::vector<HidFrame> batch{HidFrame{HidChannel::Setup, setupPayload}};
      // A setup that was written does not bring the link up; that waits for the phone's handshake.
      // Only a failed write ends the attempt here.
      channels->asyncWrite(std::move(batch), [attempt, connection](const error_code& error) {
        if (error && !attempt->done) {
          VLT_LOG(kLogError, "sending the setup to %s failed: %s", connection->description.c_str(),
                  error.message().c_str());
          attempt->finish(connectionFailure());
        }
      });
    });
  });
  // The attempt's timer guarantees an answer.
  return result.get();
}

void HidLink::sendReport(const std::uint8_t* data, std::size_t size) {
  std::unique_lock<std::mutex> lock(mutex_);
  const std::shared_ptr<Connection> connection = connection_;
  if (!connection || !connection->up) {
    lock.unlock();
    VLT_LOG(kLogDebug, "not connected, report of %zu bytes dropped", size);
    return;
  }
  if (size == 0 || size > kHidMaxMessageSize) {
    lock.unlock();
    VLT_LOG(kLogError, "a report of %zu bytes cannot be sent", size);
    return;
  }
  // Once the limit is reached, new reports are dropped and counted. Only the first drop of a run
  // is logged, and the mutex is released before logging.
  if (connection->queuedReports >= settings_.queueLimit) {
    ++stats_.reportsDropped;
    ++connection->droppedInRun;
    if (!connection->dropping) {
      connection->dropping = true;
      lock.unlock();
      VLT_LOG(kLogWarning,
              "%s is not reading: %zu reports wait; dropping new reports until it reads again",
              connection->description.c_str(), settings_.queueLimit);
    }
    return;
  }
  // The bytes are copied into the frame, so the caller may reuse its buffer as soon as this
  // returns.
  connection->queue.push_back(
      Pending{HidFrame{HidChannel::Interrupt, std::vector<std::uint8_t>(data, data + size)}, true,
              nullptr});
  ++connection->queuedReports;
  startWriting(connection);
}

void HidLink::startWriting(const std::shared_ptr<Connection>& connection) {
  // Called with the mutex held.
  if (connection->writing) {
    return;
  }
  // Only writeNext clears this flag, once the queue is empty or the connection is down, so reports
  // queued in the meantime join the running chain.
  connection->writing = true;
  boost::asio::post(io_, [this, connection] { writeNext(connection); });
}

void HidLink::writeNext(const std::shared_ptr<Connection>& connection) {
  std::vector<HidFrame> batch;
  std::vector<std::function<void(error_code)>> waiters;
  std::uint64_t reports = 0;
  bool recovered = false;
  std::uint64_t droppedInRun = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!connection->up || connection->queue.empty()) {
      connection->writing = false;
      return;
    }
    // Takes at most the channels' maxBatch frames at a time. queuedReports drops as reports leave
    // the queue, whatever the write's outcome.
    const std::size_t limit = connection->channels->maxBatch();
    while (!connection->queue.empty() && batch.size() < limit) {
      Pending& next = connection->queue.front();
      if (next.report) {
        ++reports;
        --connection->queuedReports;
      }
      if (next.written) {
        waiters.push_back(std::move(next.written));
      }
      batch.push_back(std::move(next.frame));
      connection->queue.pop_front();
    }
    // Dropping ends only once the queue falls below half the limit: with a limit of 64, it ends
    // when fewer than 32 reports wait after a batch has been taken.
    if (connection->dropping && connection->queuedReports < settings_.queueLimit / 2) {
      connection->dropping = false;
      recovered = true;
      droppedInRun = connection->droppedInRun;
      connection->droppedInRun = 0;
    }
  }
  if (recovered) {
    VLT_LOG(kLogWarning, "%s reads again; %llu reports were dropped meanwhile",
            connection->description.c_str(), static_cast<unsigned long long>(droppedInRun));
  }
  connection->channels->asyncWrite(std::move(batch),
                                   [this, connection, reports, waiters](const error_code& error) {
                                     // Senders of control messages get the write's own result,
                                     // success or error.
                                     for (const auto& waiter : waiters) {
                                       waiter(error);
                                     }
                                     if (error) {
                                       // An aborted write comes from closing the channels and is
                                       // not treated as a link failure; either way the chain ends
                                       // here.
                                       if (error != boost::asio::error::operation_aborted) {
                                         linkDown(connection, error);
                                       }
                                       return;
                                     }
                                     {
                                       std::lock_guard<std::mutex> lock(mutex_);
                                       stats_.reportsWritten += reports;
                                     }
                                     writeNext(connection);
                                   });
}

void HidLink::onPhoneMessage(const std::shared_ptr<Connection>& connection, HidChannel channel,
                             const std::vector<std::uint8_t>& message) {
  // A one-byte message of kHidControl with kVirtualCableUnplug from the phone takes the link down.
  if (channel == HidChannel::Control && message.size() == 1 &&
      message[0] == (hidp::kHidControl | hidp::kVirtualCableUnplug)) {
    VLT_LOG(kLogInfo, "%s unplugged the virtual cable", connection->description.c_str());
    linkDown(connection, HidErrors::code(HidErrors::SocketIsDisconnected));
    return;
  }
  // HANDSHAKE answers and output reports (keyboard LEDs) need nothing from a link that only
  // sends input.
  VLT_LOG(kLogDebug, "%s sent %zu bytes on channel %#x, ignored", connection->description.c_str(),
          message.size(), static_cast<unsigned>(channel));
}

// Runs once per connection: the `up` flag, checked and cleared under the mutex, makes later calls
// no-ops. `connection_` is cleared only if it still points here, since a newer connection may have
// replaced it. Waiters and the down handler always get SocketIsDisconnected, and `why` is only
// logged. The handler is copied under the mutex and called outside it.
void HidLink::linkDown(const std::shared_ptr<Connection>& connection, const error_code& why) {
  DownHandler handler;
  std::vector<std::function<void(error_code)>> waiters;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!connection->up) {
      return;
    }
    connection->up = false;
    if (connection_ == connection) {
      connection_.reset();
    }
    waiters = connection->takeWaiters();
    handler = downHandler_;
  }
  connection->channels->close();
  const error_code down = HidErrors::code(HidErrors::SocketIsDisconnected);
  for (const auto& waiter : waiters) {
    waiter(down);
  }
  VLT_LOG(kLogWarning, "HID link to %s is down: %s", connection->description.c_str(),
          why.message().c_str());
  if (handler) {
    handler(down);
  }
}

error_code HidLink::virtualCableUnplug() {
  // The promise is shared with the write callback, so the callback can still set it after this
  // call has stopped waiting.
  auto written = std::make_shared<std::promise<error_code>>();
  std::future<error_code> result = written->get_future();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!connection_ || !connection_->up) {
      return ServiceErrors::code(ServiceErrors::NotConnected);
    }
    connection_->queue.push_back(
        Pending{HidFrame{HidChannel::Control, {hidp::kHidControl | hidp::kVirtualCableUnplug}},
                false, [written](const error_code& error) { written->set_value(error); }});
    startWriting(connection_);
  }
  // Stays TimeoutReached when no answer comes within callTimeout; the link is disconnected in
  // either case.
  error_code error = HidErrors::code(HidErrors::TimeoutReached);
  if (result.wait_for(settings_.callTimeout) == std::future_status::ready) {
    error = result.get();
  } else {
    VLT_LOG(kLogWarning, "the virtual cable unplug was not written in time");
  }
  // After an unplug both ends close the channels.
  disconnect();
  return error;
}

// Clearing `up` under the mutex makes any later linkDown for this connection return early, so the
// down handler is not called here. Pending control messages get operation_aborted, and the
// channels are closed on the link's thread, the only thread that touches them.
void HidLink::disconnect() {
  std::shared_ptr<Connection> connection;
  std::vector<std::function<void(error_code)>> waiters;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connection = std::move(connection_);
    connection_.reset();
    if (!connection || !connection->up) {
      return;
    }
    connection->up = false;
    waiters = connection->takeWaiters();
  }
  for (const auto& waiter : waiters) {
    waiter(boost::asio::error::operation_aborted);
  }
  runOnLinkThread([connection] { connection->channels->close(); });
  VLT_LOG(kLogInfo, "HID link to %s disconnected", connection->description.c_str());
}

// On the link's thread the job runs inline, because waiting there for posted work would never end.
// From any other thread it is posted and awaited for at most callTimeout; after a timeout it may
// still run later, holding its own copy of the job.
void HidLink::runOnLinkThread(const std::function<void()>& job) {
  if (std::this_thread::get_id() == thread_.get_id()) {
    job();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  boost::asio::post(io_, [job, done] {
    job();
    done->set_value();
  });
  if (finished.wait_for(settings_.callTimeout) != std::future_status::ready) {
    VLT_LOG(kLogWarning, "the link's thread did not answer in time");
  }
}

bool HidLink::isConnected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connection_ && connection_->up;
}

HidLinkStats HidLink::stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stats_;
}

}  // namespace platform
}  // namespace veltramonic
