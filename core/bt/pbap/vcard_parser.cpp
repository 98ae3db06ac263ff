/*
 * Turns phone book objects into documents and records. parseMultipleCards cuts an object at
 * BEGIN:VCARD and END:VCARD marker lines. Each card is split into logical lines, validated (known
 * properties only, a usable version, FN, and N unless the version is 2.1) and built into a
 * Json::Value whose members are plain strings or arrays of {type, value} objects. toContact and
 * toCallHistoryRecord then read that document for the name, numbers, photo, organisation, handle
 * and call time, and parseListing reads the XML folder listing into handle and name entries.
 */
#include "core/bt/pbap/vcard_parser.h"

#include <json/value.h>
#include <tinyxml2.h>

#include <array>
#include <boost/make_shared.hpp>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/bt/pbap/vcard_lines.h"
#include "core/common/logging.h"
#include "core/common/text_encoding.h"

namespace veltramonic {

namespace {

using vcard::isBlank;

typedef std::unordered_set<std::string_view> NameSet;

// Every name a card may use besides "N" and the "X-" extensions, each with whether the first
// pass stores its lines as plain strings (the single-value and profile properties). One look-up
// answers both, and the name found is the table's literal, which the document refers to instead
// of copying the name into every card.
struct Property {
  std::string_view name;
  // True sends the line's value straight into a string member in the first pass of
  // buildCardDocument; false leaves the line for the second pass.
  bool singleValue;
};

// The names grouped by length: a look-up compares a handful of names of the right length, which
// is cheaper than hashing for the ten or so look-ups of every card.
class PropertyTable {
 public:
  PropertyTable() {
    // NICKNAME is in both lists. add keeps only its first entry, so it counts as a single value.
    for (std::string_view name :
         {// single-value properties
          "AGENT", "ANNIVERSARY", "BDAY", "CALADRURI", "CALURI", "BEGIN", "CLASS", "DEATHDATE",
          "END", "FBURL", "FN", "FULLNAME", "GENDER", "GEO", "KIND", "LANG", "MAILER", "NICKNAME",
          "NOTE", "ORG-DIRECTORY", "PRODID", "REV", "ROLE", "SORT-STRING", "TITLE", "TZ", "UID",
          "URL", "VERSION",
          // profile properties
          "NAME", "PROFILE", "SOURCE"}) {
      add(name, true);
    }
    // list, media and typed properties ("NICKNAME" is a single value as well)
    for (std::string_view name : {"CATEGORIES", "NICKNAME",     "ORG",
                                  "KEY",        "LOGO",         "PHOTO",
                                  "SOUND",      "ADR",          "BIRTHPLACE",
                                  "DEATHPLACE", "CLIENTPIDMAP", "EXPERTISE",
                                  "EMAIL",      "HOBBY",        "IMPP",
                                  "INTEREST",   "LABEL",        "MEMBER",
                                  "RELATED",    "TEL",          "X-IRMC-CALL-DATETIME"}) {
      add(name, false);
    }
  }

  // The entry of a name, or null.
  const Property* find(std::string_view name) const {
    // A name longer than kLongestName has no bucket, so it is rejected before byLength_ is
    // indexed.
    if (name.empty() || name.size() >= byLength_.size()) {
      return nullptr;
    }
    for (const Property& property : byLength_[name.size()]) {
      // Comparing the first character first skips most full comparisons within a bucket.
      if (property.name[0] == name[0] && property.name == name) {
        return &property;
      }
    }
    return nullptr;
  }

 private:
  static constexpr size_t kLongestName = 20;  // "X-IRMC-CALL-DATETIME"

  void add(std::string_view name, bool singleValue) {
    if (find(name) == nullptr) {
      // at() throws std::out_of_range if a name longer than kLongestName is ever added to the
      // lists.
      byLength_.at(name.size()).push_back(Property{name, singleValue});
    }
  }

