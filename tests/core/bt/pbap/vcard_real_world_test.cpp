// Cards written the way phones write them, parsed as a phone book object and turned into
// contacts and call-history records.

#include <gtest/gtest.h>
#include <json/value.h>

#include <string>
#include <vector>

#include "core/bt/pbap/vcard_parser.h"

namespace veltramonic {
namespace {

// Appends CRLF after every line, the last one included, so {"A", "B"} gives "A\r\nB\r\n". An empty
// entry becomes a bare "\r\n", which is how the Android book gets its blank line after the photo.
std::string crlf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line + "\r\n";
  }
  return text;
}

// An Android phone book (vCard 2.1): UTF-8 names in quoted-printable, plain cards, a card whose
// quoted-printable value continues on a soft line break.
const std::string kAndroidPhoneBook = crlf({
    "BEGIN:VCARD",
    "VERSION:2.1",
    "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=E5=BC=A0;=E4=B8=89;;;",
    "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=E5=BC=A0=E4=B8=89",
    "TEL;CELL:+86 138 0013 8000",
    "TEL;HOME:010-12345678",
    "EMAIL;HOME:zhang@example.com",
    "END:VCARD",
    "BEGIN:VCARD",
    "VERSION:2.1",
    "N:Smith;John;;;",
    "FN:John Smith",
    "TEL;CELL;PREF:+1-202-555-0143",
    "TEL;WORK;VOICE:+1 (202) 555-0188",
    "TEL;VOICE:*86",
    "EMAIL;INTERNET:john@example.com",
    "ADR;HOME:;;1 Main St;Springfield;IL;62701;USA",
    "ORG:Acme Inc.",
    "NOTE:call after 5",
    "X-ANDROID-CUSTOM:vnd.android.cursor.item/nickname;Johnny;1;;;;;;;;;;;;;",
    "PHOTO;ENCODING=BASE64;JPEG:/9j/4AAQSkZJRgABAQAAAQABAAD/",
    "",
    "UID:a1b2",
    "END:VCARD",
    "BEGIN:VCARD",
    "VERSION:2.1",
    "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;=E3=81=82=E3=81=84=E3=81=86=E3=81=88=E3=81=8A=",
    "=E3=81=8B=E3=81=8D;;;",
    "FN;CHARSET=UTF-8:Soft Break",
    "END:VCARD",
    "BEGIN:VCARD",
    "VERSION:2.1",
    "FN;CHARSET=UTF-8:Zo\xC3\xAB",
    "TEL;X-Work Mobile:0612345678",
    "END:VCARD",
});

// An iPhone phone book (vCard 3.0): group prefixes, Apple's labels, a folded photo.
const std::string kIphonePhoneBook = crlf({
    "BEGIN:VCARD",
    "VERSION:3.0",
    "PRODID:-//Apple Inc.//iPhone OS 17.2//EN",
    "N:Appleseed;Johnny;;;",
    "FN:Johnny Appleseed",
    "ORG:Apple Inc.;",
    "TEL;TYPE=CELL;TYPE=VOICE;TYPE=pref:(408) 555-0101",
    "TEL;TYPE=IPHONE;TYPE=CELL;TYPE=VOICE:+1 408 555 0102",
    "item1.TEL:+1 408 555 0103",
    "item1.X-ABLabel:_$!<Other>!$_",
    "item2.EMAIL;type=INTERNET;type=pref:johnny@example.com",
    "item3.URL;type=pref:http://www.apple.com",
    "item3.X-ABLabel:_$!<HomePage>!$_",
    "item4.ADR;type=HOME;type=pref:;;1 Infinite Loop;Cupertino;CA;95014;United States",
    "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQAAAQABAAD/4QBYRXhpZgAATU0AKgAAAAgA",
    " AgESAAMAAAABAAEAAIdpAAQAAAABAAAAJgAAAAAAA6ABAAMAAAABAAEAAKACAAQAAAABAAAAAaAD",
    " AAQAAAABAAAAAQAAAAD/",
    "END:VCARD",
    "BEGIN:VCARD",
    "VERSION:3.0",
    "N:;;;;",
    "FN:Pizza \\, Pasta",
    "ORG:Luigi's;",
    "TEL;TYPE=WORK:555 0199",
    "PHOTO;VALUE=URL;TYPE=PNG:https://example.com/p.png",
    "END:VCARD",
});

// One row for each card that survives parsing. Each field is compared with the Contact that
// toContact fills from that card.
struct ExpectedContact {
  std::wstring name;
  ContactNumbers numbers;
  std::wstring org;
  std::string handle;
  std::string imageType;
  std::vector<uint8_t> imageStart;  // the first decoded bytes
  // The full decoded length is checked on its own, so an image with the right first bytes but the
  // wrong length still fails.
  size_t imageSize;
  std::wstring imageUrl;
};

