/*
 * Exercises VCardParser end to end. parseCard validates one card and builds a JSON document with
 * version-dependent rules; toContact and toCallHistoryRecord map such a document onto a Contact or
 * CallHistoryRecord; parseMultipleCards and parseListing handle whole objects and XML listings;
 * and decodeBase64 feeds the photo data. The helpers chain card() into parsed() into contactOf(),
 * so most cases are written as card lines plus the expected JSON or field values. The logging
 * tests read the library log through testing::libraryLog after adjusting the log level.
 */
#include "core/bt/pbap/vcard_parser.h"

#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>

#include <string>
#include <vector>

#include "core/common/logging.h"
#include "tests/support/temp_dir.h"

// Every TEST runs in a process of its own with a log folder of its own.

namespace veltramonic {
namespace {

// A card from its lines, CRLF-terminated as phones send them.
std::string card(const std::vector<std::string>& lines) {
  // Every line, including the last, gets a CRLF.
  std::string text;
  for (const std::string& line : lines) {
    text += line + "\r\n";
  }
  return text;
}

// Without indentation each document prints on one line. jsoncpp writes object members in sorted
// key order, which is why FN comes before VERSION and type before value.
std::string compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

// An invalid card fails the test and prints its text, but the document is still returned.
Json::Value parsed(const std::string& text) {
  Json::Value document;
  EXPECT_TRUE(VCardParser().parseCard(text, document)) << text;
  return document;
}

// Starts from a default Contact, so fields the card gives no source for keep their defaults.
Contact contactOf(const std::string& text) {
  Contact contact;
  VCardParser().toContact(parsed(text), contact);
  return contact;
}

TEST(VCardParser, BuildsTheDocumentOfAVersion21Card) {
  const Json::Value document =
      parsed(card({"BEGIN:VCARD", "VERSION:2.1", "FN:Ann Lee", "N:Lee;Ann;;;",
                   "TEL;CELL:+1 555 0100", "TEL;HOME;VOICE:555-0101", "END:VCARD"}));
  // N "Lee;Ann;;;" becomes "Lee, Ann", while each typed TEL becomes an object in an array with its
  // parameter list.
  EXPECT_EQ(compact(document),
            R"({"FN":"Ann Lee","N":"Lee, Ann","TEL":[{"type":["CELL"],"value":"+1 555 0100"},)"
            R"({"type":["HOME","VOICE"],"value":"555-0101"}],"VERSION":"2.1"})");
}

TEST(VCardParser, DocumentRulesOfThePlainAndArrayForms) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;  // between VERSION:2.1/FN:A and END:VCARD
    std::string member;
    std::string json;
  };
  // Traced: "N:;Ann;;Dr;" loses its trailing ";" and becomes ";Ann;;Dr", and each remaining ";"
  // turns into ", ", giving ", Ann, , Dr". The ADR line's seven semicolons each become one blank.
  const std::vector<Case> cases = {
      {"N: trailing ; removed, inner ; to comma blank, one trailing blank dropped",
       {"N:Lee;Ann ;;;"},
       "N",
       R"("Lee, Ann")"},
      {"N with empty inner parts", {"N:;Ann;;Dr;"}, "N", R"(", Ann, , Dr")"},
      {"other names: ; to blank", {"ADR:;;1 Main St;Town;;;"}, "ADR", R"("  1 Main St Town   ")"},
      {"first-pass names keep ; as written", {"NOTE:a;b"}, "NOTE", R"("a;b")"},
      {"a later plain line replaces the earlier", {"X-A:1", "X-A:2"}, "X-A", R"("2")"},
      {"a plain string becomes the first object of the array",
       {"X-A:1", "X-A;P:2", "X-A:3"},
       "X-A",
       R"([{"value":"1"},{"type":["P"],"value":"2"},{"type":null,"value":"3"}])"},
      {"second pass: a bare colon ends the value", {"X-A:a:b"}, "X-A", R"("a")"},
      {"second pass: a web address keeps its colon",
       {"URL;WORK:http://a.b/c"},
       "URL",
       R"([{"type":["WORK"],"value":"http://a.b/c"}])"},
      {"first pass keeps every colon", {"NOTE:a:b"}, "NOTE", R"("a:b")"},
      {"an empty value is no value", {"TEL;CELL:", "NOTE:"}, "TEL", "null"},
      {"parameters keep empty ones and a 2.1 TYPE=",
       {"TEL;TYPE=CELL;;X:1"},
       "TEL",
       R"([{"type":["TYPE=CELL","","X"],"value":"1"}])"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = {"BEGIN:VCARD", "VERSION:2.1", "FN:A"};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    lines.push_back("END:VCARD");
    const Json::Value document = parsed(card(lines));
    EXPECT_EQ(compact(document.get(c.member, Json::Value())), c.json) << c.what;
    // BEGIN and END are never stored as members.
    EXPECT_FALSE(document.isMember("BEGIN") || document.isMember("END")) << c.what;
  }
}

TEST(VCardParser, Version30RemovesTypePrefixes) {
  const Json::Value document =
      parsed(card({"BEGIN:VCARD", "VERSION:3.0", "FN:A", "N:A;;;;",
                   "TEL;TYPE=CELL;TYPE=pref:+1 (555) 010-0100", "END:VCARD"}));
  // In 3.0 the TYPE= prefix is removed from every parameter, so both TYPE= entries become plain
  // types.
  EXPECT_EQ(compact(document["TEL"]), R"([{"type":["CELL","pref"],"value":"+1 (555) 010-0100"}])");
}

TEST(VCardParser, Version40PartialRules) {
  struct Case {
    const char* what;
    std::string line;
    std::string member;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"types split at commas, value from the third piece",
       R"(TEL;TYPE="cell,voice";VALUE=uri:tel:+1-555-0100)", "TEL",
       R"({"type":["cell","voice"],"value":"+1-555-0100"})"},
      {"a label wins over the third piece", R"(ADR;TYPE=home;LABEL="1 Main St":;;x;y)", "ADR",
       R"({"type":["home"],"value":"1 Main St"})"},
      {"N without types keeps inner ;", "N:Lee;Ann;;;", "N", R"("Lee;Ann")"},
      {"others without types: ; to blank", "X-A;VALUE=text:a;b", "X-A", R"("a b")"},
  };
  for (const Case& c : cases) {
    const Json::Value document =
        parsed(card({"BEGIN:VCARD", "VERSION:4.0", "FN:A", "N:A;;;;", c.line, "END:VCARD"}));
    EXPECT_EQ(compact(document[c.member]), c.json) << c.what;
  }
  Json::Value document;
  // A typed TEL with neither a label nor a third value piece makes the whole parse fail and leaves
  // the document null.
  EXPECT_FALSE(VCardParser().parseCard(
      card({"BEGIN:VCARD", "VERSION:4.0", "FN:A", "N:A", "TEL;TYPE=cell:5550100", "END:VCARD"}),
      document))
      << "types without a label or a third piece fail the build";
  EXPECT_TRUE(document.isNull());
}

TEST(VCardParser, Validation) {
  struct Case {
    const char* what;
    std::string text;
    bool valid;
  };
  // Version 3.0 requires N, while 2.1 does not. FN counts when it has no parameters or only
  // CHARSET=, and any text before BEGIN, or blanks after END:VCARD, make the card invalid.
  const std::vector<Case> cases = {
      {"2.1 without N", card({"BEGIN:VCARD", "VERSION:2.1", "FN:A", "END:VCARD"}), true},
      {"3.0 without N", card({"BEGIN:VCARD", "VERSION:3.0", "FN:A", "END:VCARD"}), false},
      {"3.0 with N;CHARSET=",
       card({"BEGIN:VCARD", "VERSION:3.0", "FN:A", "N;CHARSET=UTF-8:A", "END:VCARD"}), true},
      {"FN;CHARSET= counts as FN",
       card({"BEGIN:VCARD", "VERSION:2.1", "FN;CHARSET=UTF-8:A", "END:VCARD"}), true},
      {"FN with other parameters does not",
       card({"BEGIN:VCARD", "VERSION:2.1", "FN;ENCODING=8BIT:A", "END:VCARD"}), false},
      {"no FN", card({"BEGIN:VCARD", "VERSION:2.1", "N:A", "END:VCARD"}), false},
      {"no VERSION", card({"BEGIN:VCARD", "FN:A", "N:A", "END:VCARD"}), false},
      {"version 2.0", card({"BEGIN:VCARD", "VERSION:2.0", "FN:A", "END:VCARD"}), false},
      {"version not a number", card({"BEGIN:VCARD", "VERSION:x", "FN:A", "END:VCARD"}), false},
      {"unknown property", card({"BEGIN:VCARD", "VERSION:2.1", "FN:A", "NICK:a", "END:VCARD"}),
       false},
      {"lower-case property", card({"BEGIN:VCARD", "VERSION:2.1", "FN:A", "tel:1", "END:VCARD"}),
       false},
      {"X- extension", card({"BEGIN:VCARD", "VERSION:2.1", "FN:A", "X-ANY;P:a", "END:VCARD"}),
       true},
      {"blanks after END:VCARD", card({"BEGIN:VCARD", "VERSION:2.1", "FN:A", "END:VCARD  "}),
       false},
      {"begins with something else",
       card({"X-A:1", "BEGIN:VCARD", "VERSION:2.1", "FN:A", "END:VCARD"}), false},
      {"empty text", "", false},
  };
  for (const Case& c : cases) {
    Json::Value document;
    EXPECT_EQ(VCardParser().parseCard(c.text, document), c.valid) << c.what;
  }
}

// Each name of the property tables, on a line "NAME:a;b": single-value and profile lines keep
// the value whole in the first pass, the others have ";" made a blank in the second. Names
// that differ from a known one by one character, or only in length, are unknown.
TEST(VCardParser, EveryPropertyNameOfTheTables) {
  // Single-value and profile names: the value is kept whole, ";" included.
  const std::vector<std::string> singleValues = {
      "AGENT",    "ANNIVERSARY", "BDAY",          "CALADRURI", "CALURI", "CLASS",   "DEATHDATE",
      "FBURL",    "FULLNAME",    "GENDER",        "GEO",       "KIND",   "LANG",    "MAILER",
      "NICKNAME", "NOTE",        "ORG-DIRECTORY", "PRODID",    "REV",    "ROLE",    "SORT-STRING",
      "TITLE",    "TZ",          "UID",           "URL",       "NAME",   "PROFILE", "SOURCE"};
  // Every other known name has each ";" turned into a blank.
  const std::vector<std::string> others = {
      "CATEGORIES", "ORG",    "KEY",        "LOGO",       "PHOTO",
      "SOUND",      "ADR",    "BIRTHPLACE", "DEATHPLACE", "CLIENTPIDMAP",
      "EXPERTISE",  "EMAIL",  "HOBBY",      "IMPP",       "INTEREST",
      "LABEL",      "MEMBER", "RELATED",    "TEL",        "X-IRMC-CALL-DATETIME"};
  auto withLine = [](const std::string& line) {
    return card({"BEGIN:VCARD", "VERSION:2.1", "FN:A", line, "END:VCARD"});
  };
  for (const std::string& name : singleValues) {
    EXPECT_EQ(parsed(withLine(name + ":a;b"))[name], Json::Value("a;b")) << name;
  }
  for (const std::string& name : others) {
    EXPECT_EQ(parsed(withLine(name + ":a;b"))[name], Json::Value("a b")) << name;
  }
  // Near misses of known names are unknown and fail the card. Only names starting with "X-" pass
  // as extensions, so X-IRMC-CALL-DATETIMEX passes and Z-IRMC-CALL-DATETIME does not.
  for (const char* unknown : {"TEM", "TE", "TELL", "ORG-DIRECTORZ", "NOTES", "URI", "F", "AD",
                              "Z-IRMC-CALL-DATETIME", "X-IRMC-CALL-DATETIMEX"}) {
    Json::Value document;
    const bool extension = std::string(unknown).compare(0, 2, "X-") == 0;
    EXPECT_EQ(VCardParser().parseCard(withLine(std::string(unknown) + ":a"), document), extension)
        << unknown;
  }
}

TEST(VCardParser, Numbers) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;  // after VERSION:<version>, FN:A, N:A
    const char* version;
    ContactNumbers numbers;
  };
  // ContactNumbers maps the cleaned number to its label. In "+1 555 CALL-NOW" the letters C, A, L,
  // L, O and W go, while "-" and N stay, giving "+1 555 -N".
  const std::vector<Case> cases = {
      {"a plain TEL is a string, labelled PHONE, not cleaned",
       {"TEL:+1 555 0100 !"},
       "2.1",
       {{"+1 555 0100 !", L"PHONE"}}},
      {"3.0 TYPE= removed",
       {"TEL;TYPE=CELL:+1 (555) 010-0100"},
       "3.0",
       {{"+1 (555) 010-0100", L"CELL"}}},
      {"2.1 keeps TYPE= in the label",
       {"TEL;TYPE=CELL:+1 (555) 010-0100"},
       "2.1",
       {{"+1 (555) 010-0100", L"TYPE=CELL"}}},
      {"VOICE is skipped for the label", {"TEL;VOICE;HOME:1"}, "2.1", {{"1", L"HOME"}}},
      {"only VOICE keeps PHONE", {"TEL;VOICE:1"}, "2.1", {{"1", L"PHONE"}}},
      {"extension letters and the dot kept",
       {"TEL;CELL:+1 555 0100 ext. 2"},
       "2.1",
       {{"+1 555 0100 ext. 2", L"CELL"}}},
      {"other letters removed", {"TEL;CELL:+1 555 CALL-NOW"}, "2.1", {{"+1 555 -N", L"CELL"}}},
      {"a NUL byte is no dial character",
       {std::string("TEL;CELL:55\0"
                    "5",
                    13)},
       "2.1",
       {{"555", L"CELL"}}},
      {"dial characters kept", {"TEL;CELL:*31#,;/N()"}, "2.1", {{"*31#,;/N()", L"CELL"}}},
      {"numbers equal after cleaning: one key, the later label",
       {"TEL;CELL:555 0100", "TEL;HOME:555 0100!"},
       "2.1",
       {{"555 0100", L"HOME"}}},
      {"a plain TEL after a typed one joins the array",
       {"TEL;CELL:1", "TEL:2"},
       "2.1",
       {{"1", L"CELL"}, {"2", L"PHONE"}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = {"BEGIN:VCARD", std::string("VERSION:") + c.version, "FN:A",
                                      "N:A"};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    lines.push_back("END:VCARD");
    EXPECT_EQ(contactOf(card(lines)).numbers, c.numbers) << c.what;
  }
}

TEST(VCardParser, IllegalNumberCharactersAreLoggedOnlyOnThePrivatePath) {
  set_log_level(0);
  const std::string text =
      card({"BEGIN:VCARD", "VERSION:2.1", "FN:A", "TEL;CELL:555-01AB", "END:VCARD"});
  // With private logging off, the warning about the number must not appear at all.
  contactOf(text);
  EXPECT_EQ(testing::libraryLog().find("illegal chars"), std::string::npos);

  set_log_enable_private(true);
  contactOf(text);
  const std::string log = testing::libraryLog();
  const std::string line =
      "veltramonic::VCardParser::parseTel() illegal chars in number 555-01AB for label CELL";
  const size_t at = log.find(line);
  ASSERT_NE(at, std::string::npos) << log;
  // A second search starting just after the first hit finds nothing, so the warning was written
  // only once.
  EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "one warning per number";
}

TEST(VCardParser, NameOrgAndHandle) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;  // after VERSION:2.1
    std::wstring name;
    std::wstring org;
    std::string handle;
  };
  // UID becomes the handle with ".vcf" appended ("42" gives "42.vcf"), and the name comes only
  // from FN, never from N.
  const std::vector<Case> cases = {
      {"FN string, UTF-8 to wide",
       {"FN:Zo\xC3\xAB \xF0\x9F\x98\x80", "ORG:Acme", "UID:42"},
       L"Zo\u00EB \U0001F600",
       L"Acme",
       "42.vcf"},
      {"FN with CHARSET=UTF-8 alone", {"FN;CHARSET=UTF-8:Ann", "N:Lee;Ann"}, L"Ann", L"", ""},
      {"FN with other parameters only: unchanged",
       {"FN;CHARSET=UTF-8:A", "FN;X-Y:Ann"},
       L"preset",
       L"",
       ""},
      {"N is never the name", {"FN;CHARSET=UTF-8;ENCODING=8BIT:Ann", "N:Lee;Ann"}, L"Ann", L"", ""},
      {"ORG with ; is a string with blanks", {"FN:A", "ORG:Acme;Sales"}, L"A", L"Acme Sales", ""},
      {"ORG with parameters is not a string", {"FN:A", "ORG;CHARSET=UTF-8:Acme"}, L"A", L"", ""},
      // \xFF never starts a sequence; "\x62" keeps the b out of the escape
      {"bad UTF-8 becomes U+FFFD", {"FN:a\xFF\x62"}, L"a\uFFFDb", L"", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = {"BEGIN:VCARD", "VERSION:2.1"};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    lines.push_back("END:VCARD");
    Contact contact;
    // Preset so that cases where toContact does not set the name keep "preset".
    contact.name = L"preset";
    VCardParser().toContact(parsed(card(lines)), contact);
    EXPECT_EQ(contact.name, c.name) << c.what;
    EXPECT_EQ(contact.org, c.org) << c.what;
    EXPECT_EQ(contact.handle, c.handle) << c.what;
  }
}