  std::array<std::vector<Property>, kLongestName + 1> byLength_;
};

const Property* findProperty(std::string_view name) {
  // Built once, on first use; a function-local static is initialised only once even when threads
  // race.
  static const PropertyTable table;
  return table.find(name);
}

// The card's member for a property: a name of the tables is the table's literal.
Json::Value& propertyMember(Json::Value& card, std::string_view name) {
  if (name == "N") {
    return card[Json::StaticString("N")];
  }
  if (const Property* known = findProperty(name)) {
    // known->name views a string literal from the table, so it is NUL-terminated and lives for the
    // whole program, as StaticString needs.
    return card[Json::StaticString(known->name.data())];
  }
  // Any other name is copied into the key. demand takes the length, so the view needs no
  // terminator.
  return *card.demand(name.data(), name.data() + name.size());
}

bool isKnownProperty(std::string_view name) {
  // Any X- extension passes, whatever follows the prefix.
  return name == "N" || name.substr(0, 2) == "X-" || findProperty(name) != nullptr;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// "^BEGIN:VCARD(\r)?$" and its END twin.
bool isMarkerLine(std::string_view line, std::string_view marker) {
  if (!startsWith(line, marker)) {
    return false;
  }
  // One trailing CR is allowed, because parseMultipleCards splits lines at LF only.
  return line.size() == marker.size() || (line.size() == marker.size() + 1 && line.back() == '\r');
}

// The member names of a typed line's object: static, so never copied.
const Json::StaticString kType("type");
const Json::StaticString kValue("value");

// A typed line's object before it is filled: {"type": null, "value": null}. Copying it makes
// both members at once; inserting each costs a look-up and two copies of a null value.
const Json::Value& typedEntryPrototype() {
  // Built once; each typed line copies it instead of inserting two members.
  static const Json::Value prototype = [] {
    Json::Value entry(Json::objectValue);
    entry[kType];
    entry[kValue];
    return entry;
  }();
  return prototype;
}

Json::Value jsonString(std::string_view text) {
  return Json::Value(text.data(), text.data() + text.size());
}

// A first-pass value. The version is one of three literals on every card: the document refers
// to the literal instead of a copy per card.
Json::Value singleValue(std::string_view name, std::string_view value) {
  // Any other value, including a version outside the three, gets its own copy.
  if (name == "VERSION") {
    for (const char* version : {"2.1", "3.0", "4.0"}) {
      if (value == version) {
        return Json::Value(Json::StaticString(version));
      }
    }
  }
  return jsonString(value);
}

// A parameter of a typed line. The words phones write on nearly every line are literals the
// document refers to, instead of one copy per line.
Json::Value parameterValue(std::string_view word) {
  static const NameSet common = {"CELL",       "HOME",          "WORK",
                                 "VOICE",      "FAX",           "PREF",
                                 "pref",       "INTERNET",      "OTHER",
                                 "MAIN",       "CHARSET=UTF-8", "ENCODING=QUOTED-PRINTABLE",
                                 "ENCODING=b", "ENCODING=B",    "ENCODING=BASE64",
                                 "JPEG",       "PNG",           "MISSED",
                                 "RECEIVED",   "DIALED"};
  auto found = common.find(word);
  // found->data() points at one of the set's literals, which stays NUL-terminated for the life of
  // the program.
  return found != common.end() ? Json::Value(Json::StaticString(found->data())) : jsonString(word);
}

std::string removeAll(std::string_view text, std::string_view part) {
  std::string result;
  size_t pos = 0;
  for (size_t found; (found = text.find(part, pos)) != std::string_view::npos;) {
    result.append(text.substr(pos, found - pos));
    pos = found + part.size();
  }
  result.append(text.substr(pos));
  return result;
}

std::string semicolonsToBlanks(std::string_view value) {
  std::string text(value);
  for (char& c : text) {
    if (c == ';') {
      c = ' ';
    }
  }
  return text;
}

std::string_view withoutTrailingSemicolons(std::string_view value) {
  while (!value.empty() && value.back() == ';') {
    value.remove_suffix(1);
  }
  return value;
}

void dropOneTrailingBlank(std::string& text) {
  if (!text.empty() && isBlank(text.back())) {
    text.pop_back();
  }
}

// The "N" rule of versions 2.1 and 3.0: "Lee;Ann;;;" becomes "Lee, Ann".
std::string nameValue(std::string_view value) {
  std::string text;
  for (char c : withoutTrailingSemicolons(value)) {
    if (c == ';') {
      text += ", ";
    } else {
      text += c;
    }
  }
  // Only one trailing blank goes: "Lee; " has no trailing ';' to trim and becomes "Lee, " with one
  // blank left.
  dropOneTrailingBlank(text);
  return text;
}

const Json::Value* member(const Json::Value& object, std::string_view name) {
  if (!object.isObject()) {
    return nullptr;
  }
  return object.find(name.data(), name.data() + name.size());
}

const Json::Value* stringMember(const Json::Value& object, std::string_view name) {
  const Json::Value* value = member(object, name);
  return value != nullptr && value->isString() ? value : nullptr;
}

// The first object of an array member, when it is a non-empty array.
const Json::Value* firstObject(const Json::Value& object, std::string_view name) {
  const Json::Value* value = member(object, name);
  if (value == nullptr || !value->isArray() || value->empty() || !(*value)[0].isObject()) {
    return nullptr;
  }
  return &(*value)[0];
}

std::string_view textOf(const Json::Value& value) {
  const char* begin = nullptr;
  const char* end = nullptr;
  // Callers pass only string values. The view points into the value, so it stays usable only while
  // that value is unchanged.
  value.getString(&begin, &end);
  return std::string_view(begin, static_cast<size_t>(end - begin));
}

// The words of a typed line's "type" array, in order; nothing when it has none.
vcard::Views typeWords(const Json::Value& entry) {
  vcard::Views words;
  const Json::Value* types = member(entry, "type");
  if (types != nullptr && types->isArray()) {
    for (const Json::Value& type : *types) {
      if (type.isString()) {
        words.push_back(textOf(type));
      }
    }
  }
  return words;
}

// UTF-8 to wide; plain ASCII, most of what phones send, widens byte by byte.
std::wstring wideText(std::string_view text) {
  // Any byte of 0x80 or above sends the whole text through the UTF-8 decoder; otherwise each byte
  // becomes one wide character.
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      return utf8ToWide(std::string(text));
    }
  }
  return std::wstring(text.begin(), text.end());
}

std::wstring wideText(const Json::Value& value) {
  return wideText(textOf(value));
}

std::string narrowText(const Json::Value& value) {
  return std::string(textOf(value));
}

bool isDialCharacter(char c) {
  // c != 0: strchr would find the terminating NUL
  return (c >= '0' && c <= '9') || (c != '\0' && std::strchr("-,.;N#*+()/ ext", c) != nullptr);
}

std::string cleanedNumber(std::string_view number) {
  std::string cleaned;
  cleaned.reserve(number.size());
  for (char c : number) {
    if (isDialCharacter(c)) {
      cleaned += c;
    }
  }
  return cleaned;
}

int base64Digit(char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  if (c == '=')
    return 0;  // padding decodes as zero bits: phones rely on it
  // -1 ends the data for decodeBase64, which stops at the first such character, a line break or
  // blank included.
  return -1;
}

}  // namespace

