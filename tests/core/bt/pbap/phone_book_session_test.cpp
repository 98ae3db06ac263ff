// The phone book session end to end: the library's PhoneBook against the emulated phone
// (tools/phone, its OBEX side on OpenOBEX) over loopback. What to expect is computed from the
// phone's own generator with the same seed and sizes.

#include <gtest/gtest.h>

#include <boost/algorithm/string/case_conv.hpp>
#include <cstdlib>
#include <future>
#include <optional>
#include <sstream>

#include "core/bt/pbap/phone_book.h"
#include "core/bt/pbap/phone_book_reconnectable.h"
#include "core/bt/pbap/unicode_case.h"
#include "core/common/error_codes.h"
#include "core/common/text_encoding.h"
#include "platform/obex/obex_settings_environment.h"
#include "platform/peer_map.h"
#include "tests/tools/phone/phone_process.h"
#include "tools/phone/pbap/phone_book.h"

namespace veltramonic {
namespace {

using boost::system::error_code;
using testing::kPhonePatience;
using testing::PhoneLine;
using testing::PhoneProcess;
namespace generated = phone::pbap;

const CMacAddress kPhoneAddress("00:11:22:33:44:55");
// The phone process and the local generator both get this seed and the same sizes, so both build
// the same book.
constexpr uint32_t kSeed = 7;

// On timeout it records a failure and returns a default-constructed Result, so the test goes on
// and fails instead of blocking forever.
template <class Result>
Result await(std::future<Result> future) {
  if (future.wait_for(kPhonePatience) != std::future_status::ready) {
    ADD_FAILURE() << "no answer in time";
    return Result();
  }
  return future.get();
}

// A callback that keeps its arguments for the test, once.
template <class... Args>
struct Answer {
  // The promise is held by a shared pointer so the callback's copy stays alive after the Answer is
  // gone. A second call would set the promise twice, which std::promise rejects by throwing.
  std::shared_ptr<std::promise<std::tuple<Args...>>> promise =
      std::make_shared<std::promise<std::tuple<Args...>>>();
  std::future<std::tuple<Args...>> future = promise->get_future();

  boost::function<void(Args...)> callback() {
    auto kept = promise;
    return [kept](Args... args) { kept->set_value(std::make_tuple(args...)); };
  }
  // A std::future can be consumed only once, so get() may be called only once per Answer.
  std::tuple<Args...> get() { return await(std::move(future)); }
};

// The numbers of a pull's ListStartOffset parameter in the phone's request lines.
std::vector<long> pullOffsets(PhoneProcess& phone) {
  // Reads each phone book request line that carries params, decodes the hex pairs into bytes, and
  // walks the tag, length, value triples to collect every two-byte offset.
  std::vector<long> offsets;
  std::istringstream lines(phone.transcript());
  std::string text;
  while (std::getline(lines, text)) {
    const PhoneLine line = testing::parsePhoneLine(text);
    if (line.kind != "request" || line["type"] != "x-bt/phonebook" || !line.has("params")) {
      continue;
    }
    const std::string hex = line["params"];
    std::vector<uint8_t> raw;
    // Two hex digits make one byte: "012C" gives 0x01, 0x2C. A trailing odd digit is dropped.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      raw.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    for (size_t at = 0; at + 2 <= raw.size(); at += 2 + raw[at + 1]) {
      // The bounds check keeps a truncated triple from being read. {0x05, 0x02, 0x01, 0x2C} gives
      // offset 300.
      if (raw[at] == 0x05 && raw[at + 1] == 2 && at + 4 <= raw.size()) {
        offsets.push_back((raw[at + 2] << 8) | raw[at + 3]);
      }
    }
  }
  return offsets;
}

class PhoneBookSessionTest : public ::testing::Test {
 protected:
  // Clears the environment variable so a later test cannot pick up this phone's peer map path.
  void TearDown() override {
    session_.reset();  // before the phone, so the session does not outlive its peer map
    ::unsetenv(platform::kPeerMapVariable);
  }