// allValid is the value parseMultipleCards must return. A card the parser rejects is absent from
// cards, so `expected` lists only the cards that survive.
void expectContacts(const std::string& object, bool allValid,
                    const std::vector<ExpectedContact>& expected) {
  const VCardParser parser;
  std::vector<Json::Value> cards;
  EXPECT_EQ(parser.parseMultipleCards(object, cards), allValid);
  // ASSERT, not EXPECT: the loop below indexes `expected` by i, so a count mismatch must stop the
  // test.
  ASSERT_EQ(cards.size(), expected.size());
  for (size_t i = 0; i < cards.size(); ++i) {
    Contact contact;
    parser.toContact(cards[i], contact);
    const ExpectedContact& e = expected[i];
    SCOPED_TRACE("card " + std::to_string(i));
    EXPECT_EQ(contact.name, e.name);
    EXPECT_EQ(contact.numbers, e.numbers);
    EXPECT_EQ(contact.org, e.org);
    EXPECT_EQ(contact.handle, e.handle);
    EXPECT_EQ(contact.imageType, e.imageType);
    EXPECT_EQ(contact.imageData.size(), e.imageSize);
    // Compares only a prefix whose length is the smaller of the decoded size and imageStart's
    // size. An empty imageStart checks nothing here. With 111 decoded bytes and 10 expected, only
    // the first 10 bytes are compared.
    EXPECT_EQ(std::vector<uint8_t>(contact.imageData.begin(),
                                   contact.imageData.begin() +
                                       std::min(contact.imageData.size(), e.imageStart.size())),
              e.imageStart);
    EXPECT_EQ(contact.imageUrl, e.imageUrl);
  }
}

TEST(VCardRealWorld, AndroidVersion21) {
  // No quoted-printable decoding: the name stays as the phone encoded it. The card with the
  // soft line break is invalid (its continuation line is no property) and only it is lost.
  expectContacts(
      kAndroidPhoneBook, false,
      {
          {L"=E5=BC=A0=E4=B8=89",
           {{"+86 138 0013 8000", L"CELL"}, {"010-12345678", L"HOME"}},
           L"",
           "",
           "",
           {},
           0,
           L""},
          // The 2.1 photo (ENCODING=BASE64) names its type but is not decoded.
          {L"John Smith",
           {{"*86", L"PHONE"}, {"+1 (202) 555-0188", L"WORK"}, {"+1-202-555-0143", L"CELL"}},
           L"Acme Inc.",
           "a1b2.vcf",
           "JPEG",
           {},
           0,
           L""},
          {L"Zo\u00EB", {{"0612345678", L"X-Work Mobile"}}, L"", "", "", {}, 0, L""},
      });
}