bool VCardParser::parseMultipleCards(const std::string& text,
                                     std::vector<Json::Value>& cards) const {
  VLT_TRACE_FUNCTION();
  bool allValid = true;
  size_t cardStart = 0;  // the card buffer: from here to the current line
  unsigned cardIndex = 0;
  for (size_t pos = 0; pos < text.size();) {
    // Lines are taken at LF only. A CR left before it is accepted by isMarkerLine and removed
    // later by CardLines.
    size_t newline = text.find('\n', pos);
    size_t lineEnd = newline == std::string::npos ? text.size() : newline;
    std::string_view line(text.data() + pos, lineEnd - pos);
    // A second BEGIN before an END moves the start of the buffer, so the lines before it are not
    // parsed.
    if (isMarkerLine(line, "BEGIN:VCARD")) {
      cardStart = pos;
    } else if (isMarkerLine(line, "END:VCARD")) {
      ++cardIndex;
      Json::Value card;
      bool parsed;
      if (newline != std::string::npos) {
        // The view covers the card up to and including the END line's LF, without a copy.
        parsed =
            parseCardText(std::string_view(text.data() + cardStart, lineEnd + 1 - cardStart), card);
      } else {
        // Every buffered line ends with "\n", the last one too.
        std::string buffer(text, cardStart, lineEnd - cardStart);
        buffer += '\n';
        parsed = parseCardText(buffer, card);
      }
      if (parsed) {
        cards.push_back(std::move(card));
      } else {
        // One odd card (an unknown property, a quoted-printable continuation line) must not
        // cost the rest of the phone book: skip it, and report the object as not clean.
        VLT_LOG(kLogWarning, "card %u of the object is invalid, skipped", cardIndex);
        allValid = false;
      }
    }
    // When no LF remains, lineEnd + 1 passes the text's size and ends the loop.
    pos = lineEnd + 1;
  }
  // False means at least one card was skipped. cards holds every card that parsed, in order,
  // appended after what it already held.
  return allValid;
}