  // Appends seed, contact count and calls per folder to the phone's arguments and generates the
  // local copy of the book from the same shape. The peer map variable is set before the session is
  // made and connects.
  void startPhone(size_t contacts, std::vector<std::string> arguments = {}, size_t calls = 20) {
    arguments.insert(arguments.end(), {"--seed", std::to_string(kSeed), "--contacts",
                                       std::to_string(contacts), "--calls", std::to_string(calls)});
    generated::PhoneBookShape shape;
    shape.seed = kSeed;
    shape.contacts = contacts;
    shape.callsPerFolder = calls;
    book_.emplace(generated::PhoneBook::generate(shape));
    phone_ = std::make_unique<PhoneProcess>(arguments);
    ::setenv(platform::kPeerMapVariable, phone_->peerMapPath().c_str(), 1);
    session_ = std::make_unique<PhoneBook>();
    session_->setPrefetchHeadersEnabled(false);
    // Only the first disconnection fulfils dropped_, since setting the promise twice would throw.
    // Later ones are only counted.
    session_->onDisconnected.connect([this](error_code) {
      if (++disconnections_ == 1) {
        dropped_.set_value();
      }
    });
  }

  error_code connect() {
    Answer<error_code> done;
    session_->connect(BluetoothPeer(kPhoneAddress), done.callback());
    return std::get<0>(done.get());
  }

  // A fatal assertion in a helper returns only from the helper, so the calling test keeps running
  // after a failed connect.
  void startConnected(size_t contacts, std::vector<std::string> arguments = {}) {
    startPhone(contacts, std::move(arguments));
    ASSERT_EQ(connect(), error_code()) << phone_->transcript();
  }

  std::tuple<ContactEntryVector, error_code> headers() {
    Answer<ContactEntryVector, error_code> done;
    session_->getHeaders(done.callback());
    return done.get();
  }
  std::tuple<ContactVector, error_code> contacts() {
    Answer<ContactVector, error_code> done;
    session_->getContacts(done.callback());
    return done.get();
  }
  std::tuple<boost::shared_ptr<Contact>, error_code> byHandle(const std::string& handle) {
    Answer<boost::shared_ptr<Contact>, error_code> done;
    session_->getContactByHandle(handle, true, false, done.callback());
    return done.get();
  }
  std::tuple<ContactVector, error_code> byName(const std::wstring& name) {
    Answer<ContactVector, error_code> done;
    session_->getContactByName(name, true, false, done.callback());
    return done.get();
  }
  std::tuple<ContactVector, error_code> byNumber(const std::wstring& number) {
    Answer<ContactVector, error_code> done;
    session_->getContactByNumber(number, true, false, done.callback());
    return done.get();
  }

  // The handle is the index into people(), where index 0 is the owner card. at() throws on a
  // handle the book does not have.
  std::wstring nameOf(size_t handle) const {
    return utf8ToWide(book_->people().at(handle).displayName());
  }

