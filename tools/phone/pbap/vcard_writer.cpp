/*
 * Writes PBAP vCards and vCard listings. contactCard and callCard each build a CardText, which
 * opens with BEGIN and VERSION. It then adds property lines in the version's syntax, gated by the
 * PropertySelector, folds long lines and closes with END:VCARD. vcardListing turns rows prepared
 * by the server into the XML listing, and base64Of encodes photo bytes for PHOTO lines.
 */
#include "tools/phone/pbap/vcard_writer.h"

#include "tools/phone/map/map_documents.h"

namespace veltramonic::phone::pbap {
namespace {

// Content bytes per physical line before a fold.
constexpr std::size_t kFoldAt = 75;

bool isAscii(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      return false;
    }
  }
  return true;
}

// One card being written: property lines in the version's form.
class CardText {
 public:
  CardText(VCardVersion version, std::uint64_t selector) : version_(version), selector_(selector) {
    text_ = "BEGIN:VCARD\r\n";
    line(version == VCardVersion::k21 ? "VERSION:2.1" : "VERSION:3.0");
  }

  // Selector 0 asks for every property; otherwise a property is written only when its bit is set.
  bool wants(std::uint64_t bit) const { return selector_ == 0 || (selector_ & bit) != 0; }

  // A text property; `raw` values (N's components) keep their separators.
  void text(const std::string& name, const std::vector<std::string>& parameters,
            const std::string& value, bool raw = false) {
    std::string head = name;
    for (const auto& parameter : parameters) {
      head += ";" + typed(parameter);
    }
    // Version 2.1 marks non-ASCII values with CHARSET=UTF-8 and never escapes them, while 3.0
    // escapes every value not passed as raw.
    if (version_ == VCardVersion::k21 && !isAscii(value)) {
      head += ";CHARSET=UTF-8";
    }
    line(head + ":" + (raw || version_ == VCardVersion::k21 ? value : escaped(value)));
  }

  void photo(const std::vector<std::uint8_t>& bytes) {
    line(std::string(version_ == VCardVersion::k21 ? "PHOTO;ENCODING=BASE64;JPEG:"
                                                   : "PHOTO;ENCODING=b;TYPE=JPEG:") +
         base64Of(bytes));
  }

  // Moves the text out, so a CardText must not be written to after finish.
  std::string finish() {
    line("END:VCARD");
    return std::move(text_);
  }

  // A parameter word in the version's form: CELL (2.1) or TYPE=CELL (3.0).
  std::string typed(const std::string& word) const {
    return version_ == VCardVersion::k21 ? word : "TYPE=" + word;
  }

 private:
  static std::string escaped(const std::string& value) {
    std::string out;
    for (const char c : value) {
      // Backslash, comma and semicolon each get a backslash before them, and a newline becomes
      // "\n", so "a;b" is written as "a\;b".
      if (c == '\\' || c == ',' || c == ';') {
        out += '\\';
      }
      if (c == '\n') {
        out += "\\n";
        continue;
      }
      out += c;
    }
    return out;
  }

  void line(const std::string& content) {
    std::size_t start = 0;
    // Each pass emits at most 75 content bytes followed by CRLF and a space, so a 200-byte ASCII
    // line becomes chunks of 75, 75 and 50.
    while (content.size() - start > kFoldAt) {
      std::size_t cut = start + kFoldAt;
      // Moves the cut back past continuation bytes so no UTF-8 sequence is split. The start + 1
      // bound keeps each chunk at least one byte long, so the loop always advances.
      while (cut > start + 1 && (static_cast<unsigned char>(content[cut]) & 0xC0) == 0x80) {
        --cut;
      }
      text_.append(content, start, cut - start);
      text_ += "\r\n ";
      start = cut;
    }
    text_.append(content, start, std::string::npos);
    text_ += "\r\n";
  }

  VCardVersion version_;
  std::uint64_t selector_;
  std::string text_;
};

void writeName(CardText& card, const std::string& given, const std::string& family,
               const std::string& display) {
  // N and FN whatever the selector asks: PBAP makes them mandatory.
  card.text("N", {}, family + ";" + given + ";;;", true);
  card.text("FN", {}, display);
}

}  // namespace

std::string contactCard(const Person& person, const std::string& uid, VCardVersion version,
                        std::uint64_t selector) {
  CardText card(version, selector);
  writeName(card, person.given, person.family, person.displayName());
  for (const auto& number : person.numbers) {
    // TEL lines are written whatever the selector, one per number, with the number's type as a
    // parameter word.
    card.text("TEL", {number.type}, number.number);
  }
  if (card.wants(property::kEmail) && !person.email.empty()) {
    card.text("EMAIL", {"INTERNET"}, person.email);
  }
  if (card.wants(property::kOrg) && !person.organisation.empty()) {
    card.text("ORG", {}, person.organisation);
  }
  if (card.wants(property::kPhoto) && !person.photo.empty()) {
    card.photo(person.photo);
  }
  if (card.wants(property::kUid) && !uid.empty()) {
    card.text("UID", {}, uid);
  }
  return card.finish();
}

std::string callCard(const CallRecord& call, VCardVersion version, std::uint64_t selector) {
  CardText card(version, selector);
  writeName(card, call.given, call.family, call.callerName());
  // A call card's TEL carries no type parameter.
  card.text("TEL", {}, call.number);
  if (card.wants(property::kCallDateTime)) {
    card.text("X-IRMC-CALL-DATETIME", {callKindWord(call.kind)}, callTimeText(call.time));
  }
  return card.finish();
}

std::string vcardListing(const std::vector<ListingRow>& rows) {
  std::string xml =
      "<?xml version=\"1.0\"?>\r\n"
      "<!DOCTYPE vcard-listing SYSTEM \"vcard-listing.dtd\">\r\n"
      "<vCard-listing version=\"1.0\">\r\n";
  for (const auto& row : rows) {
    // Names are XML-escaped; handles are inserted as they are.
    xml += "<card handle=\"" + row.handle + "\" name=\"" + map::xmlEscaped(row.name) + "\"/>\r\n";
  }
  xml += "</vCard-listing>\r\n";
  return xml;
}

std::string base64Of(const std::vector<std::uint8_t>& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Each full group of three bytes becomes four characters.
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  // A trailing single byte gives two characters and "==", and two trailing bytes give three
  // characters and "=". For example, the byte 0x4D encodes as "TQ==".
  if (i < bytes.size()) {
    const std::uint32_t v = bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += i + 1 < bytes.size() ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace veltramonic::phone::pbap