bool VCardParser::parseCard(const std::string& text, Json::Value& card) const {
  return parseCardText(text, card);
}

bool VCardParser::parseCardText(std::string_view text, Json::Value& card) const {
  // The lines may be views into text, so text must outlive both steps; the document keeps copies
  // or static literals, never views of the lines.
  const vcard::CardLines lines(text);
  if (!validateCard(lines.lines())) {
    return false;
  }
  return buildCardDocument(lines.lines(), card);
}

bool VCardParser::validateCard(const Lines& lines) const {
  // Lines are compared exactly, so "BEGIN:VCARD" with trailing blanks fails.
  if (lines.empty() || lines.front() != "BEGIN:VCARD" || lines.back() != "END:VCARD") {
    return false;
  }
  bool hasVersion = false;
  bool hasFullName = false;
  bool hasName = false;
  for (std::string_view line : lines) {
    hasVersion = hasVersion || startsWith(line, "VERSION:");
    hasFullName = hasFullName || startsWith(line, "FN:") || startsWith(line, "FN;CHARSET=");
    hasName = hasName || startsWith(line, "N:") || startsWith(line, "N;CHARSET=");
    // A single line with an unknown property rejects the whole card. propertyName cuts at the
    // first ':' or ';', so "TEL;CELL:1" checks "TEL".
    if (!isKnownProperty(vcard::propertyName(line))) {
      return false;
    }
  }
  const std::string_view version = getVersion(lines);
  if (version != "2.1" && version != "3.0" && version != "4.0") {
    return false;
  }
  // N may be absent only for version 2.1; a VERSION: line and an FN line are always required.
  return hasVersion && hasFullName && (hasName || version == "2.1");
}

std::string_view VCardParser::getVersion(const Lines& lines) const {
  for (std::string_view line : lines) {
    size_t start = 0;
    // Leading blanks are skipped, and the first line whose text begins with "VERSION" decides the
    // result.
    while (start < line.size() && isBlank(line[start])) {
      ++start;
    }
    if (line.substr(start, 7) != "VERSION") {
      continue;
    }
    // The second piece of the line split at ':'.
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      return std::string_view();
    }
    std::string_view version = line.substr(colon + 1);
    // Example: "VERSION:3.0" gives "3.0", and so does "VERSION:3.0:x", because only the second
    // piece counts.
    version = version.substr(0, version.find(':'));
    // "^\d+?\.?\d*$"
    size_t pos = 0;
    auto skipDigits = [&] {
      while (pos < version.size() && version[pos] >= '0' && version[pos] <= '9') {
        ++pos;
      }
    };
    skipDigits();
    if (pos == 0) {
      return std::string_view();
    }
    if (pos < version.size() && version[pos] == '.') {
      ++pos;
    }
    skipDigits();
    // An empty view means no usable version: "3." passes the pattern, while "3.0.1" and ".5" do
    // not.
    return pos == version.size() ? version : std::string_view();
  }
  return std::string_view();
}

