// The reconnecting sessions against a phone that misbehaves, one table: each operation (a
// 2,000-contact pull, a call-history pull, a conversation's messages, a message push) meets a
// link drop at every OBEX packet it sends, a phone that goes silent at every one of those
// packets, and a phone that is killed in the middle and started again on the same ports.
//
// The operation's packets are counted on the phone in a clean run first; the phone then drops
// or ignores packet k of a fresh session's operation, for k = 1..N. Every case checks the same
// things: the operation completes (whole, or with a failure code) within a bound well past the
// engine's inactivity timeout; the session reports the lost link once and its reconnection
// attempts come in order and end connected; the operation works again on the new link; a
// pushed message is stored at most once and reported sent only when stored; and once the
// session is destroyed the process holds as many threads and descriptors as before it.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/bt/map/sms_reconnectable.h"
#include "core/bt/pbap/phone_book_reconnectable.h"
#include "core/common/error_codes.h"
#include "platform/obex/obex_settings_environment.h"
#include "platform/peer_map.h"
#include "tests/support/process_resources.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/phone/phone_process.h"
#include "tools/phone/control_channel.h"

namespace veltramonic {
namespace {

using boost::system::error_code;
using testing::kPhonePatience;
using testing::PhoneLine;
using testing::PhoneProcess;
using testing::ProcessResources;

const CMacAddress kPhoneAddress("00:11:22:33:44:55");
constexpr size_t kContacts = 2000;
constexpr size_t kCallsPerFolder = 20;
constexpr size_t kMessagesPerConversation = 8;
// The engine gives up on a silent phone after this; the tests wait far longer for an answer.
constexpr const char* kInactivityMs = "2000";
constexpr const char* kCloseMs = "500";
// The reconnector's waits: short, since the tests count attempts and never time them.
const std::vector<uint32_t> kIntervals = {20, 40};
const char* const kRecipient = "+15550001111";

enum class Operation { kContactPull, kCallHistoryPull, kMessageListing, kMessagePush };
enum class Fault { kDrop, kSilent, kRestart };

// A case takes the packets k with k % shards == shard: the contact pull's few hundred packet
// boundaries are spread over several test processes, which ctest runs side by side.
struct Case {
  Operation operation;
  Fault fault;
  uint64_t shard = 0;
  uint64_t shards = 1;
};

std::string nameOf(Operation operation) {
  switch (operation) {
    case Operation::kContactPull:
      return "ContactPull";
    case Operation::kCallHistoryPull:
      return "CallHistoryPull";
    case Operation::kMessageListing:
      return "MessageListing";
    case Operation::kMessagePush:
      return "MessagePush";
  }
  return "?";
}

std::string nameOf(Fault fault) {
  switch (fault) {
    case Fault::kDrop:
      return "Drop";
    case Fault::kSilent:
      return "Silent";
    case Fault::kRestart:
      return "Restart";
  }
  return "?";
}

void PrintTo(const Case& one, std::ostream* out) {
  *out << nameOf(one.operation) << " " << nameOf(one.fault) << " packets " << one.shard + 1 << " + "
       << one.shards << "k";
}

// A loopback port for the PC's notification server below the kernel's ephemeral range: the
// server lets go of it at each link loss and takes it again at the next attempt, and a port
// from the ephemeral range can meanwhile become the local port of any outgoing connection on
// the machine, which then keeps it in TIME_WAIT for a minute.
std::string notificationEndpoint() {
  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const uint16_t first = static_cast<uint16_t>(20000 + getpid() % 10000);
  for (uint16_t port = first; port < first + 2000; ++port) {
    address.sin_port = htons(port);
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      close(probe);
      return "127.0.0.1:" + std::to_string(port);
    }
  }
  close(probe);
  ADD_FAILURE() << "no free loopback port below the ephemeral range";
  return "free";
}

bool isMessages(Operation operation) {
  return operation == Operation::kMessageListing || operation == Operation::kMessagePush;
}

// Every code a completion or signal was called with, in order; waits are bounded.
class Codes {
 public:
  void add(error_code code) {
    std::lock_guard<std::mutex> lock(mutex_);
    codes_.push_back(code);
    changed_.notify_all();
  }
  // Waits until `done` accepts the codes so far (or the bound passes) and returns them.
  template <class Done>
  std::vector<error_code> waitUntil(Done done) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kPhonePatience, [&] { return done(codes_); });
    return codes_;
  }
  std::vector<error_code> now() {
    std::lock_guard<std::mutex> lock(mutex_);
    return codes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<error_code> codes_;
};

