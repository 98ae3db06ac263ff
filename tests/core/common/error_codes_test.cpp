/*
 * Tests how error codes of each tag print and compare, and how SwigErrorCategory makes its texts.
 * A tag's code prints as "'Category: struct veltramonic::<Tag>, Message: …'", followed by an entry
 * of the tag's table or, outside it, the number itself. The tag lists VLT_ERROR_TAGS and
 * VLT_LIBRARY_ERROR_TAGS expand a check macro once per tag, so a tag added to a list is checked
 * without edits here. Equal values of different tags stay distinct because each code carries its
 * tag's single category object.
 */
#include "core/common/error_codes.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace veltramonic {
namespace {

// Table entries print as "Error code - " plus the enumerator's name; value 0 prints "Success"
// instead.
TEST(ErrorCodes, MessagesFollowTheTagTable) {
  struct Case {
    boost::system::error_code code;
    const char* message;
  };
  const Case cases[] = {
      {GeneralErrors().getErrorCode(21700),
       "'Category: struct veltramonic::GeneralErrors, Message: Error code - UnknownException'"},
      {GeneralErrors().getErrorCode(21701),
       "'Category: struct veltramonic::GeneralErrors, Message: Error code - AfterLast'"},
      {SmsErrors().getErrorCode(0), "'Category: struct veltramonic::SmsErrors, Message: Success'"},
      {SmsErrors::code(SmsErrors::ParseError),
       "'Category: struct veltramonic::SmsErrors, Message: Error code - ParseError'"},
      {ServiceErrors::code(ServiceErrors::InvalidKey),
       "'Category: struct veltramonic::ServiceErrors, Message: Error code - InvalidKey'"},
      {P2pLinkErrors::code(P2pLinkErrors::P2pWifiDisabled),
       "'Category: struct veltramonic::P2pLinkErrors, Message: Error code - P2pWifiDisabled'"},
      {VeltramonicErrorsStart::code(VeltramonicErrorsStart::First),
       "'Category: struct veltramonic::VeltramonicErrorsStart, Message: Error code - First'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.code.message(), c.message) << c.code.value();
  }
}

TEST(ErrorCodes, ValuesAndFailedFlag) {
  // ServiceErrors::AfterLast and SmsErrors::InvalidParameter are both 20010, so tags' numbers can
  // overlap and only the category tells such codes apart.
  EXPECT_EQ(GeneralErrors::UnknownException, 21700);
  EXPECT_EQ(ServiceErrors::AfterLast, 20010);
  EXPECT_EQ(SmsErrors::InvalidParameter, 20010);
  EXPECT_EQ(HidErrors::SdpHidRegistrationFailure, 21127);
  EXPECT_EQ(VeltramonicErrorsEnd::AfterLast, 25001);
  EXPECT_EQ(VLT_ERROR_BASE, 20000);

  // A value with a table entry still counts as failed; only 0 reads as success, through failed()
  // and through the bool conversion alike.
  EXPECT_TRUE(GeneralErrors().getErrorCode(21700).failed());
  EXPECT_FALSE(SmsErrors().getErrorCode(0).failed());
  EXPECT_FALSE(static_cast<bool>(SmsErrors().getErrorCode(0)));
}

TEST(ErrorCodes, EveryTagAnswersZeroWithItsOwnName) {
// The macro ignores the list's extra arguments. The category's name must be the same text that
// appears inside every message.
#define VLT_CHECK_SUCCESS(Tag, ...)                                                         \
  EXPECT_EQ(Tag().getErrorCode(0).message(),                                                \
            std::string("'Category: struct veltramonic::") + #Tag + ", Message: Success'"); \
  EXPECT_STREQ(Tag::category().name(), "struct veltramonic::" #Tag);
  VLT_ERROR_TAGS(VLT_CHECK_SUCCESS)
#undef VLT_CHECK_SUCCESS
}

TEST(ErrorCodes, EqualValuesOfDifferentTagsDiffer) {
  // 20001 is ServiceErrors::AlreadyConnected and also a VeltramonicErrorsStart value. The codes
  // stay unequal because error_code equality compares categories as well as values.
  const auto service = ServiceErrors().getErrorCode(20001);
  const auto start = VeltramonicErrorsStart().getErrorCode(20001);
  EXPECT_EQ(service.value(), start.value());
  EXPECT_NE(service, start);
  EXPECT_EQ(service, ServiceErrors::code(ServiceErrors::AlreadyConnected));
  // Each code carries its tag's one category; codes of two tags carry two.
  EXPECT_EQ(&service.category(), &ServiceErrors::category());
  EXPECT_EQ(&ServiceErrors::code(ServiceErrors::InvalidKey).category(), &service.category());
  EXPECT_EQ(&start.category(), &VeltramonicErrorsStart::category());
  EXPECT_NE(&service.category(), &start.category());
}

// The table of a tag runs from Success (its Base) to AfterLast: the value just past it, and the
// one just below the Base, name the number instead of reading past either end.
TEST(ErrorCodes, TheMessageTableEndsAtAfterLast) {
// AfterLast itself keeps its name. One past it (AfterLast + 1) and one below Base fall back to
// "Unknown error code" with the decimal number.
#define VLT_CHECK_BOUNDS(Tag, ...)                                                            \
  EXPECT_EQ(Tag().getErrorCode(Tag::AfterLast).message(),                                     \
            std::string("'Category: struct veltramonic::") + #Tag +                           \
                ", Message: Error code - AfterLast'");                                        \
  EXPECT_EQ(Tag().getErrorCode(Tag::AfterLast + 1).message(),                                 \
            std::string("'Category: struct veltramonic::") + #Tag +                           \
                ", Message: Unknown error code " + std::to_string(Tag::AfterLast + 1) + "'"); \
  EXPECT_EQ(Tag().getErrorCode(Tag::Base - 1).message(),                                      \
            std::string("'Category: struct veltramonic::") + #Tag +                           \
                ", Message: Unknown error code " + std::to_string(Tag::Base - 1) + "'");
  VLT_ERROR_TAGS(VLT_CHECK_BOUNDS)
  VLT_LIBRARY_ERROR_TAGS(VLT_CHECK_BOUNDS)
#undef VLT_CHECK_BOUNDS
}

TEST(ErrorCodes, ConfigurationErrorsAreTheLibrarysOwnAboveTheSharedRange) {
  // ConfigurationErrors sits above VeltramonicErrorsEnd::Last, and its codes never equal an Obex
  // code.
  EXPECT_GT(ConfigurationErrors::FileUnreadable, VeltramonicErrorsEnd::Last);
  EXPECT_EQ(ConfigurationErrors::code(ConfigurationErrors::FileMalformed).message(),
            "'Category: struct veltramonic::ConfigurationErrors, Message: Error code - "
            "FileMalformed'");
  EXPECT_NE(ConfigurationErrors::code(ConfigurationErrors::FileMalformed),
            ObexErrors::code(ObexErrors::ParseFailure));
}

TEST(ErrorCodes, ValuesOutsideTheTableNameTheNumber) {
  // Only the prefix and the presence of the decimal number are checked, so any wording after the
  // prefix passes for these values.
  for (int value : {1, 20000, 20002, -7, 30000}) {
    const std::string text = SmsErrors().getErrorCode(value).message();
    EXPECT_EQ(text.rfind("'Category: struct veltramonic::SmsErrors, Message: ", 0), 0u) << text;
    EXPECT_NE(text.find(std::to_string(value)), std::string::npos) << text;
  }
}

TEST(SwigErrorCategory, TextsAreMadeOnceAndShared) {
  SwigErrorCategory category;
  EXPECT_STREQ(category.name(), "SwigErrorCategory");
  EXPECT_EQ(category.message(-5), "Swig Error: -5");
  EXPECT_EQ(category.message(-5), "Swig Error: -5");
  EXPECT_EQ(GlobalCategory.message(-5), "Swig Error: -5");
  // One stored text per value, the same for every instance and every request.
  char buffer[64];
  // The returned pointer is the category's stored text, not the caller's buffer. The buffer is
  // left unused.
  const char* stored = category.message(-5, buffer, sizeof(buffer));
  EXPECT_STREQ(stored, "Swig Error: -5");
  EXPECT_NE(stored, buffer);
  // The same stored pointer comes back on a repeat call, from GlobalCategory and from a new
  // instance. A different value (-6) gets a text of its own.
  EXPECT_EQ(category.message(-5, buffer, sizeof(buffer)), stored);
  EXPECT_EQ(GlobalCategory.message(-5, buffer, sizeof(buffer)), stored);
  EXPECT_EQ(SwigErrorCategory().message(-5, buffer, sizeof(buffer)), stored);
  EXPECT_NE(category.message(-6, buffer, sizeof(buffer)), stored);
  // error_code builds a code that points back at this very instance, and its text uses the same
  // "Swig Error: " form.
  const auto code = category.error_code(12);
  EXPECT_EQ(code.value(), 12);
  EXPECT_EQ(&code.category(), &category);
  EXPECT_EQ(code.message(), "Swig Error: 12");
  // Distinct instances are distinct categories.
  EXPECT_NE(category.error_code(1), GlobalCategory.error_code(1));
}

TEST(SwigErrorCategory, ManyThreadsAskAtOnce) {
  std::vector<std::thread> threads;
  std::vector<std::set<std::string>> seen(4);
  for (int t = 0; t < 4; ++t) {
    // Each of 4 threads asks 2000 times, cycling v % 500 through 0–499, so every value is asked 4
    // times per thread while other threads may be creating its text.
    threads.emplace_back([t, &seen] {
      for (int v = 0; v < 2000; ++v) {
        seen[t].insert(GlobalCategory.message(v % 500));
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  for (const auto& texts : seen) {
    // Exactly 500 distinct texts per thread means no value came back empty or garbled. The check
    // on 499 confirms the highest value reached.
    EXPECT_EQ(texts.size(), 500u);
    EXPECT_EQ(texts.count("Swig Error: 499"), 1u);
  }
}

}  // namespace
}  // namespace veltramonic
