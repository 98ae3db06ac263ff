#include "core/common/mac_address.h"

namespace veltramonic {
namespace {

int hexValue(char16_t c) {
  if (c >= u'0' && c <= u'9')
    return c - u'0';
  if (c >= u'a' && c <= u'f')
    return c - u'a' + 10;
  if (c >= u'A' && c <= u'F')
    return c - u'A' + 10;
  return -1;
}

}  // namespace

CMacAddress::CMacAddress() = default;

// The text form is always either empty or the exact form of the bytes, so copying both
// members gives the same address that parsing the other's text would.
CMacAddress::CMacAddress(const CMacAddress& other) = default;
CMacAddress& CMacAddress::operator=(const CMacAddress& other) = default;

CMacAddress::CMacAddress(const std::string& text) {
  // Each byte stands for one character of its own value, as the host's narrow texts are read.
  std::u16string wide(text.size(), u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    wide[i] = static_cast<unsigned char>(text[i]);
  }
  parse(wide.data(), wide.size());
}

CMacAddress::CMacAddress(uint64_t value) {
  for (size_t i = 0; i < kSize; ++i) {
    address_[i] = static_cast<uint8_t>(value >> (8 * (kSize - 1 - i)));
  }
  writeText();
}

CMacAddress::~CMacAddress() = default;

uint64_t CMacAddress::getUllAddress() const {
  uint64_t value = 0;
  for (uint8_t byte : address_) {
    value = (value << 8) | byte;
  }
  return value;
}

std::wstring CMacAddress::getStdStringAddress() const {
  std::wstring text;
  for (size_t i = 0; i < text_.size() && text_[i] != u'\0'; ++i) {
    text.push_back(static_cast<wchar_t>(text_[i]));
  }
  return text;
}

bool CMacAddress::isEmpty() const {
  return text_[0] == u'\0';
}

void CMacAddress::clear() {
  address_.fill(0);
  text_.fill(u'\0');
}

void CMacAddress::parse(const char16_t* text, size_t length) {
  clear();
  // Byte i is at positions 3i and 3i + 1; whatever stands between two bytes is a separator and
  // is not examined, so "12-34-..." reads like "12:34:...".
  for (size_t i = 0; i < kSize; ++i) {
    const size_t high = 3 * i;
    const size_t low = high + 1;
    if (low >= length)
      break;  // a short text still counts as parsed
    const int highValue = hexValue(text[high]);
    const int lowValue = hexValue(text[low]);
    if (highValue < 0 || lowValue < 0) {
      clear();
      return;
    }
    address_[i] = static_cast<uint8_t>(highValue << 4 | lowValue);
  }
  writeText();
}

void CMacAddress::writeText() {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  for (size_t i = 0; i < kSize; ++i) {
    text_[3 * i] = kDigits[address_[i] >> 4];
    text_[3 * i + 1] = kDigits[address_[i] & 0x0F];
    text_[3 * i + 2] = i + 1 < kSize ? u':' : u'\0';
  }
}

}  // namespace veltramonic
