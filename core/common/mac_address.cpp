#include "core/common/mac_address.h"

#include <algorithm>

#include "platform/bluetooth/bluetooth_address.h"

namespace veltramonic {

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

CMacAddress::CMacAddress(uint64_t value) : address_(platform::bluetoothAddressBytes(value)) {
  writeText();
}

CMacAddress::~CMacAddress() = default;

uint64_t CMacAddress::getUllAddress() const {
  return platform::bluetoothAddressValue(address_);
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
    const int highValue = platform::hexDigitValue(text[high]);
    const int lowValue = platform::hexDigitValue(text[low]);
    if (highValue < 0 || lowValue < 0) {
      clear();
      return;
    }
    address_[i] = static_cast<uint8_t>(highValue << 4 | lowValue);
  }
  writeText();
}

void CMacAddress::writeText() {
  const std::string text = platform::formatBluetoothAddress(getUllAddress());
  text_.fill(u'\0');
  std::copy(text.begin(), text.end(), text_.begin());
}

}  // namespace veltramonic
