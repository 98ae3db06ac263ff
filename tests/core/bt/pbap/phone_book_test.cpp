// The phone book session against a phone answered in-process (FakeObexClient): the request
// queue's order and cancellation, the pull's offset limit, the disconnection signal of an old
// link, the cache lifetime on an injected clock, the listing consistency check, the call
// history fallback, and the name comparison. The session against the emulated phone is
// phone_book_session_test.

#include "core/bt/pbap/phone_book.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <deque>

#include "core/common/error_codes.h"
#include "tests/core/bt/pbap/fake_obex_client.h"

namespace veltramonic {
namespace {

using boost::system::error_code;
using testing::fakeAnswer;
using testing::FakeObexClient;
using testing::FakeRequest;
using testing::kFakePatience;

// The client factory ignores the address it is given, so this value only has to be a well-formed
// address for connect.
const CMacAddress kPhoneAddress("00:11:22:33:44:55");

// Builds a version 3.0 card with FN and N both set to the name and one CELL number,
// CRLF-terminated. Every card answer of FakePhone comes from here, so a contact fetched by handle
// carries exactly the entry's name.
std::string card(const std::string& name, const std::string& number) {
  return "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + name + "\r\nN:" + name +
         "\r\nTEL;TYPE=CELL:" + number + "\r\nEND:VCARD\r\n";
}

// A phone book held in the test: listing rows in pull order.
struct FakePhone {
  // One row of the fake phone book: handle is the object name a single-card request must match,
  // and the row's index in entries is its pull position.
  struct Entry {
    std::string handle;
    std::string name;
    std::string number;
  };
  // Index i answers the phone book pull at offset i, and the listing names the rows in this same
  // order.
  std::vector<Entry> entries;
  // Every phone book pull answers one card, whatever the offset.
  bool ignoresOffset = false;
  // Call history: the current folder's answer and the explicit object's.
  std::string currentHistory;
  std::string explicitHistory;
  // When non-empty, attached unchanged as application parameters to every call history answer,
  // whether current-folder or explicit.
  std::vector<uint8_t> historyParameters;