  std::optional<generated::PhoneBook> book_;  // not assignable: it holds a mutex
  std::unique_ptr<PhoneProcess> phone_;
  std::unique_ptr<PhoneBook> session_;
  // Atomic because the disconnect handler runs on the session's thread while the test reads the
  // count.
  std::atomic<int> disconnections_{0};
  std::promise<void> dropped_;
};

// 100 generated people plus the owner card make 101 rows, each handled as its index followed by
// ".vcf".
TEST_F(PhoneBookSessionTest, HeadersListEveryEntryAndNamelessRowsTakeANumberOnceAMethodIsKnown) {
  startConnected(100);
  const auto [rows, error] = headers();
  ASSERT_EQ(error, error_code());
  ASSERT_EQ(rows.size(), 101u);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]->handle, std::to_string(i) + ".vcf");
    EXPECT_EQ(rows[i]->name, utf8ToWide(book_->people()[i].nameInListing())) << i;
  }
  ASSERT_TRUE(rows[97]->name.empty());  // the generator's nameless person

  // A lookup teaches the session how to fetch one contact; the listing's next refresh names
  // the nameless row by its smallest number.
  ASSERT_EQ(std::get<1>(byHandle("3.vcf")), error_code());
  const auto [again, error2] = headers();
  ASSERT_EQ(error2, error_code());
  // The smallest number is the least cleaned string by text comparison, not by numeric value.
  std::string smallest;
  for (const auto& number : book_->people()[97].numbers) {
    const std::string cleaned = VCardParser::cleanNumber(number.number);
    smallest = smallest.empty() ? cleaned : std::min(smallest, cleaned);
  }
  EXPECT_EQ(again.at(97)->name, utf8ToWide(smallest));
}

// 650 people plus the owner card are 651 cards. Offsets 0, 300 and 600 cover them, and the fourth
// request at 900 is where the pull stops.
TEST_F(PhoneBookSessionTest, FullPullBringsEveryContactInPhoneOrderInBatchesOfThreeHundred) {
  startConnected(650);
  const auto [all, error] = contacts();
  ASSERT_EQ(error, error_code());
  ASSERT_EQ(all.size(), book_->people().size());  // the owner card and 650 people
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i]->handle, std::to_string(i) + ".vcf");
    EXPECT_EQ(all[i]->name, nameOf(i)) << i;
    ASSERT_TRUE(all[i]->fullJson) << i;
  }
  // The batch at 900 answers no card: the pull ends there.
  EXPECT_EQ(pullOffsets(*phone_), (std::vector<long>{0, 300, 600, 900}));
}

TEST_F(PhoneBookSessionTest, EachExtractionMethodIsLearnedFromThePhonesBehaviour) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    bool ios;
    // Control commands sent after connecting.
    std::vector<std::string> faults;
    ContactExtractionMethod learned;
  };
  const Case cases[] = {
      {"listing in pull order: the filtered pull",
       {},
       false,
       {},
       ContactExtractionMethod::FilteredPhoneBook},
      {"listing by name, an iOS phone: the vCard entry",
       {"--profile", "pbap-ios"},
       true,
       {},
       ContactExtractionMethod::VCardEntry},
      {"listing by name, not known as iOS: inconsistent, the vCard entry",
       {"--profile", "pbap-ios"},
       false,
       {},
       ContactExtractionMethod::VCardEntry},
      // Packet 1 is the listing, 2 the filtered pull and 3 the vCard entry: both fail, and
      // the full phone book is left.
      {"filtered pull and entry failing: the full phone book",
       {},
       false,
       {"fault pbap:error:2:0xC4", "fault pbap:error:3:0xC4"},
       ContactExtractionMethod::FullPhoneBook},
  };
  // Each case starts its own phone and session and resets both at the end, session first, so the
  // next startPhone begins clean.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startPhone(12, c.arguments);
    session_->setIos(c.ios);
    ASSERT_EQ(connect(), error_code()) << phone_->transcript();
    for (const std::string& fault : c.faults) {
      ASSERT_EQ(phone_->command(fault).kind, "ok");
    }
    const auto [contact, error] = byHandle("7.vcf");
    ASSERT_EQ(error, error_code()) << phone_->transcript();
    ASSERT_TRUE(contact);
    EXPECT_EQ(contact->name, nameOf(7));
    EXPECT_EQ(contact->handle, "7.vcf");
    EXPECT_EQ(session_->extractionMethod(), c.learned);
    session_.reset();
    phone_.reset();
  }
}

