#include "core/bt/obex/obex_time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <string>
#include <thread>
#include <vector>

namespace veltramonic {
namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

// 20230102T030405 in Arabic-Indic digits, with the Latin T.
const std::wstring kArabicIndicStamp =
    L"\u0662\u0660\u0662\u0663\u0660\u0661\u0660\u0662T"
    L"\u0660\u0663\u0660\u0664\u0660\u0665";

TEST(ObexTime, CleanupReplacesBothArabicDigitSetsOnly) {
  EXPECT_EQ(ObexTime::cleanupObexTimeString(kArabicIndicStamp), L"20230102T030405");
  EXPECT_EQ(ObexTime::cleanupObexTimeString(L"\u06F0\u06F9\u0669\u0660"), L"0990");
  // Neighbours of the two ranges and other text stay as they are.
  const std::wstring kept = L"\u065F\u066A\u06EF\u06FA x-T\u0967";
  EXPECT_EQ(ObexTime::cleanupObexTimeString(kept), kept);
}

TEST(ObexTime, Parse) {
  struct Case {
    std::wstring text;
    std::string expected;  // empty: not-a-date-time
  };
  const std::vector<Case> cases = {
      {L"20230102T030405", "2023-01-02 03:04:05"},
      {kArabicIndicStamp, "2023-01-02 03:04:05"},
      {L"\u06F2\u06F0\u06F2\u06F4\u06F0\u06F2\u06F2\u06F9T\u06F2\u06F3\u06F5\u06F9\u06F5\u06F9",
       "2024-02-29 23:59:59"},
      // A UTC offset of newer MAP versions is not applied: the time is taken as written.
      {L"20110202T133200+0100", "2011-02-02 13:32:00"},
      {L"", ""},
      {L"garbage", ""},
      {L"20230102", ""},
      {L"20230102T0304", ""},
      {L"2023-01-02T03:04:05", ""},
      {L"20231302T030405", ""},
      {L"20230230T030405", ""},
      {L"20230102T250405", ""},
      {L"20230102T036005", ""},
      {L"20230102 030405", ""},
      // A character that would read as a digit if its high bits were dropped.
      {L"2023010\u0132T030405", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    const ptime parsed = ObexTime::obexTimeToPosixTime(c.text);
    if (c.expected.empty()) {
      EXPECT_TRUE(parsed.is_not_a_date_time()) << parsed;
    } else {
      EXPECT_EQ(parsed, time_from_string(c.expected));
    }
    EXPECT_EQ(ObexTime::obexTimeToPosixTime(c.text), parsed) << "the cached answer is the same";
  }
}

TEST(ObexTime, CacheKeysOnTheTextAsGivenAndPurgesWhole) {
  const size_t before = ObexTime::cachedTextCount();
  const std::wstring ascii = L"20200304T050607";
  const std::wstring extended =
      L"\u06F2\u06F0\u06F2\u06F0\u06F0\u06F3\u06F0\u06F4T"
      L"\u06F0\u06F5\u06F0\u06F6\u06F0\u06F7";
  EXPECT_EQ(ObexTime::obexTimeToPosixTime(ascii), ObexTime::obexTimeToPosixTime(extended));
  ObexTime::obexTimeToPosixTime(ascii);
  EXPECT_EQ(ObexTime::cachedTextCount(), before + 2) << "one entry per text as given";

  // Fill to the limit, 10,000 texts, with distinct texts; failed parses are cached like good
  // ones. Bounded, so that a smaller limit fails here instead of looping.
  constexpr size_t kLimit = 10000;
  for (size_t next = 0; ObexTime::cachedTextCount() < kLimit && next < kLimit; ++next) {
    ObexTime::obexTimeToPosixTime(L"stamp " + std::to_wstring(next));
  }
  EXPECT_EQ(ObexTime::cachedTextCount(), kLimit);
  // A hit does not purge.
  ObexTime::obexTimeToPosixTime(ascii);
  EXPECT_EQ(ObexTime::cachedTextCount(), kLimit);

  // The next distinct text clears the cache before it is stored.
  EXPECT_EQ(ObexTime::obexTimeToPosixTime(L"19991231T235959"),
            time_from_string("1999-12-31 23:59:59"));
  EXPECT_EQ(ObexTime::cachedTextCount(), 1u);
  EXPECT_EQ(ObexTime::obexTimeToPosixTime(ascii), time_from_string("2020-03-04 05:06:07"))
      << "parsed again after the purge";
  EXPECT_EQ(ObexTime::cachedTextCount(), 2u);
}

TEST(ObexTime, ParsesFromManyThreads) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 3000; ++i) {
        const int second = (i + t) % 60;
        const std::wstring text =
            L"20230102T0304" + std::wstring(second < 10 ? L"0" : L"") + std::to_wstring(second);
        if (ObexTime::obexTimeToPosixTime(text) !=
            ptime(boost::gregorian::date(2023, 1, 2),
                  boost::posix_time::time_duration(3, 4, second))) {
          ++wrong;
        }
        if (i % 7 == 0) {
          ObexTime::obexTimeToPosixTime(std::to_wstring(t * 100000 + i));  // fills toward a purge
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(wrong, 0);
}

TEST(ObexTime, FormatsLocalTime) {
  setenv("TZ", "UTC", 1);
  tzset();
  const auto time = std::chrono::system_clock::from_time_t(1672628645);  // 2023-01-02 03:04:05Z
  EXPECT_EQ(ObexTime::formatLocalTime(time), L"20230102T030405");
  EXPECT_EQ(ObexTime::formatLocalTime(time + std::chrono::hours(1)), L"20230102T040405");

  setenv("TZ", "UTC-2", 1);  // POSIX sign: two hours east
  tzset();
  EXPECT_EQ(ObexTime::formatLocalTime(time), L"20230102T050405");
}

// Now is bracketed by two readings of the clock; the fixed-width text orders like the time.
TEST(ObexTime, NowWithOffset) {
  for (int32_t offset : {0, 3600, -86400}) {
    SCOPED_TRACE(offset);
    const auto before = std::chrono::system_clock::now() + std::chrono::seconds(offset);
    const std::wstring now = ObexTime::getNowDateTime(offset);
    const auto after = std::chrono::system_clock::now() + std::chrono::seconds(offset);
    EXPECT_EQ(now.size(), 15u);
    EXPECT_LE(ObexTime::formatLocalTime(before), now);
    EXPECT_GE(ObexTime::formatLocalTime(after), now);
  }
}

}  // namespace
}  // namespace veltramonic