TEST(VCardParser, ToContactLeavesFieldsWithoutASource) {
  Contact contact;
  contact.name = L"n";
  contact.numbers["1"] = L"CELL";
  contact.imageType = "PNG";
  contact.handle = "h.vcf";
  // Neither a null document nor a non-object one changes any field.
  VCardParser().toContact(Json::Value(), contact);
  VCardParser().toContact(Json::Value("not an object"), contact);
  // Two FN lines with parameters leave the name unset, so "n" stays.
  VCardParser().toContact(
      parsed(card({"BEGIN:VCARD", "VERSION:2.1", "FN;CHARSET=UTF-8:a", "FN;X:b", "END:VCARD"})),
      contact);
  EXPECT_EQ(contact.name, L"n");
  EXPECT_EQ(contact.numbers.size(), 1u);
  EXPECT_EQ(contact.imageType, "PNG");
  EXPECT_EQ(contact.handle, "h.vcf");
}

TEST(VCardParser, DecodeBase64) {
  struct Case {
    std::string text;
    std::vector<uint8_t> bytes;
  };
  // Traced: "QU*JD" stops at "*" after 12 bits, which makes one byte, and the unfinished one is
  // dropped. In "QUJD QUJD" the blank stops decoding after the first group of four.
  const std::vector<Case> cases = {
      {"QUJD", {'A', 'B', 'C'}},
      {"QQ==", {0x41, 0x00, 0x00}},  // "=" counts as zero bits
      {"QUI", {'A', 'B'}},           // the unfinished byte is dropped
      {"QU*JD", {'A'}},              // stops at the first character outside the alphabet
      {"QUJD QUJD", {'A', 'B', 'C'}},
      {"+/+/", {0xFB, 0xFF, 0xBF}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VCardParser::decodeBase64(c.text), c.bytes) << c.text;
  }
}

