// Destroying the MAP and phone-book sessions, and their reconnecting forms, at any moment, end
// to end against the emulated phone: while a request waits for an answer the phone holds, while
// the phone streams a multi-packet answer, while a reconnection wait is armed, and from inside
// one of the session's own completions or signals (the host letting go of its last reference
// there, on the session's thread). Each case checks that the destruction returns (a watchdog,
// never a sleep), how often each pending completion was called, and that the session's threads
// are gone. Run under ASan and TSan, the same cases catch use-after-free and races.
//
// The contract they check: a destruction from another thread ends the request in hand and runs
// the queued ones, each completion called exactly once (with an error); a destruction from the
// session's own thread drops the queued work, whose completions are never called; a
// reconnecting session tells the host of no attempt once its destruction has begun.

#include <dirent.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/bt/map/sms.h"
#include "core/bt/map/sms_reconnectable.h"
#include "core/bt/pbap/phone_book.h"
#include "core/bt/pbap/phone_book_reconnectable.h"
#include "core/common/error_codes.h"
#include "core/common/io_worker.h"
#include "platform/obex/obex_settings_environment.h"
#include "platform/peer_map.h"
#include "tests/core/bt/map/loopback_port.h"
#include "tests/support/teardown_support.h"
#include "tests/tools/phone/phone_process.h"

namespace veltramonic {
namespace {

using boost::system::error_code;
using testing::Count;
using testing::Holder;
using testing::kPhonePatience;
using testing::noThreadsNamed;
using testing::PhoneLine;
using testing::PhoneProcess;
using testing::threadsNamed;

const CMacAddress kPhoneAddress("00:11:22:33:44:55");
// A reconnection wait that no test outlives: only a destruction can end it.
const std::vector<uint32_t> kLongWait{600000};

// Runs `destroy` on a thread of its own; a destruction that does not return in time is a
// deadlock, which ends the test program (waiting on would hang the suite).
void destroyWithin(std::function<void()> destroy) {
  std::packaged_task<void()> task(std::move(destroy));
  std::future<void> done = task.get_future();
  std::thread thread(std::move(task));
  if (done.wait_for(kPhonePatience) != std::future_status::ready) {
    std::fprintf(stderr, "the destruction did not return within %lld ms: deadlock\n",
                 static_cast<long long>(kPhonePatience.count()));
    std::abort();
  }
  thread.join();
  done.get();
}

class SessionTeardownTest : public ::testing::Test {
 protected:
  void TearDown() override { ::unsetenv(platform::kPeerMapVariable); }

  void startPhone(std::vector<std::string> arguments = {}) {
    arguments.insert(arguments.end(),
                     {"--mns", "127.0.0.1:" + std::to_string(testing::freeLoopbackPort()), "--seed",
                      "7", "--conversations", "3", "--messages", "12", "--contacts", "2000"});
    phone_ = std::make_unique<PhoneProcess>(arguments);
    ::setenv(platform::kPeerMapVariable, phone_->peerMapPath().c_str(), 1);
  }

  // Connects `session` and waits for the answer.
  template <class Session>
  error_code connect(Session& session) {
    Count done;
    session.connect(BluetoothPeer(kPhoneAddress), done.callback<error_code>());
    EXPECT_TRUE(done.waitFor(1)) << phone_->transcript();
    return done.last();
  }

  // Makes the phone hold its next request packet number `packet` until released.
  void hold(const std::string& service, int packet) {
    ASSERT_EQ(phone_->command("fault " + service + ":hold:" + std::to_string(packet)).kind, "ok");
  }
  void waitForHold() {
    EXPECT_EQ(phone_->waitFor("fault", [](const PhoneLine& l) { return l["kind"] == "hold"; }).kind,
              "fault")
        << phone_->transcript();
  }