  // Dispatches on the request type: a single card, a pull (call history or contacts), or a
  // listing. Any other type gets an empty body with the status 0x40.
  ObexResponsePtr answer(const FakeRequest& request) const {
    if (request.type == "x-bt/vcard") {
      // "0.vcf" is answered as the owner card even when entries is empty, so a default FakePhone
      // still has one card.
      if (request.name == "0.vcf") {
        return fakeAnswer(card("Owner", "+15550000"));
      }
      for (const Entry& e : entries) {
        if (e.handle == request.name) {
          return fakeAnswer(card(e.name, e.number));
        }
      }
      // An unknown handle gets an empty body with a status other than the one a found card gets.
      return fakeAnswer("", 0x44);
    }
    if (request.type == "x-bt/phonebook") {
      // Call history pulls are told apart from contact pulls by number 0x06 matching the selector,
      // not by the object name.
      if (request.number(0x06) == PhoneBook::kCallHistorySelector) {
        // An empty name is a pull of the current folder, and any name gets the explicit object.
        // With currentHistory empty, the first answer is empty, which is what drives the session
        // on to the explicit object.
        auto response = fakeAnswer(request.name.empty() ? currentHistory : explicitHistory);
        if (!historyParameters.empty()) {
          response->applicationParameters =
              boost::make_shared<std::vector<uint8_t>>(historyParameters);
        }
        return response;
      }
      // Every pull returns the same single card, so no page ever comes back short and the session
      // keeps moving the offset on.
      if (ignoresOffset) {
        return fakeAnswer(card("Same", "+1"));
      }
      std::string body;
      const size_t offset = static_cast<size_t>(request.number(0x05));
      const size_t count = static_cast<size_t>(request.number(0x04));
      // Answers rows [offset, min(size, offset + count)); with the three contacts, offset 1 and
      // count 1 give only Ann Lee.
      for (size_t i = offset; i < entries.size() && i < offset + count; ++i) {
        body += card(entries[i].name, entries[i].number);
      }
      return fakeAnswer(body);
    }
    if (request.type == "x-bt/vcard-listing") {
      // Rows appear in entries order, so a handle that differs from its index makes the listing
      // disagree with the pull positions.
      std::string xml = "<?xml version=\"1.0\"?><vCard-listing version=\"1.0\">";
      for (const Entry& e : entries) {
        xml += "<card handle=\"" + e.handle + "\" name=\"" + e.name + "\"/>";
      }
      return fakeAnswer(xml + "</vCard-listing>");
    }
    return fakeAnswer("", 0x40);
  }
};

// Handles 0.vcf, 1.vcf and 2.vcf sit at pull positions 0, 1 and 2, so listing and pull order
// agree.
FakePhone threeContacts() {
  FakePhone phone;
  phone.entries = {{"0.vcf", "Owner", "+15550000"},
                   {"1.vcf", "Ann Lee", "+15550001"},
                   {"2.vcf", "Bo Chen", "+15550002"}};
  return phone;
}

// Callback arrivals in order, by label.
class Arrivals {
 public:
  // Records the label under the lock and wakes any waiter, so callbacks on the session's threads
  // can report in any order.
  void add(const std::string& label) {
    std::lock_guard<std::mutex> lock(mutex_);
    labels_.push_back(label);
    changed_.notify_all();
  }
  // Waits until at least count labels have arrived or kFakePatience runs out. On a timeout it
  // records a failure but still returns what did arrive, so the caller's comparison shows the
  // partial order.
  std::vector<std::string> wait(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, kFakePatience, [&] { return labels_.size() >= count; })) {
      ADD_FAILURE() << "waited for " << count << " callbacks, got " << labels_.size();
    }
    return labels_;
  }
  // A snapshot taken without waiting, used after a flush to show that nothing more arrived.
  std::vector<std::string> now() {
    std::lock_guard<std::mutex> lock(mutex_);
    return labels_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> labels_;
};

class PhoneBookTest : public ::testing::Test {
 protected:
  // A session whose factory hands out one new fake client per connect.
  void makeSession(FakePhone phone) {
    // Requests are answered from phone_ at the moment they arrive, through the captured this, not
    // from a copy made here.
    phone_ = std::move(phone);
    session_ = std::make_unique<PhoneBook>(
        [this](const CMacAddress&) -> boost::shared_ptr<IObexClient> {
          // Each connect builds a fresh client and appends it, so clients_.back() is the current
          // link and clients_.front() the first one.
          auto client = boost::make_shared<FakeObexClient>(
              [this](const FakeRequest& request) { return phone_.answer(request); });
          clients_.push_back(client);
          return client;
        },
        [this] { return now_.load(); });
    session_->setPrefetchHeadersEnabled(false);
    // Counts every disconnection signal the session passes on; the late-signal test checks that an
    // old link's signal is not counted.
    session_->onDisconnected.connect([this](error_code) { disconnections_++; });
  }

  // Blocks until the connect callback runs, with no time limit of its own.
  error_code connect() {
    std::promise<error_code> done;
    session_->connect(BluetoothPeer(kPhoneAddress), [&](error_code e) { done.set_value(e); });
    return done.get_future().get();
  }

  // Runs after every job queued so far.
  void flush() { session_->extractionMethod(); }

  template <class Result>
  static Result await(std::future<Result> future) {
    // Records a failure if the future is not ready within kFakePatience before taking its value.
    EXPECT_EQ(future.wait_for(kFakePatience), std::future_status::ready);
    return future.get();
  }

  std::pair<ContactEntryVector, error_code> headers() {
    // The promise is shared so the callback can be copied and can outlive this frame.
    auto done = std::make_shared<std::promise<std::pair<ContactEntryVector, error_code>>>();
    session_->getHeaders([done](ContactEntryVector rows, error_code e) {
      done->set_value({rows, e});
    });
    return await(done->get_future());
  }

  std::pair<boost::shared_ptr<Contact>, error_code> byHandle(const std::string& handle) {
    auto done = std::make_shared<std::promise<std::pair<boost::shared_ptr<Contact>, error_code>>>();
    // The last flag is false, the same as the lookup the cancel test expects to survive
    // cancelPendingActions.
    session_->getContactByHandle(handle, true, false,
                                 [done](boost::shared_ptr<Contact> c, error_code e) {
                                   done->set_value({c, e});
                                 });
    return await(done->get_future());
  }