TEST(VCardParser, Photo) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;  // after VERSION:3.0, FN:A, N:A
    std::vector<uint8_t> data;
    std::string type;
    std::wstring url;
  };
  const std::vector<Case> cases = {
      {"3.0 inline", {"PHOTO;ENCODING=b;TYPE=JPEG:QUJD"}, {'A', 'B', 'C'}, "JPEG", L""},
      {"folded, blanks after each break dropped",
       {"PHOTO;ENCODING=B;TYPE=PNG:QU", "  JD"},
       {'A', 'B', 'C'},
       "PNG",
       L""},
      {"by reference",
       {"PHOTO;VALUE=URL;TYPE=GIF:http://x.y/p.gif"},
       {},
       "GIF",
       L"http://x.y/p.gif"},
      {"2.1 BASE64 is not a known encoding", {"PHOTO;ENCODING=BASE64;JPEG:QUJD"}, {}, "JPEG", L""},
      {"only the first photo is read",
       {"PHOTO;TYPE=PNG:x", "PHOTO;ENCODING=b:QUJD"},
       {},
       "PNG",
       L""},
      {"a bad character ends the data", {"PHOTO;ENCODING=b:QUJDQ!UJD"}, {'A', 'B', 'C'}, "", L""},
  };
  for (const Case& c : cases) {
    // The lines are joined with CRLF, so a following line that starts with blanks becomes a fold
    // of the previous one.
    std::string text = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:A\r\nN:A\r\n" + c.lines[0];
    for (size_t i = 1; i < c.lines.size(); ++i) {
      text += "\r\n" + c.lines[i];
    }
    text += "\r\nEND:VCARD\r\n";
    const Contact contact = contactOf(text);
    EXPECT_EQ(contact.imageData, c.data) << c.what;
    EXPECT_EQ(contact.imageType, c.type) << c.what;
    EXPECT_EQ(contact.imageUrl, c.url) << c.what;
  }
}