  std::unique_ptr<PhoneProcess> phone_;
};

// ---- MAP ----------------------------------------------------------------------------------

// A request in flight (the phone holds its first packet) and one queued behind it: destroying
// the session from the test's thread returns without the phone's answer, and each completion
// is called exactly once, with an error.
TEST_F(SessionTeardownTest, SmsDestroyedWithARequestInFlightCompletesItAndTheQueuedOnceEach) {
  struct Case {
    const char* name;
    std::function<void(Sms&, Count&)> issue;
    bool fails = true;  // a disconnect whose unregistration times out still succeeds
  };
  const std::vector<Case> cases = {
      {"getMsg",
       [](Sms& s, Count& c) {
         s.getMsg("1", c.callback<boost::shared_ptr<SmsMessage>, error_code>());
       }},
      {"getConvoList",
       [](Sms& s, Count& c) {
         s.getConvoListThroughBt(
             0, 10, c.callback<std::vector<boost::shared_ptr<SmsConversation>>, error_code>());
       }},
      {"sendMessage",
       [](Sms& s, Count& c) {
         s.sendMessage(0, "pc-1", {"+15550001111"}, {'h', 'i'}, "", 0,
                       c.callback<boost::shared_ptr<SmsMessage>, error_code>());
       }},
      {"setMsgReadStatus",
       [](Sms& s, Count& c) { s.setMsgReadStatus("1", true, c.callback<error_code>()); }},
      {"disconnect", [](Sms& s, Count& c) { s.disconnect(c.callback<error_code>()); }, false},
  };
  startPhone();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    auto sms = std::make_shared<Sms>();
    ASSERT_EQ(connect(*sms), error_code()) << phone_->transcript();
    hold("map", 1);
    Count inFlight;
    Count queued;
    test.issue(*sms, inFlight);
    waitForHold();
    sms->deleteMsg("2", queued.callback<error_code>());
    destroyWithin([&] { sms.reset(); });
    EXPECT_EQ(inFlight.calls(), 1u);
    if (test.fails) {
      EXPECT_NE(inFlight.last(), error_code());
    }
    EXPECT_EQ(queued.calls(), 1u);
    EXPECT_NE(queued.last(), error_code());
    EXPECT_EQ(threadsNamed("SmsIoThread"), 0u);
    ASSERT_EQ(phone_->command("release").kind, "ok");
  }
}

// Mid-listing: the phone holds the third packet, a fetch of the conversation's messages that
// the session makes one after the other.
TEST_F(SessionTeardownTest, SmsDestroyedMidConversationPullCompletesItOnce) {
  startPhone();
  auto sms = std::make_shared<Sms>();
  ASSERT_EQ(connect(*sms), error_code()) << phone_->transcript();
  Count listed;
  std::string id;
  sms->getConvoListThroughBt(
      0, 1, [&](std::vector<boost::shared_ptr<SmsConversation>> all, error_code error) {
        if (!all.empty()) {
          id = all[0]->id;
        }
        listed.add(error);
      });
  ASSERT_TRUE(listed.waitFor(1));
  ASSERT_FALSE(id.empty());
  hold("map", 3);
  Count pulled;
  sms->getConversationThroughBt(
      id, "", 0, 12, pulled.callback<std::vector<boost::shared_ptr<SmsMessage>>, error_code>());
  waitForHold();
  destroyWithin([&] { sms.reset(); });
  EXPECT_EQ(pulled.calls(), 1u);
  EXPECT_EQ(threadsNamed("SmsIoThread"), 0u);
  phone_->command("release");
}

// The host lets go of its last reference inside a completion, on the session's own thread: the
// destruction returns there, the completion is not called again, and nothing runs on the
// freed session (ASan). A send to two numbers calls back once per number: released in the first
// completion, the second push is never made and never reported.
TEST_F(SessionTeardownTest, SmsReleasedInsideItsOwnCompletion) {
  struct Case {
    const char* name;
    std::function<void(Sms&, Count&, Holder<Sms>&)> issue;
  };
  const std::vector<Case> cases = {
      {"connect", nullptr},
      {"getMsg",
       [](Sms& s, Count& c, Holder<Sms>& h) {
         s.getMsg("1", [&](boost::shared_ptr<SmsMessage>, error_code e) {
           c.add(e);
           h.release();
         });
       }},
      {"sendMessage to two numbers",
       [](Sms& s, Count& c, Holder<Sms>& h) {
         s.sendMessage(0, "pc-1", {"+15550001111", "+15550002222"}, {'h', 'i'}, "", 0,
                       [&](boost::shared_ptr<SmsMessage>, error_code e) {
                         c.add(e);
                         h.release();
                       });
       }},
      {"disconnect",
       [](Sms& s, Count& c, Holder<Sms>& h) {
         s.disconnect([&](error_code e) {
           c.add(e);
           h.release();
         });
       }},
      {"forceDisconnect",
       [](Sms& s, Count& c, Holder<Sms>& h) {
         s.forceDisconnect([&](error_code e) {
           c.add(e);
           h.release();
         });
       }},
  };
  startPhone();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Holder<Sms> holder(std::make_shared<Sms>());
    Count calls;
    if (test.issue) {
      holder.with([&](Sms& s) { ASSERT_EQ(connect(s), error_code()) << phone_->transcript(); });
      holder.with([&](Sms& s) { test.issue(s, calls, holder); });
    } else {
      holder.with([&](Sms& s) {
        s.connect(BluetoothPeer(kPhoneAddress), [&](error_code e) {
          calls.add(e);
          holder.release();
        });
      });
    }
    ASSERT_TRUE(holder.released());
    ASSERT_TRUE(noThreadsNamed({"SmsIoThread"}));
    EXPECT_EQ(calls.calls(), 1u);
  }
  // Exactly one push reached the phone: the second number's was never made.
  size_t pushes = 0;
  phone_->waitFor("pushed");
  std::istringstream transcript(phone_->transcript());
  for (std::string text; std::getline(transcript, text);) {
    pushes += testing::parsePhoneLine(text).kind == "pushed" ? 1 : 0;
  }
  EXPECT_EQ(pushes, 1u) << phone_->transcript();
}

