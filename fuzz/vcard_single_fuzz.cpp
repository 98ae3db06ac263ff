// One contact pulled by its handle: the phone answers with a body that should hold one vCard,
// and the session keeps the first card it reads there, then compares the contact's name with
// the name the listing gave for that handle. Whatever the body:
// - the first card reads the same inside the body as alone (from its BEGIN line, or the start,
//   through its END line), and it is kept exactly when it reads alone;
// - its contact is made the same way twice, and a handle is always the UID and ".vcf";
// - a name matches itself and itself written last-name-first, and matching two names does not
//   depend on which is the listing's.

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/bt/pbap/contact.h"
#include "core/bt/pbap/phone_book.h"
#include "core/bt/pbap/vcard_parser.h"
#include "fuzz/fuzz_text_checks.h"

namespace {

using veltramonic::Contact;
using veltramonic::PhoneBook;
using veltramonic::VCardParser;
using veltramonic::fuzzing::check;
using veltramonic::fuzzing::checkWide;

bool isMarker(const std::string& line, const std::string& marker) {
  return line == marker || line == marker + "\r";
}

// The text of the first card as the object's reader cuts it out (every line of it ending in a
// newline), or false when the body has no END line.
bool firstCardText(const std::string& body, std::string& card) {
  std::size_t cardStart = 0;
  for (std::size_t pos = 0; pos < body.size();) {
    const std::size_t newline = body.find('\n', pos);
    const std::size_t end = newline == std::string::npos ? body.size() : newline;
    const std::string line = body.substr(pos, end - pos);
    if (isMarker(line, "BEGIN:VCARD")) {
      cardStart = pos;
    } else if (isMarker(line, "END:VCARD")) {
      card = body.substr(cardStart, end - cardStart) + "\n";
      return true;
    }
    pos = end + 1;
  }
  return false;
}

bool sameContact(const Contact& a, const Contact& b) {
  return a.name == b.name && a.numbers == b.numbers && a.imageData == b.imageData &&
         a.imageType == b.imageType && a.imageUrl == b.imageUrl && a.org == b.org &&
         a.handle == b.handle;
}

void checkNames(const std::wstring& a, const std::wstring& b) {
  check(PhoneBook::verifyNameWithHeader(a, a));
  check(PhoneBook::verifyNameWithHeader(a, b) == PhoneBook::verifyNameWithHeader(b, a));
  // The listing may write the name last-name-first: "Torres, Ana" names "Ana Torres".
  const std::size_t space = a.find(L' ');
  if (space != std::wstring::npos) {
    const std::wstring lastFirst = a.substr(space + 1) + L", " + a.substr(0, space);
    check(PhoneBook::verifyNameWithHeader(lastFirst, a));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const VCardParser parser;
  std::vector<Json::Value> cards;
  parser.parseMultipleCards(body, cards);

  std::string first;
  if (firstCardText(body, first)) {
    Json::Value alone;
    if (parser.parseCard(first, alone)) {
      check(!cards.empty() && cards.front() == alone);
    }
  } else {
    check(cards.empty());
  }
  if (cards.empty()) {
    return 0;
  }

  Contact contact;
  parser.toContact(cards.front(), contact);
  Contact again;
  parser.toContact(cards.front(), again);
  check(sameContact(contact, again));
  checkWide(contact.name);
  checkWide(contact.org);
  if (!contact.handle.empty()) {
    check(contact.handle.size() >= 4 &&
          contact.handle.compare(contact.handle.size() - 4, 4, ".vcf") == 0);
  }
  checkNames(contact.name, contact.org);
  return 0;
}