bool VCardParser::buildCardDocument(const Lines& lines, Json::Value& card) const {
  const std::string_view version = getVersion(lines);
  // The card starts as an empty object; each failure below sets it to null, so no partial document
  // is left.
  card = Json::Value(Json::objectValue);

  // First pass: plain single values; everything else waits for the second.
  vcard::Views kept;
  for (std::string_view line : lines) {
    size_t colon = line.find(':');
    // With no colon, substr(0, npos) keeps the whole line as the head.
    std::string_view head = line.substr(0, colon);
    if (head == "BEGIN" || head == "END") {
      continue;
    }
    const Property* property = findProperty(head);
    // Only a line whose whole text before ':' is a single-value name takes this path:
    // "NOTE;CHARSET=UTF-8:x" finds nothing and waits for the second pass.
    if (property != nullptr && property->singleValue) {
      // An empty value leaves the member absent. A repeated property overwrites the earlier one,
      // so the last line wins.
      if (colon != std::string_view::npos && colon + 1 < line.size()) {
        card[Json::StaticString(property->name.data())] =
            singleValue(property->name, line.substr(colon + 1));
      }
      continue;
    }
    kept.push_back(line);
  }

  const bool version4 = version == "4.0";
  // With an unknown version, a card holding only first-pass lines is still returned; any other
  // line fails it.
  if (!version4 && version != "2.1" && version != "3.0" && !kept.empty()) {
    card = Json::Value();
    return false;
  }
  // Reused for every line; each split clears them first.
  vcard::Views pieces;
  vcard::Views elements;
  vcard::Views typeList;
  for (std::string_view line : kept) {
    vcard::splitValuePieces(line, pieces);
    // A line without a value piece, such as "TEL" or "TEL:", is skipped.
    if (pieces.size() < 2) {
      continue;
    }
    vcard::splitAll(pieces[0], ';', elements);
    // In 3.0 a "TYPE=" prefix is stripped from each parameter, so "TEL;TYPE=CELL:1" stores CELL
    // just as the 2.1 line "TEL;CELL:1" does.
    if (version == "3.0") {
      for (std::string_view& element : elements) {
        if (startsWith(element, "TYPE=")) {
          element.remove_prefix(5);
        }
      }
    }
    // splitAll always yields at least one element, so elements[0] exists.
    const std::string_view name = elements[0];
    // pieces[1] runs only to the next colon that is not followed by "//", so a value holding such
    // a colon is cut there.
    const std::string_view value = pieces[1];
    // Taking the member creates it as null when it is absent; every branch below either fills it
    // or nulls the whole card.
    Json::Value& property = propertyMember(card, name);

    if (version4) {
      Json::Value types(Json::arrayValue);
      std::vector<std::string> labels;
      for (std::string_view element : elements) {
        // Any parameter containing TYPE counts: TYPE="cell,voice" gives the types "cell" and
        // "voice" once the prefix and quotes are removed.
        if (contains(element, "TYPE")) {
          const std::string list = removeAll(removeAll(element, "TYPE="), "\"");
          vcard::splitAll(list, ',', typeList);
          for (std::string_view type : typeList) {
            types.append(jsonString(type));
          }
        } else if (contains(element, "LABEL")) {
          labels.push_back(removeAll(removeAll(element, "LABEL="), "\""));
        }
        // VALUE= parameters name the value's kind; nothing reads them.
      }
      if (!types.empty()) {
        // A typed line needs a value, either a LABEL parameter or a third piece.
        // "TEL;TYPE=cell;VALUE=uri:tel:+1555" stores "+1555"; without either, the whole card
        // fails.
        if (labels.empty() && pieces.size() < 3) {
          card = Json::Value();
          return false;
        }
        Json::Value typed(Json::objectValue);
        typed[kType] = std::move(types);
        // Only the first LABEL is used.
        typed[kValue] = labels.empty() ? jsonString(pieces[2]) : Json::Value(labels.front());
        // A repeated typed 4.0 property replaces the earlier one, so only the last is kept.
        property = std::move(typed);
      } else if (name == "N") {
        std::string text(withoutTrailingSemicolons(value));
        dropOneTrailingBlank(text);
        property = text;
      } else {
        property = semicolonsToBlanks(value);
      }
      continue;
    }

    const bool hasParameters = elements.size() > 1;
    // In 2.1 and 3.0, a property becomes an array once one of its lines has parameters, and its
    // later lines append to it.
    if (hasParameters || property.isArray()) {
      // A plain value stored earlier is wrapped as an object with only "value", so the array keeps
      // it: "TEL:1" then "TEL;CELL:2" gives [{value:"1"}, {type:["CELL"], value:"2"}].
      if (!property.isNull() && !property.isArray()) {
        Json::Value earlier(Json::objectValue);
        earlier[kValue] = std::move(property);
        property = Json::Value(Json::arrayValue);
        property.append(std::move(earlier));
      }
      // A line without parameters appended to an existing array keeps "type" null.
      Json::Value& entry = property.append(typedEntryPrototype());
      if (hasParameters) {
        Json::Value& parameters = entry[kType];
        parameters = Json::Value(Json::arrayValue);
        for (size_t i = 1; i < elements.size(); ++i) {
          parameters.append(parameterValue(elements[i]));
        }
      }
      entry[kValue] = jsonString(value);
    } else if (name == "N") {
      // With no parameters and no array yet, the value is stored as a string and replaces any
      // earlier plain value of the same name.
      property = nameValue(value);
    } else if (name == "FN") {
      property = jsonString(value);
    } else {
      // Other plain values have every ';' turned into a blank: "ADR:;;Main St;Town" becomes "
      // Main St Town".
      property = semicolonsToBlanks(value);
    }
  }
  return true;
}