// Released in a signal slot: the incoming message's, raised while the session handles the
// phone's event report, and the disconnection's, raised when the phone drops the link.
TEST_F(SessionTeardownTest, SmsReleasedInsideItsOwnSignal) {
  startPhone();
  {
    SCOPED_TRACE("onIncomingMessage");
    Holder<Sms> holder(std::make_shared<Sms>());
    Count incoming;
    holder.with([&](Sms& s) {
      s.setSmsThroughAppDisabledFlag(true);
      s.onIncomingMessage.connect([&](boost::shared_ptr<SmsMessage>) {
        incoming.add();
        holder.release();
      });
      ASSERT_EQ(connect(s), error_code()) << phone_->transcript();
    });
    ASSERT_EQ(phone_->waitFor("mns")["event"], "connected") << phone_->transcript();
    // Two messages in one go: the second event finds the session gone.
    ASSERT_EQ(phone_->command("event new-message from=+15550003333 text=one").kind, "ok");
    ASSERT_EQ(phone_->command("event new-message from=+15550003333 text=two").kind, "ok");
    ASSERT_TRUE(holder.released());
    ASSERT_TRUE(noThreadsNamed({"SmsIoThread"}));
    EXPECT_EQ(incoming.calls(), 1u);
  }
  {
    SCOPED_TRACE("onDisconnected of the reconnecting session");
    Holder<SmsReconnectable> holder(std::make_shared<SmsReconnectable>(kLongWait));
    Count dropped;
    Count fetched;
    holder.with([&](SmsReconnectable& s) {
      s.onDisconnected.connect([&](error_code e) {
        dropped.add(e);
        holder.release();
      });
      ASSERT_EQ(connect(s), error_code()) << phone_->transcript();
    });
    ASSERT_EQ(phone_->command("fault map:drop:1").kind, "ok");
    holder.with([&](SmsReconnectable& s) {
      s.getMsg("1", fetched.callback<boost::shared_ptr<SmsMessage>, error_code>());
    });
    ASSERT_TRUE(holder.released());
    ASSERT_TRUE(noThreadsNamed({"SmsIoThread"}));
    EXPECT_EQ(dropped.calls(), 1u);
    EXPECT_EQ(fetched.calls(), 1u);
    EXPECT_NE(fetched.last(), error_code());
  }
}

// The reconnecting session destroyed while its wait is armed (after a refused connect), while
// an attempt is in flight, and from inside the callback of an attempt: the callback hears of
// each attempt made before the destruction began, and of none after.
TEST_F(SessionTeardownTest, SmsReconnectableDestroyedAtEachStepOfReconnecting) {
  startPhone();
  {
    SCOPED_TRACE("wait armed");
    auto sms = std::make_shared<SmsReconnectable>(kLongWait);
    ASSERT_EQ(phone_->command("fault map:error:1:0xC3").kind, "ok");
    Count attempts;
    sms->connect(BluetoothPeer(kPhoneAddress), attempts.callback<error_code>());
    ASSERT_TRUE(attempts.waitFor(1));
    // A call through the worker: the refusal's job, which arms the wait, has ended.
    sms->init(nullptr, nullptr);
    destroyWithin([&] { sms.reset(); });
    EXPECT_EQ(attempts.calls(), 1u);
    EXPECT_EQ(attempts.last(), ServiceErrors::code(ServiceErrors::ConnectionRejected));
    EXPECT_EQ(threadsNamed("SmsIoThread"), 0u);
  }
  {
    SCOPED_TRACE("attempt in flight");
    auto sms = std::make_shared<SmsReconnectable>(kLongWait);
    hold("map", 1);
    Count attempts;
    sms->connect(BluetoothPeer(kPhoneAddress), attempts.callback<error_code>());
    waitForHold();
    destroyWithin([&] { sms.reset(); });
    EXPECT_EQ(attempts.calls(), 0u);
    EXPECT_EQ(threadsNamed("SmsIoThread"), 0u);
    ASSERT_EQ(phone_->command("release").kind, "ok");
  }
  {
    SCOPED_TRACE("inside the attempt's callback");
    for (const bool refused : {false, true}) {
      SCOPED_TRACE(refused ? "refused" : "accepted");
      Holder<SmsReconnectable> holder(std::make_shared<SmsReconnectable>(std::vector<uint32_t>{0}));
      if (refused) {
        ASSERT_EQ(phone_->command("fault map:error:1:0xC3").kind, "ok");
      }
      Count attempts;
      holder.with([&](SmsReconnectable& s) {
        s.connect(BluetoothPeer(kPhoneAddress), [&](error_code e) {
          attempts.add(e);
          holder.release();
        });
      });
      ASSERT_TRUE(holder.released());
      ASSERT_TRUE(noThreadsNamed({"SmsIoThread"}));
      // With a wait of 0 ms a refused attempt would be retried at once: released, it is not.
      EXPECT_EQ(attempts.calls(), 1u);
    }
  }
}