TEST_F(PhoneBookSessionTest, FindsContactsByNameExactlyIgnoringCaseAndBeyondAscii) {
  startConnected(60);
  size_t ascii = 0;
  size_t wide = 0;
  // Starts at 1 to skip the owner card. It takes the first non-empty all-ASCII name, and the first
  // non-ASCII name whose lower-case form differs, so the case-folding cases really change the
  // text.
  for (size_t i = 1; i < book_->people().size(); ++i) {
    const std::wstring name = nameOf(i);
    const bool plain = std::all_of(name.begin(), name.end(), [](wchar_t c) { return c < 0x80; });
    if (!name.empty() && plain && ascii == 0) {
      ascii = i;
    }
    if (!plain && lowerCase(name) != name && wide == 0) {
      wide = i;
    }
  }
  ASSERT_NE(ascii, 0u);
  ASSERT_NE(wide, 0u);

  struct Case {
    const char* what;
    std::wstring value;
    size_t handle;
  };
  // The ASCII case is upper-cased through its UTF-8 bytes with boost, which changes only ASCII
  // letters; the non-ASCII case uses lowerCase instead.
  const Case cases[] = {
      {"exact", nameOf(ascii), ascii},
      {"ignoring case", utf8ToWide(boost::algorithm::to_upper_copy(wideToUtf8(nameOf(ascii)))),
       ascii},
      {"exact, non-ASCII", nameOf(wide), wide},
      {"ignoring case, non-ASCII", lowerCase(nameOf(wide)), wide},
  };
  for (const Case& c : cases) {
    const auto [found, error] = byName(c.value);
    ASSERT_EQ(error, error_code()) << c.what;
    ASSERT_EQ(found.size(), 1u) << c.what;
    EXPECT_EQ(found[0]->handle, std::to_string(c.handle) + ".vcf") << c.what;
    EXPECT_EQ(found[0]->name, nameOf(c.handle)) << c.what;
  }
  // A name with no match comes back as InvalidResponse rather than as an empty success.
  EXPECT_EQ(std::get<1>(byName(L"Nobody Of That Name")),
            PhonebookErrors::code(PhonebookErrors::InvalidResponse));
}

TEST_F(PhoneBookSessionTest, FindsAContactByNumberAsThePhoneWritesIt) {
  startConnected(30);
  const generated::Person& person = book_->people().at(11);
  ASSERT_FALSE(person.numbers.empty());
  // The number is looked up as the phone writes it, and the result's numbers map holds it in
  // cleaned form.
  const auto [found, error] = byNumber(utf8ToWide(person.numbers.front().number));
  ASSERT_EQ(error, error_code()) << phone_->transcript();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->handle, "11.vcf");
  EXPECT_EQ(found[0]->numbers.count(VCardParser::cleanNumber(person.numbers.front().number)), 1u);
}

TEST_F(PhoneBookSessionTest, CallHistoryAndNewMissedCallsFoundBehindOtherParameters) {
  // With this profile the new missed calls parameter is placed after the other parameters in the
  // answer.
  startConnected(30, {"--profile", "pbap-missed-last"});
  Answer<CallHistoryRecordVector, int, error_code> combined;
  session_->getCombinedCallHistory(combined.callback());
  const auto [all, missedCount, error] = combined.get();
  ASSERT_EQ(error, error_code()) << phone_->transcript();
  const auto calls = book_->calls(generated::BookFolder::kCch);
  ASSERT_EQ(all.size(), 30u);  // the newest 30 of 60
  EXPECT_EQ(missedCount, 3);
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i]->numbers.count(VCardParser::cleanNumber(calls[i].number)), 1u) << i;
    // The expected type maps missed to 1, received to 2 and any other kind to 3.
    EXPECT_EQ(static_cast<int>(all[i]->type), calls[i].kind == generated::CallKind::kMissed     ? 1
                                              : calls[i].kind == generated::CallKind::kReceived ? 2
                                                                                                : 3)
        << i;
  }

  // One more missed call on the phone raises the new missed count from 3 to 4, and it comes first
  // in the history with a real timestamp.
  ASSERT_EQ(phone_->command("missed-call +15550009999").kind, "ok");
  Answer<CallHistoryRecordVector, int, error_code> missed;
  session_->getMissedCallHistory(missed.callback());
  const auto [records, newMissed, error2] = missed.get();
  ASSERT_EQ(error2, error_code());
  EXPECT_EQ(newMissed, 4);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0]->type, CallHistoryRecord::Missed);
  EXPECT_EQ(records[0]->numbers.count("+15550009999"), 1u);
  EXPECT_NE(records[0]->timestamp.year, 0u);
}