void VCardParser::toContact(const Json::Value& card, Contact& contact) const {
  // Each field is written only when the card holds it, and numbers are added to the map, so
  // anything else already in contact stays as it was.
  parseName(card, contact.name);
  parseTel(card, contact.numbers);
  parsePhoto(card, contact);
  if (const Json::Value* org = stringMember(card, "ORG")) {
    contact.org = wideText(*org);
  }
  parseUid(card, contact.handle);
}

void VCardParser::toCallHistoryRecord(const Json::Value& card, CallHistoryRecord& record) const {
  VLT_TRACE_FUNCTION();
  parseName(card, record.name);
  parseTel(card, record.numbers);
  parseCallDateTime(card, record);
}

void VCardParser::parseName(const Json::Value& card, std::wstring& name) const {
  const Json::Value* fullName = member(card, "FN");
  if (fullName == nullptr) {
    return;
  }
  // A plain FN string is taken as UTF-8 text.
  if (fullName->isString()) {
    name = wideText(*fullName);
    return;
  }
  // An FN with parameters is used only when it is the sole FN line and carries CHARSET=UTF-8;
  // otherwise name is left unchanged.
  if (!fullName->isArray() || fullName->size() != 1 || !(*fullName)[0].isObject()) {
    return;
  }
  const Json::Value* value = stringMember((*fullName)[0], "value");
  if (value == nullptr) {
    return;
  }
  for (std::string_view word : typeWords((*fullName)[0])) {
    if (word == "CHARSET=UTF-8") {
      name = wideText(*value);
      return;
    }
  }
}

std::string VCardParser::cleanNumber(const std::string& number) {
  return cleanedNumber(number);
}

void VCardParser::parseTel(const Json::Value& card, ContactNumbers& numbers) const {
  const Json::Value* tel = member(card, "TEL");
  if (tel == nullptr) {
    return;
  }
  // A plain TEL string is stored uncleaned under the label PHONE; an empty one is ignored.
  if (tel->isString()) {
    if (!textOf(*tel).empty()) {
      numbers[narrowText(*tel)] = L"PHONE";
    }
    return;
  }
  if (!tel->isArray()) {
    return;
  }
  for (const Json::Value& entry : *tel) {
    const Json::Value* value = stringMember(entry, "value");
    if (value == nullptr) {
      continue;
    }
    std::wstring label = L"PHONE";
    // The label is the first parameter other than VOICE: "TEL;VOICE;CELL:1" is labelled CELL,
    // while "TEL;VOICE:1" keeps PHONE.
    for (std::string_view word : typeWords(entry)) {
      if (word != "VOICE") {
        label = wideText(word);
        break;
      }
    }
    const std::string_view number = textOf(*value);
    std::string cleaned = cleanedNumber(number);
    // A shorter result means characters were dropped. The raw number is logged privately, and the
    // cleaned one is stored.
    if (cleaned.size() != number.size()) {
      VLT_LOG_PRIVATE(kLogWarning, "illegal chars in number %s for label %ls",
                      std::string(number).c_str(), label.c_str());
    }
    // Numbers are map keys, so a number repeated under another label keeps the last label.
    numbers[std::move(cleaned)] = std::move(label);
  }
}

void VCardParser::parsePhoto(const Json::Value& card, Contact& contact) const {
  // Only the first PHOTO entry is read, and only when PHOTO became an array because it had
  // parameters.
  const Json::Value* photo = firstObject(card, "PHOTO");
  const Json::Value* value = photo != nullptr ? stringMember(*photo, "value") : nullptr;
  if (value == nullptr) {
    return;
  }
  for (std::string_view word : typeWords(*photo)) {
    // Each parameter is checked on its own, so one line can set several fields:
    // "PHOTO;ENCODING=b;JPEG:..." sets both imageData and imageType.
    if (word == "ENCODING=b" || word == "ENCODING=B") {
      contact.imageData = decodeBase64(narrowText(*value));
    } else if (word == "JPEG" || word == "PNG" || word == "GIF") {
      contact.imageType = std::string(word);
    } else if (word == "VALUE=URL") {
      contact.imageUrl = wideText(*value);
    }
  }
}

