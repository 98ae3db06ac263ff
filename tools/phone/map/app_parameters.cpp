/*
 * Parses, reads and builds tag-length-value parameter blocks: parse fills a tag-keyed map for
 * lookup and an ordered list, the accessors read the map, and put appends to both so that encode
 * writes the triples back in the order they were added.
 */
#include "tools/phone/map/app_parameters.h"

#include <stdexcept>

namespace veltramonic::phone::map {

std::optional<ApplicationParameters> ApplicationParameters::parse(
    const std::vector<std::uint8_t>& bytes) {
  ApplicationParameters parameters;
  for (std::size_t at = 0; at < bytes.size();) {
    // Each triple needs its tag and length byte, then exactly that many value bytes; a short tail
    // fails the whole block rather than being dropped. Empty input gives empty parameters.
    if (at + 2 > bytes.size() || at + 2 + bytes[at + 1] > bytes.size()) {
      return std::nullopt;
    }
    const std::uint8_t tag = bytes[at];
    const std::vector<std::uint8_t> value(bytes.begin() + at + 2,
                                          bytes.begin() + at + 2 + bytes[at + 1]);
    // A tag seen twice refuses the block instead of letting either copy win.
    if (!parameters.values_.emplace(tag, value).second) {
      return std::nullopt;
    }
    parameters.order_.emplace_back(tag, value);
    at += 2 + bytes[at + 1];
  }
  return parameters;
}

const std::vector<std::uint8_t>* ApplicationParameters::bytes(std::uint8_t tag) const {
  const auto found = values_.find(tag);
  return found == values_.end() ? nullptr : &found->second;
}

std::optional<std::uint32_t> ApplicationParameters::number(std::uint8_t tag,
                                                           std::size_t width) const {
  const std::vector<std::uint8_t>* value = bytes(tag);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (value->size() != width) {
    throw std::invalid_argument("application parameter 0x" + std::to_string(tag) + " holds " +
                                std::to_string(value->size()) + " bytes, not " +
                                std::to_string(width));
  }
  std::uint32_t number = 0;
  for (const std::uint8_t byte : *value) {
    // Big-endian fold: the bytes 01 02 give 0x0102, that is 258.
    number = number << 8 | byte;
  }
  return number;
}

std::optional<std::string> ApplicationParameters::text(std::uint8_t tag) const {
  const std::vector<std::uint8_t>* value = bytes(tag);
  if (value == nullptr) {
    return std::nullopt;
  }
  std::string text(value->begin(), value->end());
  // Text parameters may carry a terminating NUL.
  while (!text.empty() && text.back() == '\0') {
    text.pop_back();
  }
  return text;
}

ApplicationParameters& ApplicationParameters::put(std::uint8_t tag, std::uint32_t value,
                                                  std::size_t width) {
  std::vector<std::uint8_t> bytes;
  // Counts down from the top byte, so 258 with width 2 yields 01 02 and with width 4 yields 00 00
  // 01 02.
  for (std::size_t i = width; i-- > 0;) {
    bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  values_[tag] = bytes;
  order_.emplace_back(tag, bytes);
  return *this;
}

ApplicationParameters& ApplicationParameters::put(std::uint8_t tag, const std::string& text) {
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  values_[tag] = bytes;
  order_.emplace_back(tag, bytes);
  return *this;
}

std::vector<std::uint8_t> ApplicationParameters::encode() const {
  std::vector<std::uint8_t> out;
  for (const auto& [tag, value] : order_) {
    out.push_back(tag);
    // The length is a single byte, as parse reads it.
    out.push_back(static_cast<std::uint8_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
  }
  return out;
}

}  // namespace veltramonic::phone::map