TEST(VCardParser, CallHistory) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;  // after VERSION:2.1, FN:A
    int type;
    std::vector<unsigned> time;  // year, month, day, hour, min, sec
  };
  // MISSED, RECEIVED and DIALED give types 1, 2 and 3, and an unknown word gives 0. A time needs
  // the full date-T-time form, an optional trailing Z included, and anything shorter gives all
  // zeros.
  const std::vector<Case> cases = {
      {"missed", {"X-IRMC-CALL-DATETIME;MISSED:20230102T030405"}, 1, {2023, 1, 2, 3, 4, 5}},
      {"received",
       {"X-IRMC-CALL-DATETIME;RECEIVED:20231231T235959Z"},
       2,
       {2023, 12, 31, 23, 59, 59}},
      {"dialed after an unknown word",
       {"X-IRMC-CALL-DATETIME;X;DIALED;MISSED:20230102T0304"},
       3,
       {0, 0, 0, 0, 0, 0}},
      {"unknown word: type 0",
       {"X-IRMC-CALL-DATETIME;BUSY:20230102T030405"},
       0,
       {2023, 1, 2, 3, 4, 5}},
      {"no time: zeros", {"X-IRMC-CALL-DATETIME;MISSED:yesterday"}, 1, {0, 0, 0, 0, 0, 0}},
      {"two entries: nothing changes",
       {"X-IRMC-CALL-DATETIME;MISSED:20230102T030405",
        "X-IRMC-CALL-DATETIME;DIALED:20230102T030405"},
       9,
       {9, 9, 9, 9, 9, 9}},
      {"plain string form: nothing changes",
       {"X-IRMC-CALL-DATETIME:20230102T030405"},
       9,
       {9, 9, 9, 9, 9, 9}},
      {"no call line: nothing changes", {}, 9, {9, 9, 9, 9, 9, 9}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = {"BEGIN:VCARD", "VERSION:2.1", "FN:A", "TEL:1"};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    lines.push_back("END:VCARD");
    CallHistoryRecord record;
    // The 9s mark every field toCallHistoryRecord leaves untouched.
    record.type = static_cast<CallHistoryRecord::CallType>(9);
    record.timestamp.year = record.timestamp.month = record.timestamp.day = 9;
    record.timestamp.hour = record.timestamp.min = record.timestamp.sec = 9;
    VCardParser().toCallHistoryRecord(parsed(card(lines)), record);
    const CallHistoryRecord::Timestamp& t = record.timestamp;
    EXPECT_EQ(record.type, c.type) << c.what;
    EXPECT_EQ((std::vector<unsigned>{t.year, t.month, t.day, t.hour, t.min, t.sec}), c.time)
        << c.what;
    // Name and numbers are filled in every case, even when the call fields stay unchanged.
    EXPECT_EQ(record.name, L"A") << c.what;
    EXPECT_EQ(record.numbers.count("1"), 1u) << c.what;
  }
}