// ---- phone book ---------------------------------------------------------------------------

std::shared_ptr<PhoneBook> quietPhoneBook() {
  auto book = std::make_shared<PhoneBook>();
  book->setPrefetchHeadersEnabled(false);
  return book;
}

// A request in flight, then queued ones (a cancelable lookup among them): each completion is
// called exactly once, with an error. In flight: the phone holds the pull's first packet;
// streaming: its third, halfway through the 2,000 contacts.
TEST_F(SessionTeardownTest, PhoneBookDestroyedInFlightOrStreamingCompletesEachRequestOnce) {
  startPhone();
  for (const int packet : {1, 3}) {
    SCOPED_TRACE("held packet " + std::to_string(packet));
    auto book = quietPhoneBook();
    ASSERT_EQ(connect(*book), error_code()) << phone_->transcript();
    hold("pbap", packet);
    Count contacts;
    Count lookup;
    Count headers;
    book->getContacts(contacts.callback<ContactVector, error_code>());
    waitForHold();
    book->getContactByHandle("3.vcf", true, true,
                             lookup.callback<boost::shared_ptr<Contact>, error_code>());
    book->getHeaders(headers.callback<ContactEntryVector, error_code>());
    destroyWithin([&] { book.reset(); });
    for (Count* count : {&contacts, &lookup, &headers}) {
      EXPECT_EQ(count->calls(), 1u);
      EXPECT_NE(count->last(), error_code());
    }
    EXPECT_EQ(threadsNamed("PhoneBookIoThread"), 0u);
    ASSERT_EQ(phone_->command("release").kind, "ok");
  }
}

// Released inside its own completions, on its thread. A connect completes before the session
// goes on to prefetch the listing: released there, it must not go on.
TEST_F(SessionTeardownTest, PhoneBookReleasedInsideItsOwnCompletion) {
  struct Case {
    const char* name;
    bool prefetch;
    std::function<void(PhoneBook&, Count&, Holder<PhoneBook>&)> issue;
  };
  const std::vector<Case> cases = {
      {"connect, prefetching", true, nullptr},
      {"connect", false, nullptr},
      {"getContacts", false,
       [](PhoneBook& b, Count& c, Holder<PhoneBook>& h) {
         b.getContacts([&](ContactVector, error_code e) {
           c.add(e);
           h.release();
         });
       }},
      {"getContactByHandle", false,
       [](PhoneBook& b, Count& c, Holder<PhoneBook>& h) {
         b.getContactByHandle("2.vcf", true, false, [&](boost::shared_ptr<Contact>, error_code e) {
           c.add(e);
           h.release();
         });
       }},
      {"forceDisconnect", false,
       [](PhoneBook& b, Count& c, Holder<PhoneBook>& h) {
         b.forceDisconnect([&](error_code e) {
           c.add(e);
           h.release();
         });
       }},
  };
  startPhone();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Holder<PhoneBook> holder(std::make_shared<PhoneBook>());
    Count calls;
    holder.with([&](PhoneBook& b) { b.setPrefetchHeadersEnabled(test.prefetch); });
    if (test.issue) {
      holder.with([&](PhoneBook& b) { ASSERT_EQ(connect(b), error_code()); });
      holder.with([&](PhoneBook& b) { test.issue(b, calls, holder); });
    } else {
      holder.with([&](PhoneBook& b) {
        b.connect(BluetoothPeer(kPhoneAddress), [&](error_code e) {
          calls.add(e);
          holder.release();
        });
      });
    }
    ASSERT_TRUE(holder.released());
    ASSERT_TRUE(noThreadsNamed({"PhoneBookIoThread"}));
    EXPECT_EQ(calls.calls(), 1u);
  }
}