void VCardParser::parseUid(const Json::Value& card, std::string& handle) const {
  if (const Json::Value* uid = stringMember(card, "UID")) {
    // The handle is the UID with ".vcf" appended: UID "12" gives "12.vcf".
    handle = narrowText(*uid) + ".vcf";
  }
}

void VCardParser::parseCallDateTime(const Json::Value& card, CallHistoryRecord& record) const {
  VLT_TRACE_FUNCTION();
  const Json::Value* call = member(card, "X-IRMC-CALL-DATETIME");
  // Only a single X-IRMC-CALL-DATETIME line that has parameters is read; otherwise the record's
  // time and type are left unchanged.
  if (call == nullptr || !call->isArray() || call->size() != 1 || !(*call)[0].isObject()) {
    return;
  }
  const Json::Value& entry = (*call)[0];
  if (const Json::Value* value = stringMember(entry, "value")) {
    CallHistoryRecord::Timestamp time;
    const std::string text = narrowText(*value);
    // All six fields must match: a year of up to four digits, then month and day, a 'T', and hour,
    // minute and second of up to two digits each. Any mismatch stores a default timestamp.
    if (std::sscanf(text.c_str(), "%04u%02u%02uT%02u%02u%02u", &time.year, &time.month, &time.day,
                    &time.hour, &time.min, &time.sec) == 6) {
      record.timestamp = time;
    } else {
      record.timestamp = CallHistoryRecord::Timestamp();
    }
  }
  // The type is reset to Unknown before the parameters are searched; the first of MISSED, RECEIVED
  // or DIALED wins.
  record.type = CallHistoryRecord::Unknown;
  for (std::string_view word : typeWords(entry)) {
    if (word == "MISSED") {
      record.type = CallHistoryRecord::Missed;
      return;
    }
    if (word == "RECEIVED") {
      record.type = CallHistoryRecord::Received;
      return;
    }
    if (word == "DIALED") {
      record.type = CallHistoryRecord::Dialed;
      return;
    }
  }
}

std::vector<uint8_t> VCardParser::decodeBase64(const std::string& text) {
  std::vector<uint8_t> bytes;
  // Three bytes for every four digits, plus slack; the reserve only avoids regrowth.
  bytes.reserve(text.size() / 4 * 3 + 2);
  uint32_t bits = 0;
  int pending = 0;
  for (char c : text) {
    int digit = base64Digit(c);
    // Decoding stops at the first character outside the alphabet, so a blank or line break ends
    // the data.
    if (digit < 0) {
      break;
    }
    bits = (bits << 6) | static_cast<uint32_t>(digit);
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      // Once 8 bits are pending, the top 8 are emitted and only the leftover low bits are kept, so
      // bits never exceeds 13 bits. "TWFu" yields 77, 97, 110.
      bytes.push_back(static_cast<uint8_t>(bits >> pending));
      bits &= (1u << pending) - 1;
    }
  }
  return bytes;
}

bool VCardParser::parseListing(const std::string& text, ContactEntryVector& entries) const {
  tinyxml2::XMLDocument document;
  // Text that is not well-formed XML, or whose root is not vCard-listing, fails and leaves entries
  // untouched.
  if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
    return false;
  }
  const tinyxml2::XMLElement* root = document.RootElement();
  if (root == nullptr || std::strcmp(root->Name(), "vCard-listing") != 0) {
    return false;
  }
  for (const tinyxml2::XMLElement* card = root->FirstChildElement("card"); card != nullptr;
       card = card->NextSiblingElement("card")) {
    const char* handle = card->Attribute("handle");
    if (handle == nullptr) {
      // A card without a handle is skipped; one without a name is added with its name unset.
      continue;
    }
    auto entry = boost::make_shared<ContactEntry>();
    entry->handle = handle;
    if (const char* name = card->Attribute("name")) {
      entry->name = utf8ToWide(name);
    }
    // Entries are appended, so whatever entries held before stays in front.
    entries.push_back(std::move(entry));
  }
  return true;
}

}  // namespace veltramonic