// Every card is valid here. The photo's continuation lines start with a space and join the line
// before them, giving 111 decoded bytes. A PHOTO with VALUE=URL fills imageUrl and leaves the
// image data empty. With several TYPE= values, the first non-VOICE one becomes the number's type
// (IPHONE, not CELL). A TEL with no type, like item1.TEL, becomes PHONE.
TEST(VCardRealWorld, IphoneVersion30) {
  expectContacts(kIphonePhoneBook, true,
                 {
                     {L"Johnny Appleseed",
                      {{"(408) 555-0101", L"CELL"},
                       {"+1 408 555 0102", L"IPHONE"},
                       {"+1 408 555 0103", L"PHONE"}},
                      L"Apple Inc. ",  // ORG is no first-pass name: its ";" becomes a blank
                      "",
                      "JPEG",
                      {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'},
                      111,
                      L""},
                     {L"Pizza , Pasta",
                      {{"555 0199", L"WORK"}},
                      L"Luigi's ",
                      "",
                      "PNG",
                      {},
                      0,
                      L"https://example.com/p.png"},
                 });
}

// Checks the parsed JSON document rather than the Contact: group prefixes such as "item1." are
// gone from the keys. The URL keeps its own "://", so the line is split only at its first colon.
TEST(VCardRealWorld, IphoneDocumentKeepsGroupsOutAndWebAddressesWhole) {
  std::vector<Json::Value> cards;
  ASSERT_TRUE(VCardParser().parseMultipleCards(kIphonePhoneBook, cards));
  const Json::Value& johnny = cards.at(0);
  EXPECT_EQ(johnny["URL"][0]["value"].asString(), "http://www.apple.com");
  EXPECT_EQ(johnny["URL"][0]["type"][0].asString(), "type=pref");  // only TYPE= is removed
  EXPECT_EQ(johnny["X-ABLabel"].asString(), "_$!<HomePage>!$_");   // the later one
  // A property seen once without parameters, like PRODID, is stored as a plain string. URL is
  // stored as an array of objects holding a value and a type list.
  EXPECT_EQ(johnny["PRODID"].asString(), "-//Apple Inc.//iPhone OS 17.2//EN");
  EXPECT_FALSE(johnny.isMember("item1.TEL"));
}

// Call history as phones send it: 2.1 with bare call words, 3.0 with TYPE= and a UTC mark,
// unknown callers with empty names.
TEST(VCardRealWorld, CallHistory) {
  // Four cards. The second has empty N and FN. The third puts FN before N and marks its time with
  // a trailing Z. The fourth has nothing but empty values.
  const std::string object = crlf({
      "BEGIN:VCARD",
      "VERSION:2.1",
      "N:Doe;Jane",
      "FN:Jane Doe",
      "TEL;CELL:+15551234567",
      "X-IRMC-CALL-DATETIME;MISSED:20240315T142530",
      "END:VCARD",
      "BEGIN:VCARD",
      "VERSION:2.1",
      "N:",
      "FN:",
      "TEL:+15559876543",
      "X-IRMC-CALL-DATETIME;DIALED:20240314T090000",
      "END:VCARD",
      "BEGIN:VCARD",
      "VERSION:3.0",
      "FN:Bob",
      "N:;Bob;;;",
      "TEL;TYPE=HOME:555-0100",
      "X-IRMC-CALL-DATETIME;TYPE=RECEIVED:20240313T181500Z",
      "END:VCARD",
      "BEGIN:VCARD",
      "VERSION:2.1",
      "FN:",
      "TEL:",
      "X-IRMC-CALL-DATETIME;MISSED:",
      "END:VCARD",
  });
  // The expected type codes are MISSED 1, RECEIVED 2 and DIALED 3. A call line with no value gives
  // 0. The codes come out the same whether the call word is bare (2.1) or written as TYPE= (3.0).
  struct Expected {
    std::wstring name;
    ContactNumbers numbers;
    int type;
    std::vector<unsigned> time;  // year, month, day, hour, min, sec
  };
  // The third row expects 181500Z as 18:15:00: the UTC mark does not shift the hour.
  const std::vector<Expected> expected = {
      {L"Jane Doe", {{"+15551234567", L"CELL"}}, 1, {2024, 3, 15, 14, 25, 30}},
      {L"", {{"+15559876543", L"PHONE"}}, 3, {2024, 3, 14, 9, 0, 0}},
      {L"Bob", {{"555-0100", L"HOME"}}, 2, {2024, 3, 13, 18, 15, 0}},
      // Everything empty: no name, no number, and the call line without a value has none.
      {L"", {}, 0, {0, 0, 0, 0, 0, 0}},
  };
  const VCardParser parser;
  std::vector<Json::Value> cards;
  // Every card counts as valid, including the one whose values are all empty.
  ASSERT_TRUE(parser.parseMultipleCards(object, cards));
  ASSERT_EQ(cards.size(), expected.size());
  for (size_t i = 0; i < cards.size(); ++i) {
    SCOPED_TRACE("card " + std::to_string(i));
    CallHistoryRecord record;
    parser.toCallHistoryRecord(cards[i], record);
    const CallHistoryRecord::Timestamp& t = record.timestamp;
    EXPECT_EQ(record.name, expected[i].name);
    EXPECT_EQ(record.numbers, expected[i].numbers);
    EXPECT_EQ(record.type, expected[i].type);
    // The extra parentheses keep the macro from splitting its argument at the braced list's
    // commas.
    EXPECT_EQ((std::vector<unsigned>{t.year, t.month, t.day, t.hour, t.min, t.sec}),
              expected[i].time);
  }
}

// Empty values are dropped, and a repeated single-valued property keeps its last non-empty line.
TEST(VCardRealWorld, EmptyAndRepeatedFields) {
  const std::string object = crlf({
      "BEGIN:VCARD",
      "VERSION:3.0",
      "N:Roe;Rita;;;",
      "FN:Rita Roe",
      "FN:Rita M. Roe",
      "TEL;TYPE=CELL:",
      "TEL;TYPE=CELL:555-0100",
      "TEL;TYPE=HOME:555-0100",
      "TEL;TYPE=WORK:555-0100",
      "EMAIL;TYPE=INTERNET:",
      "NOTE:",
      "NOTE:first",
      "NOTE:second",
      "ORG:",
      "UID:",
      "UID:u-1",
      "END:VCARD",
  });
  std::vector<Json::Value> cards;
  ASSERT_TRUE(VCardParser().parseMultipleCards(object, cards));
  ASSERT_EQ(cards.size(), 1u);
  const Json::Value& document = cards[0];
  // The lines are "NOTE:", "NOTE:first", "NOTE:second", and only the last survives.
  EXPECT_EQ(document["NOTE"].asString(), "second");
  EXPECT_FALSE(document.isMember("EMAIL"));
  EXPECT_FALSE(document.isMember("ORG"));
  // Four TEL lines go in. The empty one is dropped, leaving three.
  EXPECT_EQ(document["TEL"].size(), 3u);
  Contact contact;
  VCardParser().toContact(document, contact);
  // Of the two FN lines, the later one gives the name.
  EXPECT_EQ(contact.name, L"Rita M. Roe");
  // Three TEL lines carry the same number and collapse into one entry, which keeps the last type
  // read: WORK.
  EXPECT_EQ(contact.numbers, (ContactNumbers{{"555-0100", L"WORK"}}));
  EXPECT_EQ(contact.org, L"");
  // The handle is the UID plus ".vcf". The empty UID line before "u-1" does not override it.
  EXPECT_EQ(contact.handle, "u-1.vcf");
}

}  // namespace
}  // namespace veltramonic
