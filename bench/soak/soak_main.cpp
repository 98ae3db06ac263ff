// The soak: the emulated phone (a child process, on loopback) reports a new message every few
// milliseconds to the library's MAP session, which fetches each one and announces it, while
// the phone book session pulls a few thousand contacts in a loop and the MAP session lists
// conversations between the events. Every few seconds one CSV line of this process's resident
// set, descriptors and threads with the counts so far; at the end one row per minute and the
// growth from the first minute to the last. Memory and descriptors should stay flat.
//
//   soak [--minutes N] [--event-interval-ms N] [--contacts N] [--sample-seconds N]
//
// Not a test and not run by CI: a soak takes minutes (default 10).

#include <malloc.h>
#include <unistd.h>

#include <boost/system/error_code.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/soak/phone_child.h"
#include "bench/soak/soak_curve.h"
#include "core/bt/map/sms.h"
#include "core/bt/pbap/phone_book.h"
#include "platform/peer_map.h"

#ifndef VLT_PHONE_PATH
#error "VLT_PHONE_PATH names the veltramonic-phone program (bench/CMakeLists.txt)"
#endif

namespace veltramonic::soak {
namespace {

using Clock = std::chrono::steady_clock;

// How long one request may take before the soak counts it failed and goes on; a pull of
// thousands of contacts on a busy machine takes seconds.
constexpr std::chrono::seconds kRequestPatience{120};
// How long the library may take to catch up with the events once the phone stops raising them.
constexpr std::chrono::seconds kDrainPatience{60};
// Senders of the soak's messages: a few conversations that grow, not one per message.
constexpr int kSenders = 5;

struct Settings {
  int minutes = 10;
  int eventIntervalMs = 5;
  int contacts = 3000;
  int sampleSeconds = 5;
};

int numberAfter(const std::string& flag, int& at, int argc, char** argv, int low, int high) {
  if (at >= argc) {
    throw std::invalid_argument(flag + " needs a value");
  }
  const std::string text = argv[at++];
  std::size_t used = 0;
  int value = 0;
  try {
    value = std::stoi(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size() || value < low || value > high) {
    throw std::invalid_argument(flag + ": '" + text + "' is not a number from " +
                                std::to_string(low) + " to " + std::to_string(high));
  }
  return value;
}

Settings parseSettings(int argc, char** argv) {
  Settings settings;
  for (int at = 1; at < argc;) {
    const std::string flag = argv[at++];
    if (flag == "--minutes") {
      settings.minutes = numberAfter(flag, at, argc, argv, 1, 24 * 60);
    } else if (flag == "--event-interval-ms") {
      settings.eventIntervalMs = numberAfter(flag, at, argc, argv, 1, 60000);
    } else if (flag == "--contacts") {
      settings.contacts = numberAfter(flag, at, argc, argv, 1, 65534);
    } else if (flag == "--sample-seconds") {
      settings.sampleSeconds = numberAfter(flag, at, argc, argv, 1, 3600);
    } else {
      throw std::invalid_argument(
          "unknown option " + flag +
          " (--minutes, --event-interval-ms, --contacts, --sample-seconds)");
    }
  }
  return settings;
}

// Runs `request` with a completion and waits for it, bounded: a request that never completes
// counts as failed (the promise outlives the wait, so a late completion lands harmlessly).
template <typename Request>
bool completes(Request request) {
  auto done = std::make_shared<std::promise<bool>>();
  std::future<bool> outcome = done->get_future();
  request([done](bool ok) { done->set_value(ok); });
  return outcome.wait_for(kRequestPatience) == std::future_status::ready && outcome.get();
}

bool connectSession(IBluetoothService& session) {
  return completes([&](auto finish) {
    session.connect(BluetoothPeer(CMacAddress("00:11:22:33:44:55")),
                    [finish](boost::system::error_code error) { finish(!error); });
  });
}

// A stop flag that loops can wait on between rounds.
class StopSignal {
 public:
  void raise() {
    std::lock_guard<std::mutex> lock(mutex_);
    raised_ = true;
    changed_.notify_all();
  }
  bool raised() {
    std::lock_guard<std::mutex> lock(mutex_);
    return raised_;
  }
  // Waits until `deadline` or the stop; true when stopped.
  bool waitUntil(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_until(lock, deadline, [this] { return raised_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool raised_ = false;
};

int run(const Settings& settings) {
  PhoneChild phone(VLT_PHONE_PATH,
                   {"--mns", "free", "--seed", "7", "--contacts", std::to_string(settings.contacts),
                    "--conversations", "4", "--messages", "8"},
                   std::chrono::seconds(30));
  ::setenv(platform::kPeerMapVariable, phone.peerMapPath().c_str(), 1);

  std::atomic<std::uint64_t> received{0};
  std::atomic<std::uint64_t> pulls{0};
  std::atomic<std::uint64_t> lastPullSize{0};
  std::atomic<std::uint64_t> pullsFailed{0};
  std::atomic<std::uint64_t> listings{0};
  std::atomic<std::uint64_t> listingsFailed{0};
  {
    Sms sms;
    // Incoming messages through MAP (no companion app): each NewMessage is fetched and announced.
    sms.setSmsThroughAppDisabledFlag(true);
    sms.onIncomingMessage.connect([&](boost::shared_ptr<SmsMessage>) { ++received; });
    PhoneBook book;
    book.setPrefetchHeadersEnabled(false);
    if (!connectSession(sms) || !connectSession(book)) {
      std::fprintf(stderr, "soak: the sessions did not connect to the emulated phone\n");
      return 2;
    }

    StopSignal stop;
    std::thread pulling([&] {
      while (!stop.raised()) {
        const bool pulled = completes([&](auto finish) {
          book.getContacts(
              [finish, &lastPullSize](ContactVector contacts, boost::system::error_code error) {
                lastPullSize = contacts.size();
                finish(!error && !contacts.empty());
              });
        });
        ++(pulled ? pulls : pullsFailed);
        if (!pulled && !stop.raised()) {
          connectSession(book);  // a dropped link: the host would connect again
        }
      }
    });
    std::thread listing([&] {
      while (!stop.raised()) {
        // Shared with the completion: one that comes after the wait gave up writes here.
        const auto newest = std::make_shared<std::string>();
        const bool listed =
            completes([&](auto finish) {
              sms.getConvoListThroughBt(
                  0, 10,
                  [finish, newest](std::vector<boost::shared_ptr<SmsConversation>> conversations,
                                   boost::system::error_code error) {
                    if (!conversations.empty()) {
                      *newest = conversations.front()->id;
                    }
                    finish(!error && !conversations.empty());
                  });
            }) &&
            completes([&](auto finish) {
              sms.getConversationThroughBt(
                  *newest, "", 0, 10,
                  [finish](std::vector<boost::shared_ptr<SmsMessage>> messages,
                           boost::system::error_code error) {
                    finish(!error && !messages.empty());
                  });
            });
        ++(listed ? listings : listingsFailed);
        if (!listed && !stop.raised()) {
          connectSession(sms);
        }
      }
    });

    StopSignal eventsStop;
    std::uint64_t raised = 0;
    std::thread events([&] {
      const auto interval = std::chrono::milliseconds(settings.eventIntervalMs);
      for (auto next = Clock::now(); !eventsStop.waitUntil(next); next += interval) {
        const std::string sender = "+1555020000" + std::to_string(raised % kSenders);
        if (!phone.send("event new-message from=" + sender + " text=soak%20message%20" +
                        std::to_string(raised))) {
          break;
        }
        ++raised;
        // A phone that falls behind is not made to catch up in a burst.
        next = std::max(next, Clock::now() - interval);
      }
    });

    SoakCurve curve;
    std::printf("%s\n", SoakCurve::csvHeader().c_str());
    std::fflush(stdout);
    const auto began = Clock::now();
    const auto end = began + std::chrono::minutes(settings.minutes);
    const auto sampleEvery = std::chrono::seconds(settings.sampleSeconds);
    for (auto next = began + sampleEvery; next <= end; next += sampleEvery) {
      std::this_thread::sleep_until(next);
      SoakSample sample;
      // The time it was due, not when this thread woke: a late wake at 60 s is still minute 1.
      sample.seconds = std::chrono::duration<double>(next - began).count();
      sample.process = sampleThisProcess();
      sample.counters = {phone.eventsDelivered(), received, pulls, pullsFailed, listings,
                         listingsFailed};
      curve.add(sample);
      std::printf("%s\n", SoakCurve::csvLine(sample).c_str());
      std::fflush(stdout);
    }

    eventsStop.raise();
    events.join();
    // The library catches up with what the phone delivered before the counts are compared.
    const auto drainBy = Clock::now() + kDrainPatience;
    while (Clock::now() < drainBy && received < phone.eventsDelivered()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    stop.raise();
    pulling.join();
    listing.join();
    // With the sessions still up but idle: resident growth that malloc_trim gives back was
    // freed memory the allocator kept, not memory the library holds.
    const ProcessSample idle = sampleThisProcess();
    malloc_trim(0);
    const ProcessSample trimmed = sampleThisProcess();

    std::printf(
        "\nminute,rss_kb_max,heap_kb_max,heap_kb_min,fds_max,threads_max,events_received,pulls\n");
    for (const MinuteRow& row : curve.minutes()) {
      std::printf("%d,%llu,%llu,%llu,%llu,%llu,%llu,%llu\n", row.minute,
                  static_cast<unsigned long long>(row.peak.rssKb),
                  static_cast<unsigned long long>(row.peak.heapKb),
                  static_cast<unsigned long long>(row.heapFloorKb),
                  static_cast<unsigned long long>(row.peak.descriptors),
                  static_cast<unsigned long long>(row.peak.threads),
                  static_cast<unsigned long long>(row.counters.eventsReceived),
                  static_cast<unsigned long long>(row.counters.pulls));
    }
    if (const auto summary = curve.summary()) {
      std::printf(
          "\nsummary: minute %d against minute %d: rss %+lld kB, heap %+lld kB (its floor %+lld "
          "kB), fds %+lld, threads "
          "%+lld\n",
          summary->last.minute, summary->first.minute, static_cast<long long>(summary->rssDeltaKb),
          static_cast<long long>(summary->heapDeltaKb),
          static_cast<long long>(summary->heapFloorDeltaKb),
          static_cast<long long>(summary->descriptorDelta),
          static_cast<long long>(summary->threadDelta));
    }
    std::printf("idle after the soak: rss %llu kB, heap %llu kB; after malloc_trim: rss %llu kB\n",
                static_cast<unsigned long long>(idle.rssKb),
                static_cast<unsigned long long>(idle.heapKb),
                static_cast<unsigned long long>(trimmed.rssKb));
    std::printf(
        "events: %llu raised, %llu delivered by the phone, %llu lost by the phone, %llu refused, "
        "%llu received by the library\n"
        "pulls: %llu done (the last of %llu contacts), %llu failed; listings: %llu done, %llu "
        "failed\n",
        static_cast<unsigned long long>(raised),
        static_cast<unsigned long long>(phone.eventsDelivered()),
        static_cast<unsigned long long>(phone.eventsLost()),
        static_cast<unsigned long long>(phone.refusals()),
        static_cast<unsigned long long>(received.load()),
        static_cast<unsigned long long>(pulls.load()),
        static_cast<unsigned long long>(lastPullSize.load()),
        static_cast<unsigned long long>(pullsFailed.load()),
        static_cast<unsigned long long>(listings.load()),
        static_cast<unsigned long long>(listingsFailed.load()));
    std::fflush(stdout);
  }
  ::unsetenv(platform::kPeerMapVariable);
  return 0;
}

}  // namespace
}  // namespace veltramonic::soak

int main(int argc, char** argv) {
  try {
    return veltramonic::soak::run(veltramonic::soak::parseSettings(argc, argv));
  } catch (const std::invalid_argument& error) {
    std::fprintf(stderr, "soak: %s\n", error.what());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "soak: %s\n", error.what());
    return 2;
  }
}
