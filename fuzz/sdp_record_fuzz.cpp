// SDP records and elements as the library reads them with its own value type: the records it
// reads back from the daemon, and any element of a phone's record. Whatever the bytes, reading
// stays inside them, and what is read, written again, reads back the same. Writing picks the
// smallest size field that holds a value, so the written bytes may differ from the input; they
// must not change when read and written a second time. A record read is also turned into the
// daemon's ServiceRecord XML, which must be well formed and hold the record: its attributes in
// order, each element under its type's name, sequences with their members, texts that read
// back as their bytes.

#include <tinyxml2.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/bt/common/sdpparser/sdp_buffer.h"
#include "fuzz/fuzz_text_checks.h"
#include "platform/bluetooth/sdp_element.h"
#include "platform/bluetooth/service_record_xml.h"

namespace {

using veltramonic::SdpBuffer;
using veltramonic::SdpElementType;
using veltramonic::fuzzing::check;
using veltramonic::platform::SdpElement;
using veltramonic::platform::SdpRecord;

using Bytes = std::vector<std::uint8_t>;

void checkElement(const Bytes& bytes) {
  SdpBuffer buffer{bytes.data(), bytes.size()};
  SdpElement element = SdpElement::nil();
  if (SdpElement::decode(buffer, &element)) {
    return;
  }
  // The cursor moved forward, never past the end.
  check(buffer.sizeLeft < bytes.size() &&
        buffer.data == bytes.data() + (bytes.size() - buffer.sizeLeft));

  const Bytes written = element.encode();
  SdpBuffer again{written.data(), written.size()};
  SdpElement reread = SdpElement::nil();
  check(!SdpElement::decode(again, &reread));
  check(again.sizeLeft == 0);
  check(reread == element);
  check(reread.encode() == written);
}

std::string fromHex(const char* text) {
  std::string bytes;
  const std::string hex(text);
  check(hex.size() % 2 == 0);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

std::string elementName(const SdpElement& element) {
  const std::string bits = std::to_string(8 * element.width());
  switch (element.type()) {
    case SdpElementType::Nil:
      return "nil";
    case SdpElementType::Boolean:
      return "boolean";
    case SdpElementType::UnsignedInteger:
      return "uint" + bits;
    case SdpElementType::SignedInteger:
      return "int" + bits;
    case SdpElementType::Uuid:
      return "uuid";
    case SdpElementType::Text:
      return "text";
    case SdpElementType::Url:
      return "url";
    case SdpElementType::Sequence:
      return "sequence";
    case SdpElementType::Alternative:
      return "alternate";
  }
  return "";
}

void checkXmlElement(const tinyxml2::XMLElement* xml, const SdpElement& element) {
  check(xml != nullptr && elementName(element) == xml->Name());
  if (element.type() == SdpElementType::Text) {
    const char* value = xml->Attribute("value");
    check(value != nullptr);
    const char* encoding = xml->Attribute("encoding");
    const std::string text =
        encoding != nullptr && std::string(encoding) == "hex" ? fromHex(value) : std::string(value);
    check(text == element.bytes());
  }
  const tinyxml2::XMLElement* member = xml->FirstChildElement();
  for (const SdpElement& expected : element.members()) {
    checkXmlElement(member, expected);
    member = member->NextSiblingElement();
  }
  check(member == nullptr);
}

std::size_t depth(const SdpElement& element) {
  std::size_t deepest = 0;
  for (const SdpElement& member : element.members()) {
    deepest = std::max(deepest, depth(member));
  }
  return deepest + 1;
}

// Nesting the XML reader refuses (it stops at a few hundred levels), and no record has.
constexpr std::size_t kXmlDepthLimit = 200;

void checkXml(const SdpRecord& record) {
  for (const auto& entry : record) {
    if (depth(entry.second) > kXmlDepthLimit) {
      return;
    }
  }
  const std::string xml = veltramonic::platform::serviceRecordXml(record);
  tinyxml2::XMLDocument document;
  check(document.Parse(xml.data(), xml.size()) == tinyxml2::XML_SUCCESS);
  const tinyxml2::XMLElement* root = document.RootElement();
  check(root != nullptr && std::string(root->Name()) == "record");
  const tinyxml2::XMLElement* attribute = root->FirstChildElement();
  for (const auto& entry : record) {
    check(attribute != nullptr && std::string(attribute->Name()) == "attribute");
    const char* id = attribute->Attribute("id");
    check(id != nullptr && std::strtoul(id, nullptr, 16) == entry.first);
    checkXmlElement(attribute->FirstChildElement(), entry.second);
    check(attribute->FirstChildElement()->NextSiblingElement() == nullptr);
    attribute = attribute->NextSiblingElement();
  }
  check(attribute == nullptr);
}

void checkRecord(const Bytes& bytes) {
  SdpRecord record;
  if (veltramonic::platform::decodeSdpRecord(bytes.data(), bytes.size(), &record)) {
    return;
  }
  const Bytes written = veltramonic::platform::encodeSdpRecord(record);
  SdpRecord reread;
  check(!veltramonic::platform::decodeSdpRecord(written.data(), written.size(), &reread));
  check(reread == record);
  check(veltramonic::platform::encodeSdpRecord(reread) == written);
  checkXml(record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exactly sized copy: the sanitizer reports any read past its end.
  const Bytes bytes(data, data + size);
  checkElement(bytes);
  checkRecord(bytes);
  return 0;
}
