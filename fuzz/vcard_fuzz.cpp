// A phone book object is whatever the phone sends: the vCard parser must read any bytes, never
// throw (the card documents are read defensively, whatever shape the builder gave them), and
// keep its own promises: every END line hands one card to the card parser, so a clean result
// means one document per END line and a failed one means fewer; a card parses the same way
// twice; numbers from typed TEL lines hold only dial characters; base64 yields six bits per
// character of its valid prefix.

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/bt/pbap/vcard_parser.h"

namespace {

using veltramonic::CallHistoryRecord;
using veltramonic::Contact;
using veltramonic::VCardParser;

void check(bool holds) {
  if (!holds) {
    std::abort();
  }
}

size_t endLines(const std::string& text) {
  size_t count = 0;
  for (size_t pos = 0; pos <= text.size();) {
    size_t newline = text.find('\n', pos);
    size_t end = newline == std::string::npos ? text.size() : newline;
    std::string line = text.substr(pos, end - pos);
    if (line == "END:VCARD" || line == "END:VCARD\r") {
      ++count;
    }
    if (newline == std::string::npos) {
      break;
    }
    pos = newline + 1;
  }
  return count;
}

bool typedTel(const Json::Value& card) {
  return card.isObject() && card.isMember("TEL") && card["TEL"].isArray();
}

void checkDocument(const VCardParser& parser, const Json::Value& card) {
  check(card.isObject());
  Contact contact;
  parser.toContact(card, contact);
  if (typedTel(card)) {
    for (const auto& number : contact.numbers) {
      check(VCardParser::cleanNumber(number.first) == number.first);
    }
  }
  CallHistoryRecord record;
  parser.toCallHistoryRecord(card, record);
  check(record.type >= CallHistoryRecord::Unknown && record.type <= CallHistoryRecord::Dialed);
}

size_t base64Prefix(const std::string& text) {
  static const char* const kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
  size_t length = 0;
  while (length < text.size() && text[length] != '\0' && std::strchr(kAlphabet, text[length])) {
    ++length;
  }
  return length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const VCardParser parser;
  try {
    std::vector<Json::Value> cards;
    const bool clean = parser.parseMultipleCards(text, cards);
    const size_t ends = endLines(text);
    check(clean ? cards.size() == ends : cards.size() < ends);
    for (const Json::Value& card : cards) {
      checkDocument(parser, card);
    }

    Json::Value single;
    if (parser.parseCard(text, single)) {
      checkDocument(parser, single);
      Json::Value again;
      check(parser.parseCard(text, again) && again == single);
    }

    check(VCardParser::decodeBase64(text).size() == base64Prefix(text) * 6 / 8);
  } catch (...) {
    std::abort();
  }
  return 0;
}