// What one run of an operation answered: how often its completion came, and the first answer.
class Outcome {
 public:
  void complete(size_t items, error_code error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (++calls_ == 1) {
      items_ = items;
      error_ = error;
    }
    changed_.notify_all();
  }
  bool wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kPhonePatience, [this] { return calls_ > 0; });
  }
  size_t calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  size_t items() {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_;
  }
  error_code error() {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t calls_ = 0;
  size_t items_ = 0;
  error_code error_;
};

class SessionFaultsTest : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() {
    ::setenv(platform::kObexInactivityVariable, kInactivityMs, 1);
    ::setenv(platform::kObexCloseVariable, kCloseMs, 1);
  }
  static void TearDownTestSuite() {
    ::unsetenv(platform::kObexInactivityVariable);
    ::unsetenv(platform::kObexCloseVariable);
  }

  void TearDown() override {
    destroySession();  // before the phone and its peer map
    ::unsetenv(platform::kPeerMapVariable);
  }

  Operation operation() const { return GetParam().operation; }
  std::string service() const { return isMessages(operation()) ? "map" : "pbap"; }

  // The phone, on the given ports (0: any), its peer map the one the session reads.
  // A phone started again gets the same ports and the same PC notification endpoint, so the
  // peer-map entry the session already read stays true.
  void startPhone(uint16_t mapPort = 0, uint16_t pbapPort = 0,
                  const std::string& mns = notificationEndpoint()) {
    std::vector<std::string> arguments = {
        "--seed",          "7",
        "--conversations", "3",
        "--messages",      std::to_string(kMessagesPerConversation),
        "--contacts",      std::to_string(kContacts),
        "--calls",         std::to_string(kCallsPerFolder),
        "--mns",           mns};
    if (mapPort != 0) {
      arguments.insert(arguments.end(), {"--map-port", std::to_string(mapPort), "--pbap-port",
                                         std::to_string(pbapPort)});
    }
    phone_ = std::make_unique<PhoneProcess>(arguments);
    if (mapPort == 0) {
      // Named once: setenv while the sessions' threads read the variable is a data race. A
      // phone restarted on the same ports and notification address keeps the first map valid.
      ::setenv(platform::kPeerMapVariable, phone_->peerMapPath().c_str(), 1);
    }
  }

  IBluetoothService& session() {
    if (sms_) {
      return *sms_;
    }
    return *book_;
  }

  // A fresh reconnecting session, connected; its attempts and lost links are recorded anew.
  void connectSession() {
    attempts_ = std::make_unique<Codes>();
    lost_ = std::make_unique<Codes>();
    if (isMessages(operation())) {
      sms_ = std::make_unique<SmsReconnectable>(kIntervals);
      sms_->onDisconnected.connect([lost = lost_.get()](error_code code) { lost->add(code); });
    } else {
      book_ = std::make_unique<PhoneBookReconnectable>(kIntervals);
      // No listing refresh of its own: only the operation's packets reach the phone.
      book_->setPrefetchHeadersEnabled(false);
      book_->onDisconnected.connect([lost = lost_.get()](error_code code) { lost->add(code); });
    }
    session().connect(BluetoothPeer(kPhoneAddress),
                      [attempts = attempts_.get()](error_code code) { attempts->add(code); });
    const auto attempts = attempts_->waitUntil([](const auto& codes) { return !codes.empty(); });
    ASSERT_EQ(attempts, std::vector<error_code>{error_code()}) << phone_->transcript();
    // The phone's notification link comes up as part of connecting; it is no packet of ours.
    ASSERT_NO_FATAL_FAILURE(waitForNotificationLink());
  }

  // A MAP session is connected once the phone's notification link to it is up.
  void waitForNotificationLink() {
    if (sms_) {
      ASSERT_EQ(
          phone_->waitFor(
              "mns", [](const PhoneLine& line) { return line["event"] == "connected"; })["event"],
          "connected")
          << phone_->transcript();
    }
  }

  void destroySession() {
    sms_.reset();
    book_.reset();
  }

  // Starts the operation; its answer goes to the returned outcome. A push carries `text`.
  std::shared_ptr<Outcome> start(const std::string& text = "") {
    auto outcome = std::make_shared<Outcome>();
    switch (operation()) {
      case Operation::kContactPull:
        book_->getContacts([outcome](ContactVector contacts, error_code error) {
          outcome->complete(contacts.size(), error);
        });
        break;
      case Operation::kCallHistoryPull:
        book_->getCombinedCallHistory(
            [outcome](CallHistoryRecordVector calls, int, error_code error) {
              outcome->complete(calls.size(), error);
            });
        break;
      case Operation::kMessageListing:
        sms_->getConversationThroughBt(
            conversationId_, "", 0, 100,
            [outcome](std::vector<boost::shared_ptr<SmsMessage>> messages, error_code error) {
              outcome->complete(messages.size(), error);
            });
        break;
      case Operation::kMessagePush:
        sms_->sendMessage(0, "pc-fault", {kRecipient},
                          std::vector<uint8_t>(text.begin(), text.end()), "", 0,
                          [outcome](boost::shared_ptr<SmsMessage> message, error_code error) {
                            outcome->complete(message ? 1 : 0, error);
                          });
        break;
    }
    return outcome;
  }

  std::shared_ptr<Outcome> run(const std::string& text = "") {
    auto outcome = start(text);
    EXPECT_TRUE(outcome->wait()) << "no answer in time";
    return outcome;
  }

  static std::string logTail() {
    const std::string log = testing::libraryLog();
    return log.substr(log.size() > 8000 ? log.size() - 8000 : 0);
  }

  uint64_t packets() { return std::stoull(phone_->command("packets " + service())["count"]); }

  // How many messages with `text` the phone's store holds from the PC.
  uint64_t stored(const std::string& text) {
    const PhoneLine answer =
        phone_->command(phone::ControlLine("stored").field("text", text).text());
    return answer.has("count") ? std::stoull(answer["count"]) : ~uint64_t{0};
  }

  // One clean run: learns how many items a whole answer has and how many packets the
  // operation sends. Also makes the library start whatever it keeps for the process (log
  // sinks, shared workers), so that the resource baseline taken after it holds for the cases.
  void learnCleanRun() {
    startPhone();
    connectSession();
    if (isMessages(operation())) {
      std::mutex mutex;
      std::condition_variable listed;
      std::optional<std::string> id;
      sms_->getConvoListThroughBt(
          0, 10, [&](std::vector<boost::shared_ptr<SmsConversation>> list, error_code) {
            std::lock_guard<std::mutex> lock(mutex);
            id = list.empty() ? std::string() : list.front()->id;
            listed.notify_all();
          });
      std::unique_lock<std::mutex> lock(mutex);
      ASSERT_TRUE(listed.wait_for(lock, kPhonePatience, [&] { return id.has_value(); }));
      ASSERT_FALSE(id->empty()) << phone_->transcript();
      conversationId_ = *id;
    }
    const uint64_t before = packets();
    const auto clean = run("clean run");
    ASSERT_EQ(clean->error(), error_code()) << phone_->transcript();
    wholeItems_ = clean->items();
    packetCount_ = packets() - before;
    ASSERT_GT(packetCount_, 0u);
    switch (operation()) {
      case Operation::kContactPull:
        ASSERT_EQ(wholeItems_, kContacts + 1);  // the owner card too
        break;
      case Operation::kCallHistoryPull:
        ASSERT_GT(wholeItems_, 0u);
        break;
      case Operation::kMessageListing:
        ASSERT_GT(wholeItems_, 0u);
        break;
      case Operation::kMessagePush:
        ASSERT_EQ(stored("clean run"), 1u);
        break;
    }
    destroySession();
    baseline_ = ProcessResources::now();
  }

  // What every case checks once the fault has struck `outcome`'s operation (carrying `text`
  // when it is a push). `restarted`: the phone went away for a while, so attempts may fail.
  void checkRecovery(const std::shared_ptr<Outcome>& outcome, const std::string& text,
                     bool restarted) {
    ASSERT_TRUE(outcome->wait()) << "the operation never completed\n" << phone_->transcript();
    if (outcome->error() == error_code()) {
      // Reported done: whole, never what was read before the fault.
      EXPECT_EQ(outcome->items(), operation() == Operation::kMessagePush ? 1u : wholeItems_);
    }
    if (operation() == Operation::kMessagePush) {
      const uint64_t copies = stored(text);
      if (outcome->error() == error_code()) {
        EXPECT_EQ(copies, 1u) << "reported sent, but the phone stores " << copies;
      } else if (!restarted) {
        EXPECT_LE(copies, 1u);
      }
    }

    // The link loss is reported once; the reconnector tries on its own until it is connected.
    EXPECT_EQ(lost_->waitUntil([](const auto& codes) { return !codes.empty(); }).size(), 1u);
    const auto attempts = attempts_->waitUntil(
        [](const auto& codes) { return codes.size() >= 2 && codes.back() == error_code(); });
    ASSERT_GE(attempts.size(), 2u) << phone_->transcript();
    EXPECT_EQ(attempts.front(), error_code());
    EXPECT_EQ(attempts.back(), error_code()) << "never connected again after " << attempts.size()
                                             << " attempts; the library's log ends:\n"
                                             << logTail();
    if (!restarted) {
      // The phone stayed up: the first attempt after the loss gets through.
      EXPECT_EQ(attempts.size(), 2u);
    }
    ASSERT_NO_FATAL_FAILURE(waitForNotificationLink());

    // Working again on the new link.
    const std::string again = text + " again";
    const auto next = run(again);
    EXPECT_EQ(next->error(), error_code()) << phone_->transcript();
    EXPECT_EQ(next->items(), operation() == Operation::kMessagePush ? 1u : wholeItems_);
    if (operation() == Operation::kMessagePush) {
      EXPECT_EQ(stored(again), 1u);
      // The reconnection sent nothing again.
      EXPECT_LE(stored(text), 1u);
    }
    EXPECT_EQ(outcome->calls(), 1u) << "the faulted operation's completion came more than once";

    destroySession();
    EXPECT_EQ(testing::waitForResources(baseline_), baseline_) << "left behind";
  }

  std::unique_ptr<PhoneProcess> phone_;
  std::unique_ptr<SmsReconnectable> sms_;
  std::unique_ptr<PhoneBookReconnectable> book_;
  std::unique_ptr<Codes> attempts_;
  std::unique_ptr<Codes> lost_;
  std::string conversationId_;
  size_t wholeItems_ = 0;
  uint64_t packetCount_ = 0;
  ProcessResources baseline_;
};

