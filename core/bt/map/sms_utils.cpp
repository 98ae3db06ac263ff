/*
 * Decides when two phone numbers or two message records stand for the same thing, and makes and
 * reads back internal identifiers: a prefix letter followed by eight hexadecimal digits.
 * Identifiers come from one process-wide atomic counter, so generateInternalId needs no lock.
 * getOriginalId reverses getInternalId for a matching prefix. Numbers are compared only after
 * clearNum cuts both down to at most their last nine significant characters.
 */
#include "core/bt/map/sms_utils.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <stdexcept>

#include "core/common/logging.h"
#include "core/common/text_encoding.h"

namespace veltramonic {
namespace {

constexpr size_t kInternalIdLength = 9;
constexpr size_t kComparedDigits = 9;

// G to Z are the only prefixes, and none of them is a hexadecimal digit.
bool isPrefixChar(char c) {
  return c >= 'G' && c <= 'Z';
}

// Phones send handles and identifiers in either case; the library writes its own upper-case.
// Both parses keep the standard library's behaviour (leading blanks, a sign, a "0x" and trailing
// text are accepted) but raise with the texts the host has always seen.
unsigned long parseHexUlong(const std::string& text) {
  try {
    return std::stoul(text, nullptr, 16);
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument("invalid stoul argument");
  } catch (const std::out_of_range&) {
    throw std::out_of_range("stoul argument out of range");
  }
}

unsigned long long parseHexUllong(const std::string& text) {
  try {
    return std::stoull(text, nullptr, 16);
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument("invalid stoull argument");
  } catch (const std::out_of_range&) {
    throw std::out_of_range("stoull argument out of range");
  }
}

// Two threads asking at once must get two identifiers: a plain counter could hand both the same.
std::atomic<int32_t> g_internalIdCounter{0};

std::string joinForLog(const std::vector<std::string>& items) {
  std::string joined;
  for (const auto& item : items) {
    if (!joined.empty()) {
      joined += ',';
    }
    joined += item;
  }
  return joined;
}

}  // namespace

std::wstring SmsUtils::clearNum(const std::wstring& number) {
  static const std::wstring kSeparators = L"+- ()/N,;*#";
  // Leading '+' and '0' are skipped only at the start. A number made of nothing else leaves start
  // at npos and clears to an empty text.
  size_t start = number.find_first_not_of(L"+0");
  std::wstring cleared;
  if (start != std::wstring::npos) {
    for (size_t i = start; i < number.size(); ++i) {
      if (kSeparators.find(number[i]) == std::wstring::npos) {
        cleared.push_back(number[i]);
      }
    }
  }
  // Example: L"+49 (0)170 1234567" clears to "4901701234567" (13 characters) and is cut to
  // "701234567". L"0170 1234567" gives "1701234567", which is cut to the same nine, so the two
  // compare equal.
  if (cleared.size() > kComparedDigits) {
    cleared.erase(0, cleared.size() - kComparedDigits);
  }
  return cleared;
}

bool SmsUtils::comparePhoneNumbers(const std::wstring& a, const std::wstring& b) {
  const bool same = clearNum(a) == clearNum(b);
  VLT_LOG_PRIVATE(kLogTrace, "%ls %s %ls", a.c_str(), same ? "==" : "!=", b.c_str());
  return same;
}

std::string SmsUtils::getInternalId(char prefix, int32_t id) {
  VLT_LOG(kLogDebug, "prefix=%c, id=%ld", prefix, static_cast<long>(id));
  if (!isPrefixChar(prefix)) {
    throw std::runtime_error("Invalid prefix char");
  }
  char digits[16];
  // A negative id is printed through its unsigned bit pattern: -1 becomes "FFFFFFFF" and 26
  // becomes "0000001A", so prefix 'G' and 26 give "G0000001A".
  std::snprintf(digits, sizeof digits, "%08" PRIX32, static_cast<uint32_t>(id));
  return std::string(1, prefix) + digits;
}

std::string SmsUtils::generateInternalId(char prefix) {
  if (!isPrefixChar(prefix)) {
    return getInternalId(prefix, g_internalIdCounter.load());  // throws; the counter stays
  }
  // The counter wraps like the 32-bit integer it stands for, without signed overflow.
  int32_t id = g_internalIdCounter.fetch_add(1, std::memory_order_relaxed);
  return getInternalId(prefix, id);
}

int32_t SmsUtils::getOriginalId(char prefix, const std::string& text) {
  // A wrong length or a wrong prefix returns -1 without parsing anything.
  if (text.size() != kInternalIdLength || text[0] != prefix) {
    return -1;
  }
  // The value passes through uint32_t so that "GFFFFFFFF" maps back to the int32_t -1 that
  // produced it.
  return static_cast<int32_t>(static_cast<uint32_t>(parseHexUlong(text.substr(1))));
}

bool SmsUtils::isInternalId(const std::string& text) {
  // Only the first character is checked; it must be a prefix letter other than 'I'.
  return !text.empty() && isPrefixChar(text[0]) && text[0] != 'I';
}

bool SmsUtils::isSameMessage(const SmsMessage& msg1, const SmsMessage& msg2) {
  VLT_LOG(kLogTrace,
          "msg1.handle=%s, msg2.handle=%s, msg1.handleInternal=%s, msg2.handleInternal=%s",
          msg1.handle.c_str(), msg2.handle.c_str(), msg1.handleInternal.c_str(),
          msg2.handleInternal.c_str());
  // Checks run in order: equal non-empty handles, equal non-empty internal handles, then either
  // message's handle found in the other's handle group.
  if (!msg1.handle.empty() && msg1.handle == msg2.handle) {
    return true;
  }
  if (!msg1.handleInternal.empty() && msg1.handleInternal == msg2.handleInternal) {
    return true;
  }
  const auto& group2 = msg2.handlesGroup;
  if (std::find(group2.begin(), group2.end(), msg1.handle) != group2.end()) {
    VLT_LOG(kLogTrace, "msg1.handle=%s matches msg2.group=%s", msg1.handle.c_str(),
            joinForLog(group2).c_str());
    return true;
  }
  const auto& group1 = msg1.handlesGroup;
  if (std::find(group1.begin(), group1.end(), msg2.handle) != group1.end()) {
    VLT_LOG(kLogTrace, "msg2.handle=%s matches msg1.group=%s", msg2.handle.c_str(),
            joinForLog(group1).c_str());
    return true;
  }
  // Last resort: handles compare as hexadecimal numbers, so "1A" and "001a" match. Handles that do
  // not parse, an empty one included, are logged and count as different.
  try {
    return parseHexUllong(msg1.handle) == parseHexUllong(msg2.handle);
  } catch (const std::invalid_argument& e) {
    VLT_LOG(kLogError, "std::invalid_argument %s", e.what());
  } catch (const std::out_of_range& e) {
    VLT_LOG(kLogError, "std::out_of_range %s", e.what());
  }
  return false;
}

std::wstring SmsUtils::joinNumbers(const std::vector<std::wstring>& numbers) {
  std::wstring joined;
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) {
      joined += L',';
    }
    joined += numbers[i];
  }
  return joined;
}

std::vector<std::wstring> SmsUtils::splitNumbers(const std::wstring& text) {
  std::vector<std::wstring> parts;
  // Empty parts between commas are kept: "a,,b" gives "a", "", "b", and "," gives two empty parts.
  if (text.empty()) {
    return parts;
  }
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(L',', start);
    if (comma == std::wstring::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
}

std::vector<std::wstring> SmsUtils::splitNumbersWithoutLast(const std::wstring& text) {
  std::vector<std::wstring> parts = splitNumbers(text);
  // A single part stays, so text without a comma comes back whole.
  if (parts.size() >= 2) {
    parts.pop_back();
  }
  return parts;
}

}  // namespace veltramonic
