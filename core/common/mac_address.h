#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace veltramonic {

// A Bluetooth device address. The text form is kept ready beside the bytes because the host
// asks for it far more often than an address is made.
class CMacAddress {
 public:
  static constexpr size_t kSize = 6;

  // The empty address: all bytes 0 and no text form.
  CMacAddress();
  CMacAddress(const CMacAddress& other);
  CMacAddress& operator=(const CMacAddress& other);
  // "12:34:56:78:9A:BC"; the separators are not looked at and hex digits may be of either case.
  // Text that ends early leaves the remaining bytes 0; a character that is not a hex digit
  // where one belongs yields the empty address. No error is raised either way.
  explicit CMacAddress(const std::string& text);
  // The low 48 bits, the most significant of them first.
  explicit CMacAddress(uint64_t value);
  virtual ~CMacAddress();

  // The six bytes as a number, first byte in bits 40-47; 0 for the empty address.
  uint64_t getUllAddress() const;
  // Six pairs of upper-case hex digits joined by ':', or empty for the empty address.
  std::wstring getStdStringAddress() const;
  bool isEmpty() const;

 private:
  // Text form plus its terminating NUL.
  static constexpr size_t kTextSize = 3 * kSize;

  void clear();
  void parse(const char16_t* text, size_t length);
  void writeText();

  std::array<uint8_t, kSize> address_{};
  std::array<char16_t, kTextSize> text_{};
};

}  // namespace veltramonic