TEST_F(PhoneBookSessionTest, AnEmptyCurrentFolderFallsBackToTheExplicitObjects) {
  // With this profile the phone answers only the explicit objects. 20 people plus the owner card
  // make 21 rows, and the missed history holds the 20 calls per folder set by startPhone's
  // default.
  startConnected(20, {"--profile", "pbap-explicit-only"});
  const auto [rows, error] = headers();
  ASSERT_EQ(error, error_code()) << phone_->transcript();
  EXPECT_EQ(rows.size(), 21u);

  Answer<CallHistoryRecordVector, int, error_code> missed;
  session_->getMissedCallHistory(missed.callback());
  const auto [records, count, error2] = missed.get();
  ASSERT_EQ(error2, error_code()) << phone_->transcript();
  EXPECT_EQ(records.size(), 20u);
  // The missed history must have been asked for by the explicit object name, telecom/mch.vcf, and
  // the phone must have answered that request.
  EXPECT_EQ(phone_
                ->waitFor("request",
                          [](const PhoneLine& line) {
                            return line["type"] == "x-bt/phonebook" &&
                                   line["name"] == "telecom/mch.vcf";
                          })["rsp"]
                .empty(),
            false);
  // The folder is back on the phone book afterwards: a lookup finds the person, not a call.
  const auto [contact, error3] = byHandle("4.vcf");
  ASSERT_EQ(error3, error_code());
  EXPECT_EQ(contact->name, nameOf(4));
}

// Holding the phone's first answer keeps the ping's request in flight, so every job queued after
// it waits behind it in a known state.
TEST_F(PhoneBookSessionTest, HeldAnswerMakesQueueOrderAndCancellationDeterministic) {
  startConnected(12);
  ASSERT_EQ(phone_->command("fault pbap:hold:1").kind, "ok");

  std::mutex mutex;
  std::vector<std::string> order;
  std::promise<void> allDone;
  auto arrived = [&](const std::string& label) {
    std::lock_guard<std::mutex> lock(mutex);
    order.push_back(label);
    if (order.size() == 4) {
      allDone.set_value();
    }
  };
  session_->ping([&](error_code) { arrived("ping"); });
  phone_->waitFor("fault", [](const PhoneLine& line) { return line["kind"] == "hold"; });

  // The token is captured only by the cancelled lookup's callback. After the local reset, the weak
  // pointer expires only if cancelPendingActions destroyed that callback.
  auto token = std::make_shared<int>(0);
  const std::weak_ptr<int> watched = token;
  session_->getHeaders([&](ContactEntryVector, error_code) { arrived("headers"); });
  session_->getContactByHandle("2.vcf", false, false,
                               [&](boost::shared_ptr<Contact>, error_code) { arrived("lookup"); });
  session_->getContactByHandle(
      "3.vcf", true, true,
      [&, token](boost::shared_ptr<Contact>, error_code) { arrived("cancelled"); });
  session_->getContacts([&](ContactVector, error_code) { arrived("contacts"); });
  token.reset();
  session_->cancelPendingActions();
  EXPECT_TRUE(watched.expired());

  ASSERT_EQ(phone_->command("release").kind, "ok");
  ASSERT_EQ(allDone.get_future().wait_for(kPhonePatience), std::future_status::ready);
  session_->extractionMethod();  // every queued job has run
  std::lock_guard<std::mutex> lock(mutex);
  // Four arrivals are awaited, and the cancelled lookup is not among them; the expected order has
  // contacts ahead of headers and the lookup even though they were queued later.
  EXPECT_EQ(order, (std::vector<std::string>{"ping", "contacts", "headers", "lookup"}));
}

