#pragma once

// MAP application parameters: tag-length-value triples in the OBEX Application Parameters
// header (MAP 1.4, section 6.3.1). Only the tags the message server reads or writes are named.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace veltramonic::phone::map {

namespace tag {
constexpr std::uint8_t kMaxListCount = 0x01;
constexpr std::uint8_t kStartOffset = 0x02;
constexpr std::uint8_t kFilterRecipient = 0x07;
constexpr std::uint8_t kFilterOriginator = 0x08;
constexpr std::uint8_t kAttachment = 0x0A;
constexpr std::uint8_t kTransparent = 0x0B;
constexpr std::uint8_t kRetry = 0x0C;
constexpr std::uint8_t kNewMessage = 0x0D;
constexpr std::uint8_t kNotificationStatus = 0x0E;
constexpr std::uint8_t kMasInstanceId = 0x0F;
constexpr std::uint8_t kParameterMask = 0x10;
constexpr std::uint8_t kListingSize = 0x12;
constexpr std::uint8_t kCharset = 0x14;
constexpr std::uint8_t kStatusIndicator = 0x17;
constexpr std::uint8_t kStatusValue = 0x18;
constexpr std::uint8_t kMseTime = 0x19;
constexpr std::uint8_t kConversationId = 0x22;
// The library's session sends its conversation filter (FilterConversationId) with this tag; the
// phone takes either.
constexpr std::uint8_t kFilterConversationId = 0x20;
constexpr std::uint8_t kConvParameterMask = 0x26;
}  // namespace tag

class ApplicationParameters {
 public:
  // nullopt when a triple runs past the end or a tag repeats.
  static std::optional<ApplicationParameters> parse(const std::vector<std::uint8_t>& bytes);

  bool has(std::uint8_t tag) const { return values_.count(tag) != 0; }
  const std::vector<std::uint8_t>* bytes(std::uint8_t tag) const;
  // A big-endian number of exactly `width` bytes; nullopt when absent. Throws
  // std::invalid_argument when present with another length.
  std::optional<std::uint32_t> number(std::uint8_t tag, std::size_t width) const;
  std::optional<std::string> text(std::uint8_t tag) const;

  ApplicationParameters& put(std::uint8_t tag, std::uint32_t value, std::size_t width);
  ApplicationParameters& put(std::uint8_t tag, const std::string& text);
  std::vector<std::uint8_t> encode() const;

 private:
  std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> order_;
  std::map<std::uint8_t, std::vector<std::uint8_t>> values_;
};

}  // namespace veltramonic::phone::map