  // Counts only the current link's requests; requests sent over earlier links are left out.
  size_t countRequests(const std::string& type) {
    size_t count = 0;
    for (const FakeRequest& request : clients_.back()->requests()) {
      count += request.type == type ? 1 : 0;
    }
    return count;
  }

  FakePhone phone_;
  std::atomic<std::chrono::steady_clock::time_point> now_{
      std::chrono::steady_clock::time_point(std::chrono::hours(1000))};
  std::vector<boost::shared_ptr<FakeObexClient>> clients_;
  std::atomic<int> disconnections_{0};
  // Declared last, so it is destroyed first, before clients_ and phone_, which its factory and
  // callbacks refer to.
  std::unique_ptr<PhoneBook> session_;
};

TEST_F(PhoneBookTest, NewestRequestRunsFirstAndDeferredLookupsWaitBehindAll) {
  makeSession(threeContacts());
  ASSERT_EQ(connect(), error_code());
  FakeObexClient& client = *clients_.back();
  const size_t before = client.requests().size();

  Arrivals arrivals;
  // The client stops answering, so the worker stays inside the ping while the following requests
  // pile up in the queue.
  client.hold();
  session_->ping([&](error_code) { arrivals.add("ping"); });
  ASSERT_TRUE(client.waitForRequests(before + 1));  // the worker is busy inside the ping
  // Queued in the order headers, lookup, contacts. Contacts is the newest, so it runs first; the
  // lookup passed false, false is deferred behind everything, even though it was queued before
  // contacts.
  session_->getHeaders([&](ContactEntryVector, error_code) { arrivals.add("headers"); });
  session_->getContactByHandle("1.vcf", false, false, [&](boost::shared_ptr<Contact>, error_code) {
    arrivals.add("lookup");
  });
  session_->getContacts([&](ContactVector, error_code) { arrivals.add("contacts"); });
  client.release();

  EXPECT_EQ(arrivals.wait(4), (std::vector<std::string>{"ping", "contacts", "headers", "lookup"}));
}

TEST_F(PhoneBookTest, CancelDropsQueuedCancelableRequestsAndFreesTheirCallbacks) {
  makeSession(threeContacts());
  ASSERT_EQ(connect(), error_code());
  FakeObexClient& client = *clients_.back();
  const size_t before = client.requests().size();

  Arrivals arrivals;
  // Copied into both cancelable callbacks, so watched expires only once every copy of those
  // callbacks has been destroyed.
  auto token = std::make_shared<int>(0);
  const std::weak_ptr<int> watched = token;
  client.hold();
  session_->ping([&](error_code) { arrivals.add("ping"); });
  ASSERT_TRUE(client.waitForRequests(before + 1));
  session_->getContactByHandle("1.vcf", true, true,
                               [&arrivals, token](boost::shared_ptr<Contact>, error_code) {
                                 arrivals.add("cancelable handle");
                               });
  session_->getContactByName(
      L"Ann Lee", false, true,
      [&arrivals, token](ContactVector, error_code) { arrivals.add("cancelable name"); });
  session_->getContactByNumber(L"+15550002", true, false,
                               [&](ContactVector, error_code) { arrivals.add("kept number"); });
  // Drops the test's own reference; from here on only the two queued callbacks keep the token
  // alive.
  token.reset();
  ASSERT_FALSE(watched.expired());

  session_->cancelPendingActions();
  // Freed at once, while the worker is still held: a host's pinned callback is let go.
  EXPECT_TRUE(watched.expired());

  client.release();
  // Only ping and the kept number lookup are expected.
  arrivals.wait(2);
  // Running after every queued job makes sure nothing else was still on its way when the snapshot
  // below is taken.
  flush();
  EXPECT_EQ(arrivals.now(), (std::vector<std::string>{"ping", "kept number"}));
}

TEST_F(PhoneBookTest, FullPullStopsAtTheLastSixteenBitOffset) {
  FakePhone phone;
  // With one card per pull and never a short page, only the offset limit ends the full pull.
  phone.ignoresOffset = true;
  makeSession(phone);
  ASSERT_EQ(connect(), error_code());

  auto done = std::make_shared<std::promise<std::pair<size_t, error_code>>>();
  session_->getContacts([done](ContactVector contacts, error_code e) {
    done->set_value({contacts.size(), e});
  });
  const auto [count, error] = await(done->get_future());

  std::vector<int64_t> offsets;
  for (const FakeRequest& request : clients_.back()->requests()) {
    if (request.type == "x-bt/phonebook") {
      offsets.push_back(request.number(0x05));
    }
  }
  std::vector<int64_t> expected;
  // Pages of 300: 0, 300, up to 65400, which is 219 pulls. The next offset, 65700, no longer fits
  // in sixteen bits.
  for (int64_t offset = 0; offset <= 0xFFFF; offset += 300) {
    expected.push_back(offset);
  }
  EXPECT_EQ(offsets, expected);  // 0 .. 65400, never wrapped back to 0
  // One card per pull, so 219 contacts are expected.
  EXPECT_EQ(count, expected.size());
  EXPECT_EQ(error, error_code());
}

TEST_F(PhoneBookTest, LateDisconnectionSignalOfAnOldLinkLeavesTheNewOneAlone) {
  makeSession(threeContacts());
  ASSERT_EQ(connect(), error_code());
  std::promise<error_code> forced;
  session_->forceDisconnect([&](error_code e) { forced.set_value(e); });
  EXPECT_EQ(await(forced.get_future()), error_code());
  // After a forced disconnect there is no link, so requests fail with NoTarget.
  EXPECT_EQ(headers().second, PhonebookErrors::code(PhonebookErrors::NoTarget));

  ASSERT_EQ(connect(), error_code());
  ASSERT_EQ(clients_.size(), 2u);
  // A signal from the first client arrives after the second link is up and must neither be passed
  // on nor tear the new link down.
  clients_.front()->onDisconnected(error_code());  // the first link's signal, late
  flush();
  EXPECT_EQ(disconnections_, 0);
  const auto [rows, error] = headers();
  EXPECT_EQ(error, error_code());
  EXPECT_EQ(rows.size(), 3u);

  // The same signal from the current client is passed on once and leaves the session without a
  // target.
  clients_.back()->onDisconnected(error_code());  // the current link's signal counts
  flush();
  EXPECT_EQ(disconnections_, 1);
  EXPECT_EQ(headers().second, PhonebookErrors::code(PhonebookErrors::NoTarget));
}

TEST_F(PhoneBookTest, ListingIsPulledAgainOnlyOnceItIsAMinuteOld) {
  makeSession(threeContacts());
  ASSERT_EQ(connect(), error_code());
  // The first lookup by handle pulls the listing and settles on filtered pulls; its request count
  // is the baseline.
  ASSERT_EQ(byHandle("1.vcf").first->name, L"Ann Lee");
  ASSERT_EQ(session_->extractionMethod(), ContactExtractionMethod::FilteredPhoneBook);
  const size_t listings = countRequests("x-bt/vcard-listing");

  // At 59 seconds the cached listing is reused, so no new listing request is sent.
  now_ = now_.load() + std::chrono::seconds(59);
  EXPECT_EQ(byHandle("2.vcf").first->name, L"Bo Chen");
  EXPECT_EQ(countRequests("x-bt/vcard-listing"), listings);

  // Exactly 60 seconds counts as a minute old: one more listing request is expected.
  now_ = now_.load() + std::chrono::seconds(1);
  EXPECT_EQ(byHandle("2.vcf").first->name, L"Bo Chen");
  EXPECT_EQ(countRequests("x-bt/vcard-listing"), listings + 1);
}

TEST_F(PhoneBookTest, ListingOutOfPullOrderIsNotUsedForFilteredPulls) {
  FakePhone phone = threeContacts();
  // The row at pull position 2 is now listed as 5.vcf, so the listing no longer matches the pull
  // order.
  phone.entries[2].handle = "5.vcf";
  makeSession(phone);
  ASSERT_EQ(connect(), error_code());

  EXPECT_EQ(byHandle("5.vcf").first->name, L"Bo Chen");
  // With the check failed, the card is fetched directly by its handle instead.
  EXPECT_EQ(session_->extractionMethod(), ContactExtractionMethod::VCardEntry);
  for (const FakeRequest& request : clients_.back()->requests()) {
    // A pull with count 1 would be a filtered single-row pull; none may be sent.
    EXPECT_FALSE(request.type == "x-bt/phonebook" && request.number(0x04) == 1)
        << "filtered pull at offset " << request.number(0x05);
  }
}

TEST_F(PhoneBookTest, CallHistoryFallsBackToTheExplicitObjectAndRestoresTheFolder) {
  FakePhone phone;
  phone.explicitHistory =
      "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nN:Lee;Ann\r\nTEL:+15550001\r\n"
      "X-IRMC-CALL-DATETIME;MISSED:20240131T235959\r\nEND:VCARD\r\n";
  // Attached as-is to the history answer; the test below expects a missed count of 2 with them.
  phone.historyParameters = {0x08, 0x02, 0x00, 0x05, 0x09, 0x01, 0x02};
  makeSession(phone);
  ASSERT_EQ(connect(), error_code());

  auto done = std::make_shared<std::promise<std::tuple<size_t, int, error_code>>>();
  session_->getMissedCallHistory([done](CallHistoryRecordVector records, int missed, error_code e) {
    done->set_value({records.size(), missed, e});
  });
  EXPECT_EQ(await(done->get_future()), std::make_tuple(size_t{1}, 2, error_code()));

  std::vector<std::string> names;
  for (const FakeRequest& request : clients_.back()->requests()) {
    if (request.type == "x-bt/phonebook") {
      names.push_back(request.name);
    }
  }
  // The empty name is the current-folder pull that came back empty; the explicit object
  // telecom/mch.vcf follows it.
  EXPECT_EQ(names, (std::vector<std::string>{"", "telecom/mch.vcf"}));
  flush();  // the folder is set back after the answer
  const auto paths = clients_.back()->paths();
  ASSERT_GE(paths.size(), 2u);
  // The second-last path is the call history folder the pull ran in, and the last path is the
  // phone book folder set back afterwards.
  EXPECT_EQ(paths[paths.size() - 2], (std::vector<std::string>{"", "telecom", "mch"}));
  EXPECT_EQ(paths.back(), (std::vector<std::string>{"", "telecom", "pb"}));
}

TEST_F(PhoneBookTest, CallHistoryThatStaysEmptyFailsAndStillRestoresTheFolder) {
  // Both history answers are empty, so the current-folder pull and the explicit fallback both
  // return no records.
  makeSession(FakePhone());
  ASSERT_EQ(connect(), error_code());

  auto done = std::make_shared<std::promise<std::tuple<size_t, int, error_code>>>();
  session_->getCombinedCallHistory(
      [done](CallHistoryRecordVector records, int missed, error_code e) {
        done->set_value({records.size(), missed, e});
      });
  EXPECT_EQ(await(done->get_future()),
            std::make_tuple(size_t{0}, 0, PhonebookErrors::code(PhonebookErrors::InvalidResponse)));
  flush();  // the folder is set back after the answer
  const auto paths = clients_.back()->paths();
  ASSERT_GE(paths.size(), 2u);
  // Combined history runs in the cch folder, and the phone book folder is set back even though the
  // call failed.
  EXPECT_EQ(paths[paths.size() - 2], (std::vector<std::string>{"", "telecom", "cch"}));
  EXPECT_EQ(paths.back(), (std::vector<std::string>{"", "telecom", "pb"}));
}

TEST(PhoneBookNames, HeaderAndCardNamesMatchAfterNormalisingOrRotating) {
  struct Case {
    const wchar_t* header;
    const wchar_t* contact;
    bool accepted;
  };
  const Case cases[] = {
      {L"Ann Lee", L"Ann Lee", true},
      {L"ann lee", L"Ann-Lee", true},    // case, and "-" removed
      {L"Lee, Ann", L"Lee.Ann_", true},  // "," "." "_" and blanks removed
      {L"Ann Lee", L"Lee Ann", true},    // rotated: last name first
      {L"ÄNNE LEE", L"Lee änne", true},  // non-ASCII lower-cased, then rotated
      {L"Ann Lee", L"Ann Leigh", false},
      {L"Ann Lee", L"Nan Lee", false},  // same letters, not a rotation
      {L"Ann Lee", L"", false},
      {L"", L"Ann Lee", false},
  };
  for (const Case& c : cases) {
    // The failure message names the index of the case, taken from its position in the array.
    EXPECT_EQ(PhoneBook::verifyNameWithHeader(c.header, c.contact), c.accepted)
        << "case " << (&c - cases);
  }
}

}  // namespace
}  // namespace veltramonic