// The reconnecting phone book: destroyed with its wait armed, and released inside the
// callback of an attempt and inside its disconnection signal.
TEST_F(SessionTeardownTest, PhoneBookReconnectableDestroyedWaitingOrFromItsCallbacks) {
  startPhone();
  {
    SCOPED_TRACE("wait armed");
    auto book = std::make_shared<PhoneBookReconnectable>(kLongWait);
    book->setPrefetchHeadersEnabled(false);
    ASSERT_EQ(phone_->command("fault pbap:error:1:0xC3").kind, "ok");
    Count attempts;
    book->connect(BluetoothPeer(kPhoneAddress), attempts.callback<error_code>());
    ASSERT_TRUE(attempts.waitFor(1));
    // A call through the worker: the refusal's job, which arms the wait, has ended.
    EXPECT_EQ(book->extractionMethod(), ContactExtractionMethod::Unknown);
    destroyWithin([&] { book.reset(); });
    EXPECT_EQ(attempts.calls(), 1u);
    EXPECT_EQ(attempts.last(), ServiceErrors::code(ServiceErrors::ConnectionRejected));
    EXPECT_EQ(threadsNamed("PhoneBookIoThread"), 0u);
  }
  {
    SCOPED_TRACE("inside the attempt's callback, prefetching");
    Holder<PhoneBookReconnectable> holder(std::make_shared<PhoneBookReconnectable>(kLongWait));
    Count attempts;
    holder.with([&](PhoneBookReconnectable& b) {
      b.connect(BluetoothPeer(kPhoneAddress), [&](error_code e) {
        attempts.add(e);
        holder.release();
      });
    });
    ASSERT_TRUE(holder.released());
    ASSERT_TRUE(noThreadsNamed({"PhoneBookIoThread"}));
    EXPECT_EQ(attempts.calls(), 1u);
  }
  {
    SCOPED_TRACE("inside onDisconnected");
    Holder<PhoneBookReconnectable> holder(std::make_shared<PhoneBookReconnectable>(kLongWait));
    Count dropped;
    Count pulled;
    holder.with([&](PhoneBookReconnectable& b) {
      b.setPrefetchHeadersEnabled(false);
      b.onDisconnected.connect([&](error_code e) {
        dropped.add(e);
        holder.release();
      });
      ASSERT_EQ(connect(b), error_code()) << phone_->transcript();
    });
    ASSERT_EQ(phone_->command("fault pbap:drop:1").kind, "ok");
    holder.with([&](PhoneBookReconnectable& b) {
      b.getContacts(pulled.callback<ContactVector, error_code>());
    });
    ASSERT_TRUE(holder.released());
    ASSERT_TRUE(noThreadsNamed({"PhoneBookIoThread"}));
    EXPECT_EQ(dropped.calls(), 1u);
    EXPECT_EQ(pulled.calls(), 1u);
  }
}

// ---- after every loop was stopped ---------------------------------------------------------

// A host runtime's exit stops every worker's loop (IoWorker::stopEveryLoop) while its sessions
// are connected, with the notification server up and a pull in flight. Destroyed after that, each
// session returns; what its teardown still has to do on the stopped workers is dropped, and the
// queued pull's completion is called at most once.
TEST_F(SessionTeardownTest, ConnectedSessionsDestroyedAfterEveryLoopWasStopped) {
  startPhone();
  auto sms = std::make_shared<Sms>();
  ASSERT_EQ(connect(*sms), error_code()) << phone_->transcript();
  ASSERT_EQ(phone_->waitFor("mns")["event"], "connected") << phone_->transcript();
  auto book = std::make_shared<PhoneBookReconnectable>(kLongWait);
  book->setPrefetchHeadersEnabled(false);
  ASSERT_EQ(connect(*book), error_code()) << phone_->transcript();
  hold("pbap", 1);
  Count contacts;
  book->getContacts(contacts.callback<ContactVector, error_code>());
  waitForHold();

  IoWorker::stopEveryLoop();
  destroyWithin([&] { sms.reset(); });
  destroyWithin([&] { book.reset(); });
  EXPECT_LE(contacts.calls(), 1u);
  EXPECT_TRUE(noThreadsNamed({"SmsIoThread", "PhoneBookIoThread", "ObexClient", "ObexServer"}));
}

}  // namespace
}  // namespace veltramonic
