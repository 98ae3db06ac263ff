/*
 * Turns ServiceRecord XML text back into an SdpRecord, a map from attribute id to SdpElement.
 * readServiceRecordXml parses the document with tinyxml2, walks the children of <record>, and
 * hands each attribute's single value element to readXmlElement, which picks the element kind from
 * the tag name and recurses through sequences and alternates. hexToBytes serves dashed UUIDs,
 * hex-encoded texts and 128-bit integers. Every failure returns false with a reason in `why`, and
 * the caller's record is written only when the whole document reads.
 */
#pragma once

// Reads BlueZ's ServiceRecord XML back into SDP data elements the way the daemon's reader takes
// it (numbers with base prefixes, 16- or 32-bit UUIDs by value, 36-character UUIDs as 128-bit,
// hex-encoded texts), so that tests can check what a registration carries with the SDP reader.
// A test helper: the library only writes this XML.

#include <tinyxml2.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/bluetooth/sdp_element.h"

namespace veltramonic {
namespace testing_support {

using platform::SdpElement;
using platform::SdpRecord;

// Decodes pairs of hex digits into bytes; an odd length or a pair strtoul cannot fully read
// returns false, possibly after `bytes` has taken some pairs. An empty string gives no bytes and
// true.
inline bool hexToBytes(const std::string& hex, std::string* bytes) {
  if (hex.size() % 2 != 0) {
    return false;
  }
  bytes->clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    char* end = nullptr;
    const std::string pair = hex.substr(i, 2);
    const unsigned long byte = std::strtoul(pair.c_str(), &end, 16);
    if (*end != '\0') {
      return false;
    }
    bytes->push_back(static_cast<char>(byte));
  }
  return true;
}

// Container tags recurse, so a failure at any depth returns false at once, and `why` holds the
// innermost reason.
inline bool readXmlElement(const tinyxml2::XMLElement& node, SdpElement* element,
                           std::string* why) {
  const std::string name = node.Name();
  if (name == "sequence" || name == "alternate") {
    std::vector<SdpElement> members;
    for (const tinyxml2::XMLElement* child = node.FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
      // Each member starts as nil so it can be filled through the pointer the recursive call
      // takes.
      SdpElement member = SdpElement::nil();
      if (!readXmlElement(*child, &member, why)) {
        return false;
      }
      members.push_back(std::move(member));
    }
    *element = name == "sequence" ? SdpElement::sequence(std::move(members))
                                  : SdpElement::alternative(std::move(members));
    return true;
  }
  if (name == "nil") {
    *element = SdpElement::nil();
    return true;
  }
  // Every leaf kind except nil needs a value attribute.
  const char* raw = node.Attribute("value");
  if (raw == nullptr) {
    *why = "<" + name + "> without a value";
    return false;
  }
  const std::string value = raw;
  char* end = nullptr;
  if (name == "boolean") {
    if (value != "true" && value != "false") {
      *why = "boolean " + value;
      return false;
    }
    *element = SdpElement::boolean(value == "true");
    return true;
  }
  if (name == "uuid") {
    // A 36-character value is the dashed form: without its dashes it must give exactly 16 bytes,
    // copied in textual order.
    if (value.size() == 36) {
      std::string hex;
      for (char c : value) {
        if (c != '-') {
          hex += c;
        }
      }
      std::string bytes;
      if (!hexToBytes(hex, &bytes) || bytes.size() != 16) {
        *why = "uuid " + value;
        return false;
      }
      platform::BluetoothUuid uuid{};
      std::memcpy(uuid.data(), bytes.data(), uuid.size());
      *element = SdpElement::uuid128(uuid);
      return true;
    }
    // Any other UUID is read as hex, and its size comes from the value alone: up to 0xFFFF becomes
    // 16-bit, so "0x1133" is a uuid16 even when it was written from a uuid32.
    const unsigned long long number = std::strtoull(value.c_str(), &end, 16);
    if (*end != '\0') {
      *why = "uuid " + value;
      return false;
    }
    *element = number > 0xFFFF ? SdpElement::uuid32(static_cast<std::uint32_t>(number))
                               : SdpElement::uuid16(static_cast<std::uint16_t>(number));
    return true;
  }
  if (name == "text" || name == "url") {
    std::string bytes = value;
    const char* encoding = node.Attribute("encoding");
    // Only <text> honours encoding="hex"; a <url> value is kept as written.
    if (name == "text" && encoding != nullptr && std::string(encoding) == "hex" &&
        !hexToBytes(value, &bytes)) {
      *why = "hex text " + value;
      return false;
    }
    *element = name == "text" ? SdpElement::text(bytes) : SdpElement::url(bytes);
    return true;
  }
  // Remaining tags must be intN or uintN; "uint" does not start with "int", so at most one flag is
  // set, and the digits after the prefix give the width, e.g. "uint16" gives 16 bits, 2 bytes.
  const bool isSigned = name.compare(0, 3, "int") == 0;
  const bool isUnsigned = name.compare(0, 4, "uint") == 0;
  if (!isSigned && !isUnsigned) {
    *why = "unknown element <" + name + ">";
    return false;
  }
  const int bits = std::atoi(name.c_str() + (isSigned ? 3 : 4));
  // 128-bit integers are 32 hex digits, kept as 16 bytes in order, with the signedness from the
  // tag.
  if (bits == 128) {
    std::string bytes;
    if (!hexToBytes(value, &bytes) || bytes.size() != 16) {
      *why = name + " " + value;
      return false;
    }
    *element =
        SdpElement::integer128(isSigned, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    return true;
  }
  if (bits != 8 && bits != 16 && bits != 32 && bits != 64) {
    *why = "unknown element <" + name + ">";
    return false;
  }
  // Base 0 accepts 0x hex, leading-zero octal or decimal. A signed value passes through unsigned
  // long long and back to int64 unchanged.
  const unsigned long long number =
      isSigned ? static_cast<unsigned long long>(std::strtoll(value.c_str(), &end, 0))
               : std::strtoull(value.c_str(), &end, 0);
  // The empty check catches value="", where strtoull reads nothing yet `end` already points at the
  // terminator.
  if (*end != '\0' || value.empty()) {
    *why = name + " " + value;
    return false;
  }
  *element = isSigned ? SdpElement::signedInteger(static_cast<std::int64_t>(number), bits / 8)
                      : SdpElement::unsignedInteger(number, bits / 8);
  return true;
}

// The record, or false with `why` filled in.
inline bool readServiceRecordXml(const std::string& xml, SdpRecord* record, std::string* why) {
  tinyxml2::XMLDocument document;
  if (document.Parse(xml.c_str(), xml.size()) != tinyxml2::XML_SUCCESS) {
    *why = std::string("not XML: ") + document.ErrorStr();
    return false;
  }
  const tinyxml2::XMLElement* root = document.RootElement();
  if (root == nullptr || std::string(root->Name()) != "record") {
    *why = "no <record>";
    return false;
  }
  SdpRecord read;
  for (const tinyxml2::XMLElement* attribute = root->FirstChildElement(); attribute != nullptr;
       attribute = attribute->NextSiblingElement()) {
    const char* id = attribute->Attribute("id");
    const tinyxml2::XMLElement* value = attribute->FirstChildElement();
    // An attribute with no id, no child, or a second child is refused.
    if (std::string(attribute->Name()) != "attribute" || id == nullptr || value == nullptr ||
        value->NextSiblingElement() != nullptr) {
      *why = "an <attribute> needs an id and exactly one value";
      return false;
    }
    SdpElement element = SdpElement::nil();
    if (!readXmlElement(*value, &element, why)) {
      return false;
    }
    // Base 0 reads ids written like "0x0100".
    const auto number = static_cast<std::uint16_t>(std::strtoul(id, nullptr, 0));
    // emplace keeps the first value, so a repeated id is detected here and refused.
    if (!read.emplace(number, std::move(element)).second) {
      *why = std::string("attribute ") + id + " twice";
      return false;
    }
  }
  *record = std::move(read);
  return true;
}

}  // namespace testing_support
}  // namespace veltramonic