TEST_P(SessionFaultsTest, RecoversFromTheFaultAtEveryPacket) {
  ASSERT_NO_FATAL_FAILURE(learnCleanRun());
  const Fault fault = GetParam().fault;
  if (fault == Fault::kRestart) {
    // Killed while it holds the middle packet, started again where the session knew it.
    const uint16_t mapPort = phone_->mapEndpoint().port();
    const uint16_t pbapPort = phone_->pbapEndpoint().port();
    const std::string entry = phone_->peerMapEntry();
    const size_t mnsAt = entry.find("mns=") + 4;
    const std::string mns = entry.substr(mnsAt, entry.find(' ', mnsAt) - mnsAt);
    ASSERT_NO_FATAL_FAILURE(connectSession());
    const uint64_t middle = (packetCount_ + 1) / 2;
    phone_->command("fault " + service() + ":hold:" + std::to_string(middle));
    const std::string text = "restart at " + std::to_string(middle);
    const auto outcome = start(text);
    ASSERT_EQ(phone_->waitFor("fault")["kind"], "hold") << phone_->transcript();
    phone_->kill();
    phone_.reset();
    startPhone(mapPort, pbapPort, mns);
    ASSERT_EQ(phone_->mapEndpoint().port(), mapPort);
    if (operation() == Operation::kMessagePush) {
      // The held packet never reached the old phone's store: the push cannot be reported sent.
      ASSERT_TRUE(outcome->wait());
      EXPECT_NE(outcome->error(), error_code());
    }
    checkRecovery(outcome, text, true);
    return;
  }
  const std::string kind = fault == Fault::kDrop ? "drop" : "silent";
  RecordProperty("packets", static_cast<int>(packetCount_));
  for (uint64_t packet = 1 + GetParam().shard; packet <= packetCount_;
       packet += GetParam().shards) {
    SCOPED_TRACE(kind + " at packet " + std::to_string(packet) + " of " +
                 std::to_string(packetCount_));
    ASSERT_NO_FATAL_FAILURE(connectSession());
    phone_->command("fault " + service() + ":" + kind + ":" + std::to_string(packet));
    const std::string text = kind + " at " + std::to_string(packet);
    ASSERT_NO_FATAL_FAILURE(checkRecovery(start(text), text, false));
    if (HasFailure()) {
      break;  // one faulty boundary is enough to show; the next ones would repeat it
    }
  }
}

std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (const Operation operation : {Operation::kContactPull, Operation::kCallHistoryPull,
                                    Operation::kMessageListing, Operation::kMessagePush}) {
    for (const Fault fault : {Fault::kDrop, Fault::kSilent, Fault::kRestart}) {
      const uint64_t shards =
          operation == Operation::kContactPull && fault != Fault::kRestart ? 8 : 1;
      for (uint64_t shard = 0; shard < shards; ++shard) {
        cases.push_back({operation, fault, shard, shards});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, SessionFaultsTest, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name =
                               nameOf(info.param.operation) + nameOf(info.param.fault);
                           if (info.param.shards > 1) {
                             name += "Shard" + std::to_string(info.param.shard);
                           }
                           return name;
                         });

}  // namespace
}  // namespace veltramonic