const std::string kGood1 = card({"BEGIN:VCARD", "VERSION:2.1", "FN:One", "END:VCARD"});
const std::string kGood2 = card({"BEGIN:VCARD", "VERSION:2.1", "FN:Two", "END:VCARD"});
// NICK is not a known property, so this card is invalid.
const std::string kUnknownProperty =
    card({"BEGIN:VCARD", "VERSION:2.1", "FN:Bad", "NICK:x", "END:VCARD"});
// Quoted-printable soft line breaks: the continuation line is a line of its own.
const std::string kQuotedPrintable =
    card({"BEGIN:VCARD", "VERSION:2.1", "FN:QP", "NOTE;ENCODING=QUOTED-PRINTABLE:first=", "second",
          "END:VCARD"});

std::vector<std::string> namesOf(const std::vector<Json::Value>& cards) {
  std::vector<std::string> names;
  for (const Json::Value& document : cards) {
    names.push_back(document["FN"].asString());
  }
  return names;
}

TEST(VCardParser, MultipleCards) {
  struct Case {
    const char* what;
    std::string text;
    bool result;
    std::vector<std::string> names;
  };
  // An invalid card makes the result false, but the valid cards before and after it are still
  // returned. A card cut off without a proper END is dropped without making the result false.
  const std::vector<Case> cases = {
      {"two good cards", kGood1 + kGood2, true, {"One", "Two"}},
      {"the second card invalid", kGood1 + kUnknownProperty, false, {"One"}},
      {"a bad card in the middle loses no later card",
       kGood1 + kUnknownProperty + kGood2,
       false,
       {"One", "Two"}},
      {"a quoted-printable continuation loses no later card",
       kQuotedPrintable + kGood1 + kGood2,
       false,
       {"One", "Two"}},
      {"text between cards is never parsed",
       "junk\r\n" + kGood1 + "more junk\r\n" + kGood2,
       true,
       {"One", "Two"}},
      {"a card without END is dropped silently",
       "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Cut\r\n" + kGood1,
       true,
       {"One"}},
      {"blanks after END:VCARD do not end the card",
       "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Cut\r\nEND:VCARD \r\n" + kGood2,
       true,
       {"Two"}},
      {"LF-only text", "BEGIN:VCARD\nVERSION:2.1\nFN:One\nEND:VCARD\n", true, {"One"}},
      {"the last END line without a line end",
       "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:One\r\nEND:VCARD",
       true,
       {"One"}},
      {"empty object", "", true, {}},
  };
  for (const Case& c : cases) {
    std::vector<Json::Value> cards;
    EXPECT_EQ(VCardParser().parseMultipleCards(c.text, cards), c.result) << c.what;
    EXPECT_EQ(namesOf(cards), c.names) << c.what;
  }
}

