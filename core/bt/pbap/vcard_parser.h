#pragma once

// Turns what a phone returns over PBAP into the contact model: a phone book or call-history
// object (a run of vCards) into card documents and from them into contacts or call-history
// records, and a vCard listing (XML) into listing rows. vCard 2.1 and 3.0 fully, 4.0 in part.
// Keeps no state between calls, so one instance may serve every session and thread. Never
// writes vCard text.

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/bt/pbap/contact.h"
#include "core/bt/pbap/vcard_lines.h"

namespace Json {
class Value;
}

namespace veltramonic {

class VCardParser {
 public:
  // Appends one document per valid card of the object. A card that fails validation or
  // building is logged and skipped, and the later cards are still read; the result is then
  // false. A card without an END line is dropped silently.
  bool parseMultipleCards(const std::string& text, std::vector<Json::Value>& cards) const;
  // Fills `card` from the text of one card; false when the card is invalid.
  bool parseCard(const std::string& text, Json::Value& card) const;

  // Never fail: fields without a source in the document stay as they were.
  void toContact(const Json::Value& card, Contact& contact) const;
  void toCallHistoryRecord(const Json::Value& card, CallHistoryRecord& record) const;

  // Appends the rows of an XML vCard listing; false when it is not one.
  bool parseListing(const std::string& text, ContactEntryVector& entries) const;

  // The base64 decoding of card photos: '=' counts as the digit 0, and decoding stops quietly
  // at the first character outside the alphabet; an unfinished byte is dropped.
  static std::vector<uint8_t> decodeBase64(const std::string& text);
  // The number with every character removed that a dial string cannot hold.
  static std::string cleanNumber(const std::string& number);

 private:
  bool parseCardText(std::string_view text, Json::Value& card) const;
  typedef vcard::Views Lines;

  bool validateCard(const Lines& lines) const;
  std::string_view getVersion(const Lines& lines) const;
  bool buildCardDocument(const Lines& lines, Json::Value& card) const;

  void parseName(const Json::Value& card, std::wstring& name) const;
  void parseTel(const Json::Value& card, ContactNumbers& numbers) const;
  void parsePhoto(const Json::Value& card, Contact& contact) const;
  void parseUid(const Json::Value& card, std::string& handle) const;
  void parseCallDateTime(const Json::Value& card, CallHistoryRecord& record) const;
};

}  // namespace veltramonic
