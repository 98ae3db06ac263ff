#pragma once

// What the emulated phone's HID host reports when a descriptor or a report is malformed: the
// byte offset where the fault lies and why.

#include <cstddef>
#include <stdexcept>
#include <string>

namespace veltramonic::phone::hid {

class FormatError : public std::runtime_error {
 public:
  FormatError(size_t offset, const std::string& reason)
      : std::runtime_error("byte " + std::to_string(offset) + ": " + reason),
        offset_(offset),
        reason_(reason) {}

  size_t offset() const { return offset_; }
  const std::string& reason() const { return reason_; }

 private:
  size_t offset_;
  std::string reason_;
};

}  // namespace veltramonic::phone::hid