TEST_F(PhoneBookSessionTest, LinkDropMidPullEndsThePullAndTheSessionReconnects) {
  // 2000 contacts make the pull long enough for the drop on the third packet to land in the middle
  // of it.
  startConnected(2000);
  ASSERT_EQ(phone_->command("fault pbap:drop:3").kind, "ok");
  // What was parsed before the drop, or nothing: the pull ends either way, short of the book.
  EXPECT_LT(std::get<0>(contacts()).size(), book_->people().size());
  ASSERT_EQ(dropped_.get_future().wait_for(kPhonePatience), std::future_status::ready);
  // After the drop, further requests fail with NoTarget until connect() is called again, and
  // exactly one disconnection is reported.
  EXPECT_EQ(std::get<1>(headers()), PhonebookErrors::code(PhonebookErrors::NoTarget));
  EXPECT_EQ(disconnections_, 1);

  ASSERT_EQ(connect(), error_code()) << phone_->transcript();
  const auto [all, error2] = contacts();
  ASSERT_EQ(error2, error_code());
  ASSERT_EQ(all.size(), book_->people().size());
  // The reconnected pull is complete; its last card is 2000.vcf because the owner card takes
  // handle 0.
  EXPECT_EQ(all.back()->handle, "2000.vcf");
}

TEST_F(PhoneBookSessionTest, ReconnectableSessionComesBackAfterALinkDrop) {
  startPhone(40);
  session_.reset();
  // Short waits keep the test quick; the waits themselves are the reconnector's own tests'.
  auto reconnectable = std::make_unique<PhoneBookReconnectable>(std::vector<uint32_t>{10});
  reconnectable->setPrefetchHeadersEnabled(false);

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<error_code> attempts;
  // The callback runs once per connection attempt, the first one and each reconnection, and
  // records its result.
  reconnectable->connect(BluetoothPeer(kPhoneAddress), [&](error_code e) {
    std::lock_guard<std::mutex> lock(mutex);
    attempts.push_back(e);
    changed.notify_all();
  });
  auto waitForAttempts = [&](size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, kPhonePatience, [&] { return attempts.size() >= count; });
    return attempts;
  };
  ASSERT_EQ(waitForAttempts(1), std::vector<error_code>{error_code()}) << phone_->transcript();

  // The next packet closes the link: the ping's owner-card check meets the drop.
  ASSERT_EQ(phone_->command("fault pbap:drop:1").kind, "ok");
  Answer<error_code> ping;
  reconnectable->ping(ping.callback());
  ping.get();

  // A second successful attempt shows that the reconnector opened the link again on its own.
  const std::vector<error_code> after = waitForAttempts(2);
  ASSERT_EQ(after.size(), 2u) << phone_->transcript();
  EXPECT_EQ(after[1], error_code());
  Answer<ContactVector, error_code> pulled;
  reconnectable->getContacts(pulled.callback());
  const auto [all, error] = pulled.get();
  ASSERT_EQ(error, error_code());
  EXPECT_EQ(all.size(), book_->people().size());
  // Two links were opened: the first, and the reconnection's.
  size_t opened = 0;
  std::istringstream lines(phone_->transcript());
  for (std::string text; std::getline(lines, text);) {
    const PhoneLine line = testing::parsePhoneLine(text);
    // The comparison adds 1 for each line that opens a PBAP link and 0 for every other line.
    opened += line.kind == "link" && line["service"] == "pbap" && line["event"] == "open";
  }
  EXPECT_EQ(opened, 2u) << phone_->transcript();
}

}  // namespace
}  // namespace veltramonic
