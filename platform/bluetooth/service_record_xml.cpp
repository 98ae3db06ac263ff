/*
 * Writes an SdpRecord as the daemon's XML text. serviceRecordXml walks the attributes in id order,
 * and writeElement recurses through each value, choosing a tag from the type and width and
 * formatting the value with the hex, signed and escaping helpers.
 */
#include "platform/bluetooth/service_record_xml.h"

#include <cinttypes>
#include <cstdio>

namespace veltramonic {
namespace platform {

namespace {

// Writes two lowercase hex digits per byte, high nibble first, with no prefix or separators.
std::string hexBytes(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
  }
  return out;
}

// Attribute values are escaped for XML; a control byte would not survive the daemon's XML
// reader as itself, so texts that hold one go as hex instead.
std::string escaped(const std::string& bytes) {
  std::string out;
  for (unsigned char byte : bytes) {
    switch (byte) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        // A byte below 0x20 becomes a numeric character reference, so 0x0a gives "&#x0a;". Bytes
        // from 0x7F up pass through unchanged.
        if (byte < 0x20) {
          char reference[8];
          std::snprintf(reference, sizeof(reference), "&#x%02x;", byte);
          out += reference;
        } else {
          out += static_cast<char>(byte);
        }
    }
  }
  return out;
}

// Only printable ASCII, 0x20 to 0x7E, counts as plain. Any byte above that range, such as one from
// a UTF-8 sequence, also makes the text go out as hex.
bool plainText(const std::string& bytes) {
  for (unsigned char byte : bytes) {
    if (byte < 0x20 || byte > 0x7E) {
      return false;
    }
  }
  return true;
}

// Pads with zeros to two digits per byte of `width`: 0x5 at width 1 gives "0x05", and 0x1133 at
// width 2 gives "0x1133".
std::string hexValue(std::uint64_t value, std::size_t width) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%0*" PRIx64, static_cast<int>(2 * width), value);
  return text;
}

std::string signedValue(std::uint64_t value, std::size_t width) {
  // Sign-extend the two's complement of `width` bytes.
  const unsigned shift = static_cast<unsigned>(64 - 8 * width);
  // The left shift moves the value's top byte into bits 56 to 63, and the arithmetic right shift
  // copies its sign bit back down. For 0xFF at width 1 the shift is 56 and the result is -1; width
  // 8 shifts by 0.
  const auto extended = static_cast<std::int64_t>(value << shift) >> shift;
  return std::to_string(extended);
}

// Expects the 16 bytes of a 128-bit UUID and splits their 32 hex digits into groups of 8-4-4-4-12.
std::string uuid128Text(const std::string& bytes) {
  const std::string hex = hexBytes(bytes);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

void valueElement(std::string& out, const std::string& indent, const std::string& name,
                  const std::string& value, const char* extra = "") {
  out += indent + "<" + name + extra + " value=\"" + value + "\" />\n";
}

void writeElement(std::string& out, const SdpElement& element, const std::string& indent) {
  const std::size_t width = element.width();
  // Width 16 gives the "uint128" and "int128" tags. Texts and lists have width 0, and `bits` then
  // goes unused.
  const std::string bits = std::to_string(8 * width);
  switch (element.type()) {
    case SdpElementType::Nil:
      out += indent + "<nil />\n";
      return;
    case SdpElementType::Boolean:
      valueElement(out, indent, "boolean", element.value() != 0 ? "true" : "false");
      return;
    case SdpElementType::UnsignedInteger:
      valueElement(out, indent, "uint" + bits,
                   width == 16 ? hexBytes(element.bytes()) : hexValue(element.value(), width));
      return;
    case SdpElementType::SignedInteger:
      valueElement(out, indent, "int" + bits,
                   width == 16 ? hexBytes(element.bytes()) : signedValue(element.value(), width));
      return;
    case SdpElementType::Uuid:
      valueElement(out, indent, "uuid",
                   width == 16 ? uuid128Text(element.bytes()) : hexValue(element.value(), width));
      return;
    case SdpElementType::Text:
      if (plainText(element.bytes())) {
        valueElement(out, indent, "text", escaped(element.bytes()));
      } else {
        valueElement(out, indent, "text", hexBytes(element.bytes()), " encoding=\"hex\"");
      }
      return;
    case SdpElementType::Url:
      // URLs are always escaped, never sent as hex.
      valueElement(out, indent, "url", escaped(element.bytes()));
      return;
    case SdpElementType::Sequence:
    case SdpElementType::Alternative: {
      const char* name = element.type() == SdpElementType::Sequence ? "sequence" : "alternate";
      out += indent + "<" + name + ">\n";
      for (const SdpElement& member : element.members()) {
        // Each level of nesting indents its members by two more spaces.
        writeElement(out, member, indent + "  ");
      }
      out += indent + "</" + name + ">\n";
      return;
    }
  }
}

}  // namespace

std::string serviceRecordXml(const SdpRecord& record) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<record>\n";
  for (const auto& attribute : record) {
    out += "  <attribute id=\"" + hexValue(attribute.first, 2) + "\">\n";
    writeElement(out, attribute.second, "    ");
    out += "  </attribute>\n";
  }
  out += "</record>\n";
  return out;
}

}  // namespace platform
}  // namespace veltramonic
