#pragma once

// When two phone numbers are the same, when two message records describe the same message, and
// how the library names a message that the phone has not given a handle yet. Phone numbers are
// wide; handles and internal identifiers are narrow.

#include <cstdint>
#include <string>
#include <vector>

#include "core/bt/map/sms_model.h"

namespace veltramonic {

class SmsUtils {
 public:
  SmsUtils() = delete;

  // Leading "+" and "0" go, then every separator ("+-  ()/N,;*#"); of a longer rest the last 9
  // characters are kept, so national and international forms of a number compare equal.
  static std::wstring clearNum(const std::wstring& number);
  static bool comparePhoneNumbers(const std::wstring& a, const std::wstring& b);

  // An internal identifier: a prefix letter "G".."Z" and 8 upper-case hexadecimal digits of a
  // 32-bit number (its two's complement for a negative one). A prefix outside "G".."Z" throws
  // std::runtime_error("Invalid prefix char").
  static std::string getInternalId(char prefix, int32_t id);
  // getInternalId(prefix, n) for a process-wide counter n that counts up from 0; any thread may
  // call it and every call gets a number of its own.
  static std::string generateInternalId(char prefix);
  // The number held in `text` when it is 9 characters long and starts with `prefix`, else -1.
  // Digits that are not hexadecimal throw std::invalid_argument("invalid stoul argument").
  static int32_t getOriginalId(char prefix, const std::string& text);
  static bool isInternalId(const std::string& text);

  static bool isSameMessage(const SmsMessage& msg1, const SmsMessage& msg2);

  // Numbers of a group conversation as one comma-separated text, and back.
  static std::wstring joinNumbers(const std::vector<std::wstring>& numbers);
  static std::vector<std::wstring> splitNumbers(const std::wstring& text);
  // splitNumbers without the last part when there are at least two (the phone puts the own
  // number last).
  static std::vector<std::wstring> splitNumbersWithoutLast(const std::wstring& text);
};

}  // namespace veltramonic