TEST(VCardParser, MultipleCardsAppendsAndLogs) {
  set_log_level(0);
  // Preloaded with one null element: parsing appends, so the element stays at the front.
  std::vector<Json::Value> cards(1);
  EXPECT_FALSE(VCardParser().parseMultipleCards(kUnknownProperty + kGood2, cards));
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_TRUE(cards[0].isNull()) << "what was there stays";
  const std::string log = testing::libraryLog();
  EXPECT_NE(log.find("Entering function veltramonic::VCardParser::parseMultipleCards"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Leaving function veltramonic::VCardParser::parseMultipleCards"),
            std::string::npos);
  // Cards are counted from 1 in the log: the invalid card is the first one in the object.
  EXPECT_NE(log.find("veltramonic::VCardParser::parseMultipleCards() card 1 of the object is "
                     "invalid, skipped"),
            std::string::npos);
}

TEST(VCardParser, MegabytePhotoLine) {
  std::string text = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Big\r\nN:Big\r\nPHOTO;ENCODING=b;TYPE=JPEG:";
  size_t characters = 0;
  while (characters < (1u << 20)) {
    // 76 characters per fold: QUJD followed by 72 As. The loop stops at 13798 chunks, which is
    // 1048648 characters.
    text += "QUJD" + std::string(72, 'A') + "\r\n ";
    characters += 76;
  }
  text += "\r\nEND:VCARD\r\n";
  std::vector<Json::Value> cards;
  ASSERT_TRUE(VCardParser().parseMultipleCards(text, cards));
  ASSERT_EQ(cards.size(), 1u);
  Contact contact;
  VCardParser().toContact(cards[0], contact);
  // 1048648 / 4 * 3 gives 786486 bytes.
  EXPECT_EQ(contact.imageData.size(), characters / 4 * 3);
  EXPECT_EQ(contact.imageData[0], 'A');
  // Each 76-character chunk decodes to 57 bytes, so byte 57 is the first byte of the second chunk.
  EXPECT_EQ(contact.imageData[57], 'A');  // the second folded piece starts with QUJD again
  EXPECT_EQ(contact.imageType, "JPEG");
}

TEST(VCardParser, Listing) {
  const std::string listing =
      "<?xml version=\"1.0\"?>\r\n"
      "<!DOCTYPE vcard-listing SYSTEM \"vcard-listing.dtd\">\r\n"
      "<vCard-listing version=\"1.0\">\r\n"
      "  <card handle=\"0.vcf\" name=\"Zo\xC3\xAB\"/>\r\n"
      "  <card name=\"no handle\"/>\r\n"
      "  <other handle=\"9.vcf\"/>\r\n"
      "  <card handle=\"1.vcf\"/>\r\n"
      "</vCard-listing>\r\n";
  // Preloaded with one null entry: parseListing appends after it.
  ContactEntryVector entries(1);
  ASSERT_TRUE(VCardParser().parseListing(listing, entries));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_FALSE(entries[0]);
  EXPECT_EQ(entries[1]->handle, "0.vcf");
  EXPECT_EQ(entries[1]->name, L"Zo\u00EB");
  // A listing row has no version, so it stays at -1.
  EXPECT_EQ(entries[1]->version, -1);
  // The card without a handle and the element that is not a card are skipped, while a card without
  // a name gets an empty name.
  EXPECT_EQ(entries[2]->handle, "1.vcf");
  EXPECT_EQ(entries[2]->name, L"");

  struct Case {
    const char* what;
    std::string text;
  };
  // The root element must be vCard-listing, and malformed XML or an empty text fail. On failure
  // nothing is appended.
  for (const Case& c : std::vector<Case>{
           {"another root", "<vcard-listing><card handle=\"0.vcf\"/></vcard-listing>"},
           {"not XML", "<vCard-listing><card handle=\"0.vcf\">"},
           {"empty", ""}}) {
    ContactEntryVector none;
    EXPECT_FALSE(VCardParser().parseListing(c.text, none)) << c.what;
    EXPECT_TRUE(none.empty()) << c.what;
  }
}

}  // namespace
}  // namespace veltramonic
