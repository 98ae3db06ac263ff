/*
 * Checks the SMS helpers through their results. Phone numbers are cleared of separators and
 * leading plus or zero signs, then compared. Ids become a prefix letter plus eight hex digits and
 * back again. Messages are matched by handle, internal id or group, and number lists are joined
 * and split at commas. Several tests raise the log level and then search the library's log text,
 * so what gets logged, and at which level, is part of what is checked. The id generator's counter
 * is shared by all prefixes and starts at zero in each process, which the generator test relies
 * on.
 */
#include "core/bt/map/sms_utils.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/common/logging.h"
#include "tests/support/temp_dir.h"

// Every TEST runs in a process of its own with an empty log folder of its own.

namespace veltramonic {
namespace {

// Builds a message that carries only the identity fields isSameMessage reads; handleInternal and
// the group default to empty, so a case can leave a rule with nothing to match.
SmsMessage messageWith(const std::string& handle, const std::string& handleInternal = "",
                       std::vector<std::string> group = {}) {
  SmsMessage message;
  message.handle = handle;
  message.handleInternal = handleInternal;
  message.handlesGroup = std::move(group);
  return message;
}

TEST(SmsUtils, NumbersAreClearedAndCompared) {
  struct Case {
    std::wstring number;
    std::wstring cleared;
  };
  // Read together, the rows show the rule: separators go, the leading run of plus and zero signs
  // goes, and at most the last nine digits stay, so +972 54-123-4567 gives 972541234567 and keeps
  // 541234567.
  const Case cases[] = {
      {L"+972 54-123-4567", L"541234567"},
      {L"0541234567", L"541234567"},
      {L"00+0", L""},  // nothing but leading plus and zero signs
      {L"", L""},
      {L"12N3,4;5*6#7/8", L"12345678"},                // every separator, eight left: all kept
      {L"+0+012", L"12"},                              // leading run mixes both
      {L"1+0", L"10"},                                 // a zero after the first digit stays
      {L"\u0661\u0662\u0663", L"\u0661\u0662\u0663"},  // other digits are not translated
  };
  for (const auto& c : cases) {
    // The expected length tags a failing row; it does not name one row uniquely, since two rows
    // expect nine characters.
    SCOPED_TRACE(::testing::Message() << c.cleared.size());
    EXPECT_EQ(SmsUtils::clearNum(c.number), c.cleared);
  }
  // Ten digits clear to 541234567 and nine clear to 54123456, so a number that is a prefix of the
  // other still does not match.
  EXPECT_FALSE(SmsUtils::comparePhoneNumbers(L"0541234567", L"054123456"));
  // Both sides clear to an empty string, and two empty results count as the same number.
  EXPECT_TRUE(SmsUtils::comparePhoneNumbers(L"", L"+0"));
}

TEST(SmsUtils, ComparedNumbersAreLoggedOnlyOnThePrivatePath) {
  // Trace level alone is not enough: the first pair must leave no trace of its digits, and only
  // after private logging is switched on does the second pair appear.
  set_log_level(kLogTrace);
  SmsUtils::comparePhoneNumbers(L"0541234567", L"+972541234567");
  set_log_enable_private(true);
  SmsUtils::comparePhoneNumbers(L"0541230000", L"0541239999");
  set_log_enable_private(false);
  const std::string log = testing::libraryLog();
  EXPECT_EQ(log.find("0541234567"), std::string::npos) << log;
  // The line holds the numbers as passed, 0541230000 rather than the cleared 541230000.
  EXPECT_NE(log.find("comparePhoneNumbers() 0541230000 != 0541239999"), std::string::npos) << log;
}

TEST(SmsUtils, InternalIdsNameAPrefixAndThirtyTwoBits) {
  struct Case {
    char prefix;
    int32_t id;
    std::string text;
  };
  // Each id is the prefix followed by the 32-bit value as eight uppercase hex digits: 26 is 1A,
  // padded to 0000001A. A negative value shows its two's complement bits, and getOriginalId turns
  // the text back into the same signed value.
  const Case cases[] = {
      {'G', 26, "G0000001A"},         {'Z', 0, "Z00000000"},
      {'H', 0x7FFFFFFF, "H7FFFFFFF"}, {'G', -1, "GFFFFFFFF"},  // two's complement, 8 digits, not 16
      {'K', INT32_MIN, "K80000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SmsUtils::getInternalId(c.prefix, c.id), c.text);
    EXPECT_EQ(SmsUtils::getOriginalId(c.prefix, c.text), c.id);
    EXPECT_TRUE(SmsUtils::isInternalId(c.text));
  }
  // Letters before G, a lowercase letter, the character after Z and NUL are each refused with the
  // same message.
  for (char prefix : {'A', 'F', '[', 'g', '\0'}) {
    // Printed as a number so that NUL shows in the trace.
    SCOPED_TRACE(static_cast<int>(prefix));
    try {
      SmsUtils::getInternalId(prefix, 1);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Invalid prefix char");
    }
  }
}

TEST(SmsUtils, NegativeIdIsLoggedAsItsValue) {
  set_log_level(kLogDebug);
  // The log shows the signed value -2, not the FFFFFFFE that ends up in the id.
  SmsUtils::getInternalId('G', -2);
  EXPECT_NE(testing::libraryLog().find("getInternalId() prefix=G, id=-2"), std::string::npos)
      << testing::libraryLog();
}

// The identity utilities' edge cases in one table; each call's result is written as text
// (an exception as its message) so that every kind of operation fits one column.
TEST(SmsUtils, EdgeCasesInOneTable) {
  const auto boolText = [](bool value) { return std::string(value ? "true" : "false"); };
  // Turns any std::exception into its message and a normal return into the text no exception, so
  // throwing calls fit the same string column as returning ones.
  const auto thrown = [](const std::function<void()>& call) -> std::string {
    try {
      call();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no exception";
  };
  const auto same = [&](const std::string& a, const std::string& b) {
    return boolText(SmsUtils::isSameMessage(messageWith(a), messageWith(b)));
  };
  // Joins with |, cutting each wide character down to a char, which is enough for the ASCII digits
  // used here.
  const auto joined = [](const std::vector<std::wstring>& parts) {
    std::string text;
    for (const auto& part : parts) {
      text += (text.empty() ? "" : "|") + std::string(part.begin(), part.end());
    }
    return text;
  };
  struct Case {
    const char* call;
    std::function<std::string()> actual;
    std::string expected;
  };
  const Case cases[] = {
      {"clearNum(+44 (0)20-7946 0018)",
       [] {
         const std::wstring cleared = SmsUtils::clearNum(L"+44 (0)20-7946 0018");
         return std::string(cleared.begin(), cleared.end());
       },
       "079460018"},
      {"comparePhoneNumbers(+972 54-123-4567, 0541234567)",
       [&] { return boolText(SmsUtils::comparePhoneNumbers(L"+972 54-123-4567", L"0541234567")); },
       "true"},
      {"getInternalId(G, 26)", [] { return SmsUtils::getInternalId('G', 26); }, "G0000001A"},
      {"getInternalId(A, 26)", [&] { return thrown([] { SmsUtils::getInternalId('A', 26); }); },
       "Invalid prefix char"},
      {"getOriginalId(G, G0000001A)",
       [] { return std::to_string(SmsUtils::getOriginalId('G', "G0000001A")); }, "26"},
      {"getOriginalId(H, G0000001A)",
       [] { return std::to_string(SmsUtils::getOriginalId('H', "G0000001A")); }, "-1"},
      {"getOriginalId(G, G1A)", [] { return std::to_string(SmsUtils::getOriginalId('G', "G1A")); },
       "-1"},
      {"getOriginalId(G, g0000001a): prefix compared as given",
       [] { return std::to_string(SmsUtils::getOriginalId('G', "g0000001a")); }, "-1"},
      {"getOriginalId(G, G00000001A): ten characters",
       [] { return std::to_string(SmsUtils::getOriginalId('G', "G00000001A")); }, "-1"},
      {"getOriginalId(G, G0000001a): digits in either case",
       [] { return std::to_string(SmsUtils::getOriginalId('G', "G0000001a")); }, "26"},
      {"getOriginalId(G, Gxyzxyzxy)",
       [&] { return thrown([] { SmsUtils::getOriginalId('G', "Gxyzxyzxy"); }); },
       "invalid stoul argument"},
      {"isInternalId(I00000001)", [&] { return boolText(SmsUtils::isInternalId("I00000001")); },
       "false"},
      {"isInternalId(F00000001)", [&] { return boolText(SmsUtils::isInternalId("F00000001")); },
       "false"},
      {"isInternalId(Z00000001)", [&] { return boolText(SmsUtils::isInternalId("Z00000001")); },
       "true"},
      {"isInternalId()", [&] { return boolText(SmsUtils::isInternalId("")); }, "false"},
      {"isInternalId(a)", [&] { return boolText(SmsUtils::isInternalId("a")); }, "false"},
      {"isInternalId(G): only the first character counts",
       [&] { return boolText(SmsUtils::isInternalId("G")); }, "true"},
      {"isSameMessage(0001A, 1a)", [&] { return same("0001A", "1a"); }, "true"},
      {"isSameMessage(xyz, 1)", [&] { return same("xyz", "1"); }, "false"},
      {"splitNumbersWithoutLast(111,222,333)",
       [&] { return joined(SmsUtils::splitNumbersWithoutLast(L"111,222,333")); }, "111|222"},
      {"splitNumbersWithoutLast(111)",
       [&] { return joined(SmsUtils::splitNumbersWithoutLast(L"111")); }, "111"},
  };
  // The call's text is printed on failure, since a row has no other name.
  for (const auto& c : cases) {
    EXPECT_EQ(c.actual(), c.expected) << c.call;
  }
}

TEST(SmsUtils, GeneratedIdsCountUpAndNeverRepeatAcrossThreads) {
  // The counter starts at zero in this process and is shared across prefixes, so M takes 0 and N
  // takes 1.
  const std::string first = SmsUtils::generateInternalId('M');
  EXPECT_EQ(first, "M00000000");
  EXPECT_EQ(SmsUtils::generateInternalId('N'), "N00000001");
  EXPECT_THROW(SmsUtils::generateInternalId('A'), std::runtime_error);
  // The refused A consumed no number, so M gets 2 rather than 3.
  EXPECT_EQ(SmsUtils::generateInternalId('M'), "M00000002");  // a refused prefix uses no number

  // Two threads draw 20000 ids each from the one counter; since every id has the prefix G, any
  // number handed out twice would collapse in the set and bring the size below 40000.
  constexpr int kPerThread = 20000;
  std::vector<std::string> a, b;
  std::thread other([&] {
    for (int i = 0; i < kPerThread; ++i)
      b.push_back(SmsUtils::generateInternalId('G'));
  });
  for (int i = 0; i < kPerThread; ++i)
    a.push_back(SmsUtils::generateInternalId('G'));
  other.join();
  std::set<std::string> all(a.begin(), a.end());
  all.insert(b.begin(), b.end());
  EXPECT_EQ(all.size(), 2u * kPerThread);
}

TEST(SmsUtils, SameMessageRulesInOrder) {
  struct Case {
    const char* why;
    SmsMessage one;
    SmsMessage two;
    bool same;
  };
  // Handles are read as hex numbers, so 1A and 1B differ. A handle longer than 64 bits cannot be
  // read and gives no match. Equal empty handles do not match, while equal internal ids do. A
  // group match works whichever message holds the group.
  const Case cases[] = {
      {"equal handles", messageWith("0A"), messageWith("0A"), true},
      {"empty handles are not a match", messageWith(""), messageWith(""), false},
      {"equal internal ids", messageWith("", "G00000001"), messageWith("", "G00000001"), true},
      {"different internal ids, no handles", messageWith("", "G00000001"),
       messageWith("", "G00000002"), false},
      {"handle in the other's group", messageWith("20"), messageWith("21", "", {"1F", "20"}), true},
      {"other's handle in the group", messageWith("21", "", {"1F", "20"}), messageWith("1F"), true},
      {"different numbers", messageWith("1B"), messageWith("1A"), false},
      {"beyond 64 bits", messageWith("1FFFFFFFFFFFFFFFF"), messageWith("1"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(SmsUtils::isSameMessage(c.one, c.two), c.same);
  }
}

TEST(SmsUtils, UnparsableHandleIsLogged) {
  set_log_level(kLogTrace);
  // xyz fails stoull with invalid_argument and seventeen hex digits fail it with out_of_range;
  // both are logged and both give false.
  EXPECT_FALSE(SmsUtils::isSameMessage(messageWith("xyz"), messageWith("1")));
  EXPECT_FALSE(SmsUtils::isSameMessage(messageWith("1FFFFFFFFFFFFFFFF"), messageWith("1")));
  EXPECT_TRUE(SmsUtils::isSameMessage(messageWith("20"), messageWith("21", "", {"1F", "20"})));
  const std::string log = testing::libraryLog();
  EXPECT_NE(log.find("isSameMessage() msg1.handle=xyz, msg2.handle=1, msg1.handleInternal=, "
                     "msg2.handleInternal="),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("isSameMessage() std::invalid_argument invalid stoull argument"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("isSameMessage() std::out_of_range stoull argument out of range"),
            std::string::npos)
      << log;
  // The group is logged joined by commas, as 1F,20.
  EXPECT_NE(log.find("isSameMessage() msg1.handle=20 matches msg2.group=1F,20"), std::string::npos)
      << log;
}

TEST(SmsUtils, NumbersAreJoinedAndSplitAtCommas) {
  using Numbers = std::vector<std::wstring>;
  // An empty list joins to empty text, and empty entries keep their commas: 111, an empty entry
  // and 333 give 111,,333.
  EXPECT_EQ(SmsUtils::joinNumbers({}), L"");
  EXPECT_EQ(SmsUtils::joinNumbers({L"111"}), L"111");
  EXPECT_EQ(SmsUtils::joinNumbers({L"111", L"", L"333"}), L"111,,333");
  // Empty text splits to no numbers at all, but a trailing comma yields a final empty number.
  EXPECT_EQ(SmsUtils::splitNumbers(L""), Numbers{});
  EXPECT_EQ(SmsUtils::splitNumbers(L"111,,333"), (Numbers{L"111", L"", L"333"}));
  EXPECT_EQ(SmsUtils::splitNumbers(L"111,"), (Numbers{L"111", L""}));
  EXPECT_EQ(SmsUtils::splitNumbersWithoutLast(L"1,2"), Numbers{L"1"});
  EXPECT_EQ(SmsUtils::splitNumbersWithoutLast(L""), Numbers{});
  const Numbers group{L"+1 555", L"0700"};
  // Joining then splitting gives the list back as long as no number holds a comma and the list is
  // not a single empty number.
  EXPECT_EQ(SmsUtils::splitNumbers(SmsUtils::joinNumbers(group)), group);
}

TEST(SmsModel, NewRecordsStartAsTheHostExpects) {
  const SmsMessage message;
  EXPECT_EQ(message.status, SMS_STATUS_UNKNOWN);
  // Also checked as the integer 2, so a change to the enum's values fails here.
  EXPECT_EQ(static_cast<int>(message.status), 2);
  EXPECT_FALSE(message.groupMms || message.notified || message.delivered || message.incoming);
  EXPECT_EQ(message.millis, 0);
  EXPECT_EQ(message.mmsMessageId, 0);
  EXPECT_TRUE(message.handlesGroup.empty() && message.text.empty());
  const MmsMessageSendParameters parameters;
  EXPECT_FALSE(parameters.hasMmsAttachments);
}

}  // namespace
}  // namespace veltramonic
