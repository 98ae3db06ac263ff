// The emulated phone's PBAP server, driven over loopback by our OBEX engine's client with
// requests composed from PBAP alone: folders, listings with search, pulls across offsets,
// formats and property selectors, entries by handle, call history with new missed calls, each
// profile, and the phone book generated from a seed. The cards are read back with the
// library's own vCard parser, so the phone is checked to write what the library reads.

#include <gtest/gtest.h>
#include <json/value.h>
#include <tinyxml2.h>

#include <algorithm>
#include <future>
#include <map>
#include <set>
#include <type_traits>

#include "core/bt/pbap/vcard_parser.h"
#include "core/common/text_encoding.h"
#include "tests/tools/phone/map_test_client.h"
#include "tests/tools/phone/phone_process.h"
#include "tools/phone/pbap/phone_book.h"
#include "tools/phone/pbap/vcard_writer.h"
#include "tools/phone/wire_text.h"

namespace veltramonic::testing {
namespace {

using platform::ObexRequestResult;

// 796135f0-f0c5-11d8-0966-0800200c9a66: the PBAP server's target.
const Bytes kPbapTarget = {0x79, 0x61, 0x35, 0xf0, 0xf0, 0xc5, 0x11, 0xd8,
                           0x09, 0x66, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66};

// Runs the emulated phone's PBAP server end to end. Most tests start a PhoneProcess, connect a
// PhoneBookClient (a MapTestClient sent the PBAP target) and move through folders with SetPath.
// They then issue GETs whose application parameters come from the Pbap builder, reading listings
// through tinyxml2 and cards through the library's VCardParser. Helpers turn each answer into
// rows, contacts, call records or a numeric parameter, so tests compare them directly. Some tests
// also wait on the phone's log lines or send it text commands, so request order matters. The last
// two tests call the book generator in process, without a server.
constexpr std::uint8_t kOrder = 0x01;
// Each tag is the first byte of one application-parameter triple; the builder below writes them
// into requests.
constexpr std::uint8_t kSearchValue = 0x02;
constexpr std::uint8_t kSearchProperty = 0x03;
constexpr std::uint8_t kMaxListCount = 0x04;
constexpr std::uint8_t kListStartOffset = 0x05;
constexpr std::uint8_t kPropertySelector = 0x06;
constexpr std::uint8_t kFormat = 0x07;
// PhonebookSize only appears in answers: a request with MaxListCount 0 gets the size here and an
// empty body.
constexpr std::uint8_t kPhonebookSize = 0x08;
// NewMissedCalls is read from answers; the tests expect it only for the missed and combined
// histories.
constexpr std::uint8_t kNewMissedCalls = 0x09;
// Sent in a request; the server clears its count of new missed calls after answering that request.
constexpr std::uint8_t kResetNewMissedCalls = 0x0F;

// The selectors the library's session sends.
constexpr std::uint64_t kBatchSelector = 0x00200087;  // VERSION, FN, N, TEL, UID
constexpr std::uint64_t kCallSelector = 0x10000087;   // VERSION, FN, N, TEL, call time

// Compared against ObexRequestResult::code; every listing, pull and entry helper expects kSuccess
// and reports the rest.
constexpr std::uint8_t kSuccess = 0xA0;
constexpr std::uint8_t kNotFound = 0xC4;

// PBAP parameters: the MAP helper writes the same triples; the 64-bit selector is written here.
struct Pbap : MapParameters {
  // Format is one byte; the cases below show 0 giving VERSION:2.1 cards and 1 giving VERSION:3.0.
  Pbap& format(std::uint8_t value) {
    number(kFormat, value, 1);
    return *this;
  }
  // The selector is written as eight big-endian bytes through text(), which carries raw bytes. For
  // example, kBatchSelector 0x00200087 becomes 00 00 00 00 00 20 00 87; the char cast keeps only
  // the low byte at each shift.
  Pbap& selector(std::uint64_t value) {
    std::string bytes;
    for (int shift = 56; shift >= 0; shift -= 8) {
      bytes += static_cast<char>(value >> shift);
    }
    text(kPropertySelector, bytes);
    return *this;
  }
  // Offset and count are two bytes each. A count of 0 asks only for the size, which several tests
  // use to read PhonebookSize with no body.
  Pbap& window(std::uint16_t offset, std::uint16_t count) {
    number(kListStartOffset, offset, 2);
    number(kMaxListCount, count, 2);
    return *this;
  }
  // Property 0 searches names and 1 searches numbers, as the search tests use them.
  Pbap& search(const std::string& value, std::uint8_t property) {
    text(kSearchValue, value);
    number(kSearchProperty, property, 1);
    return *this;
  }
};

// One card element of a vCard listing: the handle to fetch it by and the name shown for it.
struct Row {
  std::string handle;
  std::string name;
};

// Parses a listing body. A parse error, a missing root or a root other than vCard-listing is
// recorded as a test failure and gives no rows. A card with no name attribute gets an empty name.
std::vector<Row> rowsOf(const std::string& xml) {
  std::vector<Row> rows;
  tinyxml2::XMLDocument document;
  if (document.Parse(xml.c_str(), xml.size()) != tinyxml2::XML_SUCCESS ||
      document.RootElement() == nullptr ||
      std::string(document.RootElement()->Name()) != "vCard-listing") {
    ADD_FAILURE() << "not a vCard listing:\n" << xml;
    return rows;
  }
  // Only direct card children of the root are read, in document order, so rows keep the server's
  // listing order.
  for (const auto* card = document.RootElement()->FirstChildElement("card"); card != nullptr;
       card = card->NextSiblingElement("card")) {
    const char* name = card->Attribute("name");
    rows.push_back({card->Attribute("handle"), name != nullptr ? name : ""});
  }
  return rows;
}

// Keeps just the handles, in row order, so listings can be compared as whole vectors.
std::vector<std::string> handlesOf(const std::vector<Row>& rows) {
  std::vector<std::string> handles;
  for (const auto& row : rows) {
    handles.push_back(row.handle);
  }
  return handles;
}

// The cards of an object as the library reads them: contacts or call-history records.
template <class Record>
std::vector<Record> readCards(const std::string& text) {
  // A failed parse is reported, but the records for whatever documents were produced are still
  // returned.
  const VCardParser parser;
  std::vector<Json::Value> documents;
  EXPECT_TRUE(parser.parseMultipleCards(text, documents)) << text;
  // Records are default-built first and then filled in place, one per parsed document and in the
  // same order.
  std::vector<Record> records(documents.size());
  for (std::size_t i = 0; i < documents.size(); ++i) {
    // The conversion is chosen at compile time: Contact uses toContact, and any other Record type
    // uses toCallHistoryRecord.
    if constexpr (std::is_same_v<Record, Contact>) {
      parser.toContact(documents[i], records[i]);
    } else {
      parser.toCallHistoryRecord(documents[i], records[i]);
    }
  }
  return records;
}

std::vector<Contact> contactsOf(const std::string& text) {
  return readCards<Contact>(text);
}
std::vector<CallHistoryRecord> callsOf(const std::string& text) {
  return readCards<CallHistoryRecord>(text);
}

// Packs a timestamp into the decimal digits YYYYMMDDhhmmss, so comparing two keys as integers
// compares the times. For example, 2025-03-07 14:05:09 gives 20250307140509.
std::uint64_t timeKey(const CallHistoryRecord::Timestamp& t) {
  return ((((static_cast<std::uint64_t>(t.year) * 100 + t.month) * 100 + t.day) * 100 + t.hour) *
              100 +
          t.min) *
             100 +
         t.sec;
}

// Matches only text that follows a CRLF, so start must begin a line and cannot match inside
// another property. The first line of the text is never matched.
bool hasLine(const std::string& card, const std::string& start) {
  return card.find("\r\n" + start) != std::string::npos;
}

// A PBAP client on our OBEX engine, connected with the PBAP target.
class PhoneBookClient {
 public:
  // A failed connect is only reported, so the client is still built and later requests show the
  // failure themselves.
  explicit PhoneBookClient(const PhoneProcess& phone, const platform::ObexSettings& settings = {})
      : client_(phone.pbapEndpoint(), settings) {
    const auto connected = client_.connect(kPbapTarget);
    EXPECT_TRUE(connected && connected->succeeded()) << describe(connected);
  }

  // Each folder is one SetPath in turn. An empty name returns to the root, so {"", "telecom",
  // "mch"} works from any current folder.
  void enter(const std::vector<std::string>& folders) {
    for (const auto& folder : folders) {
      const auto answer = client_.setPath(folder);
      EXPECT_TRUE(answer && answer->succeeded()) << folder << ": " << describe(answer);
    }
  }

  // With no result at all, a default ObexRequestResult is returned, so the callers' code and body
  // checks report the failure instead of crashing.
  ObexRequestResult get(const std::string& type, const std::string& name,
                        const MapParameters& parameters = {}) {
    auto result = client_.get(type, name, parameters);
    return result ? *result : ObexRequestResult{};
  }

  // The body is parsed as XML even when the code is wrong, so a bad answer shows up both as a code
  // mismatch and as a listing failure.
  std::vector<Row> listing(const std::string& name, const MapParameters& parameters = {}) {
    const ObexRequestResult result = get("x-bt/vcard-listing", name, parameters);
    EXPECT_EQ(result.code, kSuccess) << describe(result);
    return rowsOf(bodyText(result));
  }

  std::string pull(const std::string& name, const MapParameters& parameters) {
    const ObexRequestResult result = get("x-bt/phonebook", name, parameters);
    EXPECT_EQ(result.code, kSuccess) << describe(result);
    return bodyText(result);
  }

  // By default, cards are asked in format 1 (vCard 3.0) with no selector.
  std::string entry(const std::string& handle, const MapParameters& parameters = Pbap().format(1)) {
    const ObexRequestResult result = get("x-bt/vcard", handle, parameters);
    EXPECT_EQ(result.code, kSuccess) << handle << ": " << describe(result);
    return bodyText(result);
  }

  // Gives access to the underlying client for requests the helpers do not cover, such as SetPath
  // upward or connecting elsewhere.
  MapTestClient& raw() { return client_; }

 private:
  MapTestClient client_;
};

// Folds the parameter's bytes big-endian into a number, whatever their length. For example, 00 29
// gives 41. The result is nullopt when the tag is absent, and only the last four bytes survive a
// longer value.
std::optional<std::uint32_t> parameterValue(const ObexRequestResult& result, std::uint8_t tag) {
  const auto value = findParameter(result.applicationParameters, tag);
  if (!value) {
    return std::nullopt;
  }
  std::uint32_t number = 0;
  for (const std::uint8_t byte : *value) {
    number = number << 8 | byte;
  }
  return number;
}

// ---------------------------------------------------------------------------------------------
// Connection and folders

TEST(PhoneBookServer, ConnectsOnlyWithThePbapTarget) {
  // The phone starts with its default book; only the connect handshake is checked here.
  PhoneProcess phone;
  {
    // The stranger lives in its own block so its connection is gone before the real client
    // connects.
    MapTestClient stranger(phone.pbapEndpoint());
    // The MAS target belongs to the message service, so the PBAP endpoint must turn it down while
    // still answering.
    const auto refused = stranger.connect(kMasTarget);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->succeeded()) << describe(refused);
  }
  MapTestClient client(phone.pbapEndpoint());
  const auto connected = client.connect(kPbapTarget);
  ASSERT_TRUE(connected && connected->succeeded()) << describe(connected);
  // Both headers are searched across all answer headers, since their order is not fixed here.
  bool who = false;
  bool connectionId = false;
  for (const auto& header : connected->headers) {
    who = who || (header.id() == platform::obex::kHdrWho && header.bytes() == kPbapTarget);
    connectionId = connectionId || header.id() == platform::obex::kHdrConnectionId;
  }
  EXPECT_TRUE(who) << "the answer names the PBAP server in Who";
  EXPECT_TRUE(connectionId) << "the answer carries a Connection Id";
}

TEST(PhoneBookServer, SetPathGoesToTheRootUpAndDown) {
  PhoneProcess phone;
  PhoneBookClient client(phone);
  // Each step is applied to the folder left by the previous one, so the table is a path walk and
  // cannot be reordered.
  const struct {
    const char* name;
    bool up;
    std::uint8_t code;
    const char* path;  // the phone's current folder afterwards
  } steps[] = {
      {"telecom", false, kSuccess, "/telecom"},
      {"pb", false, kSuccess, "/telecom/pb"},
      {"ich", false, kNotFound, "/telecom/pb"},  // no folder below pb
      {"", true, kSuccess, "/telecom"},
      {"mch", false, kSuccess, "/telecom/mch"},
      {"", false, kSuccess, "/"},  // an empty name is the root, from anywhere
      {"", true, kNotFound, "/"},  // nothing above the root
      {"msg", false, kNotFound, "/"},
      {"telecom", false, kSuccess, "/telecom"},
      {"cch", false, kSuccess, "/telecom/cch"},
  };
  for (const auto& step : steps) {
    const auto answer = client.raw().setPath(step.name, step.up);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->code, step.code) << step.name << (step.up ? " (up)" : "");
    // The phone logs every SetPath as a request line; waiting for it ties each step to the folder
    // the phone reports after it.
    const PhoneLine line =
        phone.waitFor("request", [](const PhoneLine& l) { return l["op"] == "setpath"; });
    EXPECT_EQ(line["path"], step.path) << step.name << (step.up ? " (up)" : "");
  }
  // The current folder is what an empty name pulls: here the combined call history.
  const auto records = callsOf(client.pull("", Pbap().format(1).selector(kCallSelector)));
  ASSERT_EQ(records.size(), 60u);
  std::map<int, std::size_t> kinds;
  for (const auto& record : records) {
    ++kinds[record.type];
  }
  EXPECT_EQ(kinds, (std::map<int, std::size_t>{{CallHistoryRecord::Missed, 20},
                                               {CallHistoryRecord::Received, 20},
                                               {CallHistoryRecord::Dialed, 20}}));
}

// ---------------------------------------------------------------------------------------------
// Listings

TEST(PhoneBookServer, ListsTheOwnerCardAndEveryContactInCreationOrder) {
  // Forty contacts plus the owner card give 41 rows, with handles 0.vcf to 40.vcf.
  PhoneProcess phone({"--contacts", "40"});
  PhoneBookClient client(phone);
  client.enter({"telecom", "pb"});
  const std::vector<Row> rows = client.listing("");
  ASSERT_EQ(rows.size(), 41u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].handle, std::to_string(i) + ".vcf");
  }
  EXPECT_EQ(rows[0].name, "Sam Taylor");
  // Every card pulled by its handle names the same person as its row.
  for (const std::size_t i : {0, 1, 17, 40}) {
    const auto contacts = contactsOf(client.entry(rows[i].handle));
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts[0].name, utf8ToWide(rows[i].name));
    EXPECT_EQ(contacts[0].handle, rows[i].handle) << "the UID names the listing row";
  }
  // A window of the listing, and its size alone.
  EXPECT_EQ(handlesOf(client.listing("", Pbap().window(10, 3))),
            (std::vector<std::string>{"10.vcf", "11.vcf", "12.vcf"}));
  // A window of (0, 0) asks for the size only: 41 comes back in PhonebookSize and the body stays
  // empty.
  const ObexRequestResult size = client.get("x-bt/vcard-listing", "", Pbap().window(0, 0));
  EXPECT_EQ(parameterValue(size, kPhonebookSize), 41u);
  EXPECT_TRUE(size.body.empty());
  // "telecom/pb.vcf", the name the library falls back to, lists the same folder.
  EXPECT_EQ(handlesOf(client.listing("telecom/pb.vcf")), handlesOf(rows));
}

// A capital letter outside ASCII and its small form, for searches that must ignore case.
const std::pair<const char*, const char*> kCapitals[] = {
    {"É", "é"}, {"Ł", "ł"}, {"Ø", "ø"}, {"Я", "я"}, {"Σ", "σ"},
    {"Ö", "ö"}, {"Å", "å"}, {"Ś", "ś"}, {"П", "п"}, {"Z", "z"}};

TEST(PhoneBookServer, SearchesTheListingByNameIgnoringCaseAndByNumber) {
  // Four hundred contacts are enough for the generated names to include the capitals in kCapitals.
  PhoneProcess phone({"--contacts", "400"});
  PhoneBookClient client(phone);
  client.enter({"telecom", "pb"});
  const std::vector<Row> rows = client.listing("");
  ASSERT_EQ(rows.size(), 401u);

  // By name: every row whose name starts with a known capital, searched in small letters,
  // comes back, and only rows holding the value do.
  std::size_t searched = 0;
  for (const auto& row : rows) {
    for (const auto& [capital, small] : kCapitals) {
      // rfind(capital, 0) tests only the start of the name. At most 12 searches are run, to keep
      // the test short.
      if (row.name.rfind(capital, 0) != 0 || searched >= 12) {
        continue;
      }
      ++searched;
      // The capital is swapped by its byte length, since these letters take more than one byte in
      // UTF-8. For example, "É" is two bytes, and the rest of the name is kept as is.
      const std::string value = small + row.name.substr(std::string(capital).size());
      const std::vector<Row> found = client.listing("", Pbap().search(value, 0));
      EXPECT_EQ(handlesOf(found), std::vector<std::string>{row.handle})
          << value << " (names are unique)";
    }
  }
  EXPECT_GE(searched, 5u) << "the book should hold names with capitals outside ASCII";
  // A part of a name finds every row holding it, in listing order.
  const std::vector<Row> partial = client.listing("", Pbap().search("okafor", 0));
  // At least ten rows must hold the surname, which the 400 generated names are expected to give.
  EXPECT_GE(partial.size(), 10u);
  for (const auto& row : partial) {
    EXPECT_NE(row.name.find("Okafor"), std::string::npos) << row.name;
  }
  EXPECT_TRUE(client.listing("", Pbap().search("Zzyzx", 0)).empty());

  // By number, however it is written: the number of a contact as its card gives it.
  const auto contacts = contactsOf(client.entry("123.vcf"));
  ASSERT_EQ(contacts.size(), 1u);
  ASSERT_FALSE(contacts[0].numbers.empty());
  // The first number of handle 123 as its card writes it; the three searches below must all find
  // that contact.
  const std::string written = contacts[0].numbers.begin()->first;
  std::string digits;
  for (const char c : written) {
    if (c >= '0' && c <= '9') {
      digits += c;
    }
  }
  // The full written form, the bare digits and the last seven digits must each match only 123.vcf.
  // The last-seven search needs the number to have at least seven digits.
  for (const std::string& value : {written, digits, digits.substr(digits.size() - 7)}) {
    EXPECT_EQ(handlesOf(client.listing("", Pbap().search(value, 1))),
              std::vector<std::string>{"123.vcf"})
        << value;
  }
  // A number held by no contact gives an empty listing, not an error.
  EXPECT_TRUE(client.listing("", Pbap().search("+1 555 999 9999", 1)).empty());
  // The size of a search alone.
  Pbap sizeOnly;
  // Search and a window of (0, 0) combined give the size of the search alone, which must equal the
  // count of the partial-name search.
  sizeOnly.search("okafor", 0).window(0, 0);
  EXPECT_EQ(parameterValue(client.get("x-bt/vcard-listing", "", sizeOnly), kPhonebookSize),
            partial.size());
}

// ---------------------------------------------------------------------------------------------
// Pulls

TEST(PhoneBookServer, PullsSixHundredFiftyEntriesAcrossOffsetsInPhoneOrder) {
  // 649 contacts plus the owner card give 650 entries.
  PhoneProcess phone({"--contacts", "649"});
  platform::ObexSettings smallPackets;
  // A 2048-byte packet limit makes each 300-card batch span several OBEX packets.
  smallPackets.maxPacketLength = 2048;
  PhoneBookClient client(phone, smallPackets);
  client.enter({"telecom", "pb"});
  const std::vector<Row> rows = client.listing("");
  ASSERT_EQ(rows.size(), 650u);

  std::vector<Contact> all;
  const struct {
    std::uint16_t offset;
    std::size_t cards;
  } batches[] = {{0, 300}, {300, 300}, {600, 50}, {900, 0}};
  for (const auto& batch : batches) {
    const std::string text =
        client.pull("", Pbap().format(1).window(batch.offset, 300).selector(kBatchSelector));
    // A window past the end is still a success, but with an empty body.
    if (batch.cards == 0) {
      EXPECT_TRUE(text.empty()) << "past the end: no cards";
      continue;
    }
    // Larger than one packet: the answer came in several.
    EXPECT_GT(text.size(), smallPackets.maxPacketLength);
    const auto contacts = contactsOf(text);
    EXPECT_EQ(contacts.size(), batch.cards) << "offset " << batch.offset;
    all.insert(all.end(), contacts.begin(), contacts.end());
  }
  ASSERT_EQ(all.size(), 650u);
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].handle, rows[i].handle) << "entry " << i << " out of order";
    EXPECT_EQ(all[i].name, utf8ToWide(rows[i].name)) << "entry " << i;
  }
  // MaxListCount 0 asks for the size only; the explicit object name pulls the same book.
  const ObexRequestResult size =
      client.get("x-bt/phonebook", "telecom/pb.vcf", Pbap().window(0, 0));
  EXPECT_EQ(parameterValue(size, kPhonebookSize), 650u);
  EXPECT_TRUE(size.body.empty());
  // Offset 299 with a count of 2 gives handles 299 and 300, so the second card must be 300.vcf.
  EXPECT_EQ(contactsOf(client.pull("telecom/pb.vcf", Pbap().format(1).window(299, 2)))[1].handle,
            "300.vcf");
}

TEST(PhoneBookServer, FormatAndPropertySelectorShapeTheCards) {
  // Handle 42 has an e-mail (even), an organisation (3) and a photo (7).
  PhoneProcess phone({"--contacts", "45"});
  PhoneBookClient client(phone);
  client.enter({"telecom", "pb"});
  const struct {
    std::uint8_t format;
    std::uint64_t selector;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {0,
       0,
       {"VERSION:2.1", "N", "FN", "TEL;CELL:", "EMAIL;INTERNET:", "ORG",
        "PHOTO;ENCODING=BASE64;JPEG:", "UID:42"},
       {"TEL;TYPE="}},
      {1,
       0,
       {"VERSION:3.0", "N:", "FN:", "TEL;TYPE=", "EMAIL;TYPE=INTERNET:", "ORG:",
        "PHOTO;ENCODING=b;TYPE=JPEG:", "UID:42"},
       {"CHARSET"}},
      {1,
       kBatchSelector,
       {"VERSION:3.0", "N:", "FN:", "TEL;TYPE=", "UID:42"},
       {"EMAIL", "ORG", "PHOTO"}},
      // The mandatory properties whatever the selector says.
      {1, 0x1, {"VERSION:3.0", "N:", "FN:", "TEL;TYPE="}, {"UID", "EMAIL", "ORG", "PHOTO"}},
      {1, 0x8 | 0x1, {"PHOTO;ENCODING=b;TYPE=JPEG:", "TEL;TYPE="}, {"UID", "EMAIL", "ORG"}},
  };
  for (const auto& c : cases) {
    // The trace names the format and the decimal selector, so a failing line shows which case
    // produced it.
    SCOPED_TRACE("format " + std::to_string(c.format) + " selector " + std::to_string(c.selector));
    const std::string card = client.entry("42.vcf", Pbap().format(c.format).selector(c.selector));
    for (const auto& line : c.present) {
      EXPECT_TRUE(hasLine(card, line)) << line << " missing:\n" << card;
    }
    for (const auto& line : c.absent) {
      EXPECT_EQ(card.find(line), std::string::npos) << line << " present:\n" << card;
    }
  }
  // Both formats read back as the same person; the 3.0 photo decodes to the JPEG.
  const auto v21 = contactsOf(client.entry("42.vcf", Pbap().format(0)));
  const auto v30 = contactsOf(client.entry("42.vcf", Pbap().format(1)));
  ASSERT_EQ(v21.size(), 1u);
  ASSERT_EQ(v30.size(), 1u);
  EXPECT_FALSE(v30[0].name.empty());
  EXPECT_EQ(v21[0].name, v30[0].name);
  EXPECT_EQ(v21[0].numbers.size(), v30[0].numbers.size());
  EXPECT_FALSE(v30[0].org.empty());
  // The photo must decode to at least four bytes and begin FF D8, the JPEG start marker.
  ASSERT_GE(v30[0].imageData.size(), 4u);
  EXPECT_EQ(v30[0].imageData[0], 0xFF);
  EXPECT_EQ(v30[0].imageData[1], 0xD8);
  EXPECT_EQ(v30[0].imageType, "JPEG");

  // A name outside ASCII: 2.1 says its charset, and the library reads the same name from both.
  const std::vector<Row> rows = client.listing("");
  // Finds the first row whose name has a byte at or above 0x80, that is a name outside ASCII.
  const auto wide = std::find_if(rows.begin(), rows.end(), [](const Row& row) {
    return std::any_of(row.name.begin(), row.name.end(),
                       [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; });
  });
  ASSERT_NE(wide, rows.end());
  const std::string card21 = client.entry(wide->handle, Pbap().format(0));
  // In 2.1 the name line must state CHARSET=UTF-8 and carry the raw UTF-8 name. The parser must
  // then read the same name from both formats.
  EXPECT_TRUE(hasLine(card21, "FN;CHARSET=UTF-8:" + wide->name)) << card21;
  EXPECT_EQ(contactsOf(card21)[0].name, utf8ToWide(wide->name));
  EXPECT_EQ(contactsOf(client.entry(wide->handle))[0].name, utf8ToWide(wide->name));
}

TEST(PhoneBookServer, EntriesByHandle) {
  // Four calls per folder give the histories handles 1.vcf to 4.vcf. The own number must appear on
  // the owner card 0.vcf.
  PhoneProcess phone({"--contacts", "20", "--calls", "4", "--own-number", "+15557654321"});
  PhoneBookClient client(phone);
  client.enter({"telecom", "pb"});
  const auto owner = contactsOf(client.entry("0.vcf"));
  ASSERT_EQ(owner.size(), 1u);
  EXPECT_EQ(owner[0].name, L"Sam Taylor");
  EXPECT_EQ(owner[0].numbers.count("+15557654321"), 1u);

  const struct {
    const char* name;
    std::uint8_t code;
  } cases[] = {
      {"20.vcf", kSuccess},  {"telecom/pb/7.vcf", kSuccess},
      {"21.vcf", kNotFound}, {"x.vcf", kNotFound},
      {"5", kNotFound},      {"telecom/zz/1.vcf", kNotFound},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client.get("x-bt/vcard", c.name, Pbap().format(1)).code, c.code) << c.name;
  }
  // In a call history 1.vcf is the newest call, the first card of the folder's object.
  client.enter({"", "telecom", "mch"});
  const auto newest = callsOf(client.entry("1.vcf", Pbap().format(1).selector(kCallSelector)));
  const auto history = callsOf(client.pull("", Pbap().format(1).selector(kCallSelector)));
  ASSERT_EQ(newest.size(), 1u);
  ASSERT_EQ(history.size(), 4u);
  EXPECT_EQ(newest[0].numbers, history[0].numbers);
  // The single entry 1.vcf must carry the same number and time as the first card of the pulled
  // history.
  EXPECT_EQ(timeKey(newest[0].timestamp), timeKey(history[0].timestamp));
  // In a history there is no 0.vcf and, with four calls, no 5.vcf, so both give kNotFound.
  EXPECT_EQ(client.get("x-bt/vcard", "0.vcf", Pbap()).code, kNotFound);
  EXPECT_EQ(client.get("x-bt/vcard", "5.vcf", Pbap()).code, kNotFound);
}

// ---------------------------------------------------------------------------------------------
// Call history

TEST(PhoneBookServer, CallHistoriesCarryKindsTimesAndNewMissedCalls) {
  // Five calls per folder give 5 records in each single history and 15 in the combined one.
  PhoneProcess phone({"--contacts", "30", "--calls", "5"});
  PhoneBookClient client(phone);
  const struct {
    const char* object;
    std::size_t count;
    int kind;  // 0: any
    bool missedCount;
  } folders[] = {
      {"telecom/ich.vcf", 5, CallHistoryRecord::Received, false},
      {"telecom/och.vcf", 5, CallHistoryRecord::Dialed, false},
      {"telecom/mch.vcf", 5, CallHistoryRecord::Missed, true},
      {"telecom/cch.vcf", 15, 0, true},
  };
  for (const auto& folder : folders) {
    SCOPED_TRACE(folder.object);
    const ObexRequestResult result =
        client.get("x-bt/phonebook", folder.object, Pbap().format(1).selector(kCallSelector));
    EXPECT_EQ(result.code, kSuccess);
    const auto records = callsOf(bodyText(result));
    ASSERT_EQ(records.size(), folder.count);
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_NE(records[i].type, CallHistoryRecord::Unknown);
      if (folder.kind != 0) {
        EXPECT_EQ(records[i].type, folder.kind);
      }
      EXPECT_GE(records[i].timestamp.year, 2025u);
      EXPECT_EQ(records[i].numbers.size(), 1u);
      if (i > 0) {
        // A strict decrease of timeKey makes records newest first, with no two calls at the same
        // second.
        EXPECT_GT(timeKey(records[i - 1].timestamp), timeKey(records[i].timestamp))
            << "newest first";
      }
    }
    // The missed and combined histories report 3 new missed calls; the received and dialed ones
    // carry no such parameter.
    EXPECT_EQ(parameterValue(result, kNewMissedCalls),
              folder.missedCount ? std::optional<std::uint32_t>(3) : std::nullopt);
  }
  // Without the call-time bit the cards carry no call time.
  EXPECT_EQ(client.pull("telecom/mch.vcf", Pbap().format(1).selector(kBatchSelector))
                .find("X-IRMC-CALL-DATETIME"),
            std::string::npos);

  // A missed call from a known contact arrives on top, named, and counts as new.
  client.enter({"telecom", "pb"});
  const auto known = contactsOf(client.entry("3.vcf"));
  ASSERT_EQ(known.size(), 1u);
  // The caller is known by the line, however the number is written: here as ten digits with
  // blanks (escaped as any control value), against the card's own form.
  const std::string digits = phone::pbap::digitsOf(known[0].numbers.begin()->first);
  const std::string number =
      digits.substr(digits.size() - 10, 3) + " " + digits.substr(digits.size() - 7);
  // escapeValue is needed because the number holds a space, which would otherwise split the
  // command's argument.
  const PhoneLine added = phone.command("missed-call " + phone::escapeValue(number));
  EXPECT_EQ(added.kind, "ok") << added.text;
  EXPECT_EQ(added["new-missed-calls"], "4");
  Pbap reset;
  // The reset triple is added by hand, since the builder has no method for it; its value is one
  // byte, 1.
  reset.format(1).selector(kCallSelector).number(kResetNewMissedCalls, 1, 1);
  const ObexRequestResult after = client.get("x-bt/phonebook", "telecom/mch.vcf", reset);
  const auto records = callsOf(bodyText(after));
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[0].name, known[0].name);
  EXPECT_EQ(records[0].numbers.count(number), 1u);
  EXPECT_EQ(records[0].type, CallHistoryRecord::Missed);
  EXPECT_GT(timeKey(records[0].timestamp), timeKey(records[1].timestamp));
  // The answer to the resetting request still reports 4, the count before the reset took effect.
  EXPECT_EQ(parameterValue(after, kNewMissedCalls), 4u);
  // ResetNewMissedCalls took effect once answered; the listing reports the count too.
  EXPECT_EQ(parameterValue(client.get("x-bt/vcard-listing", "telecom/mch", {}), kNewMissedCalls),
            0u);
  // A fresh missed call raises the count from 0 to 1, and missed-calls-seen sets it back to 0 from
  // the phone's side.
  EXPECT_EQ(phone.command("missed-call +15559000001")["new-missed-calls"], "1");
  EXPECT_EQ(phone.command("missed-calls-seen")["new-missed-calls"], "0");
  EXPECT_EQ(parameterValue(client.get("x-bt/phonebook", "telecom/cch.vcf", Pbap().window(0, 0)),
                           kNewMissedCalls),
            0u);
  // missed-call without a number is refused with an error line.
  EXPECT_EQ(phone.command("missed-call").kind, "error");
}

// ---------------------------------------------------------------------------------------------
// Profiles

TEST(PhoneBookProfiles, IosListsByNameWhilePullOffsetsFollowHandles) {
  // In this profile, listing rows follow name order while handles keep creation order.
  PhoneProcess phone({"--contacts", "60", "--profile", "pbap-ios"});
  PhoneBookClient client(phone);
  client.enter({"telecom", "pb"});
  const std::vector<Row> rows = client.listing("");
  ASSERT_EQ(rows.size(), 61u);
  EXPECT_EQ(rows[0].handle, "0.vcf") << "the owner card stays first";
  std::set<std::string> handles;
  std::size_t displaced = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    handles.insert(rows[i].handle);
    // Counts rows whose handle differs from their position; more than 30 of 61 shows the rows were
    // re-sorted.
    displaced += rows[i].handle != std::to_string(i) + ".vcf";
  }
  EXPECT_EQ(handles.size(), 61u);
  EXPECT_GT(displaced, 30u) << "rows are in name order, not handle order";
  // Starts at 2 so row 0, the owner card, is never compared. Only first letters that are both
  // ASCII capitals are compared.
  for (std::size_t i = 2; i < rows.size(); ++i) {
    // Names starting with ASCII letters sort among themselves as text does.
    const auto a = static_cast<unsigned char>(rows[i - 1].name[0]);
    const auto b = static_cast<unsigned char>(rows[i].name[0]);
    if (a < 0x80 && b < 0x80 && std::isupper(a) && std::isupper(b)) {
      EXPECT_LE(a, b) << rows[i - 1].name << " before " << rows[i].name;
    }
  }
  // Offset k of a pull is handle k.vcf, not row k of the listing; the row's handle fetches the
  // row's person.
  const std::size_t k = [&] {
    for (std::size_t i = 1; i < rows.size(); ++i) {
      if (rows[i].handle != std::to_string(i) + ".vcf" && !rows[i].name.empty()) {
        return i;
      }
    }
    return std::size_t{0};
  }();
  ASSERT_NE(k, 0u);
  const auto byOffset = contactsOf(client.pull("telecom/pb.vcf", Pbap().format(1).window(k, 1)));
  ASSERT_EQ(byOffset.size(), 1u);
  EXPECT_EQ(byOffset[0].handle, std::to_string(k) + ".vcf");
  // Pulling with offset k gives handle k.vcf, not the person listed at row k, while that row's
  // handle still fetches its own person.
  EXPECT_NE(byOffset[0].name, utf8ToWide(rows[k].name));
  EXPECT_EQ(contactsOf(client.entry(rows[k].handle))[0].name, utf8ToWide(rows[k].name));
}

TEST(PhoneBookProfiles, ExplicitOnlyShowsAnEmptyFolderUntilItsObjectIsAsked) {
  // In this profile each folder looks empty until its object is asked for by its full name on the
  // current link.
  PhoneProcess phone({"--contacts", "10", "--calls", "3", "--profile", "pbap-explicit-only"});
  {
    PhoneBookClient client(phone);
    client.enter({"telecom", "pb"});
    EXPECT_TRUE(client.listing("").empty());
    // The size-only request also reports 0 before the object has been asked.
    EXPECT_TRUE(client.pull("", Pbap().format(1)).empty());
    EXPECT_EQ(parameterValue(client.get("x-bt/phonebook", "", Pbap().window(0, 0)), kPhonebookSize),
              0u);
    // Single cards are there all along (the owner card is how a client checks the link).
    EXPECT_EQ(contactsOf(client.entry("0.vcf")).size(), 1u);
    // Asking the full object name (telecom/pb.vcf) opens the folder, after which the empty-name
    // listing also serves all 11 rows.
    EXPECT_EQ(client.listing("telecom/pb.vcf").size(), 11u);
    EXPECT_EQ(client.listing("").size(), 11u) << "asked once, the folder serves";
    // Each folder wakes on its own object.
    client.enter({"", "telecom", "mch"});
    // Opening pb does not open mch: its empty-name pull is empty until telecom/mch.vcf is asked.
    EXPECT_TRUE(client.pull("", Pbap().format(1)).empty());
    EXPECT_EQ(contactsOf(client.pull("telecom/mch.vcf", Pbap().format(1))).size(), 3u);
    EXPECT_EQ(contactsOf(client.pull("", Pbap().format(1))).size(), 3u);
  }
  // A new link starts empty again.
  PhoneBookClient again(phone);
  again.enter({"telecom", "pb"});
  EXPECT_TRUE(again.listing("").empty());
}

TEST(PhoneBookProfiles, TwoNamesListsOnePersonUnderBothNames) {
  // In this profile the last card (30.vcf) is shown in the listing under a different name from the
  // one its card gives.
  PhoneProcess phone({"--contacts", "30", "--profile", "pbap-two-names"});
  PhoneBookClient client(phone);
  client.enter({"telecom", "pb"});
  const std::vector<Row> rows = client.listing("");
  ASSERT_EQ(rows.size(), 31u);
  // The last row shows the person's name, but their card reads the other name.
  const auto card = contactsOf(client.entry("30.vcf"));
  ASSERT_EQ(card.size(), 1u);
  EXPECT_EQ(card[0].name, L"Mum");
  EXPECT_NE(rows[30].name, "Mum");
  EXPECT_FALSE(rows[30].name.empty());
  // Searching by the card's number finds both entries, under both names.
  for (const auto& [number, label] : card[0].numbers) {
    // Each number of the card finds both entries: 29.vcf, whose listing name matches the card, and
    // 30.vcf under its listing name.
    const std::vector<Row> found = client.listing("", Pbap().search(number, 1));
    ASSERT_EQ(found.size(), 2u) << number;
    EXPECT_EQ(found[0].handle, "29.vcf");
    EXPECT_EQ(found[0].name, "Mum");
    EXPECT_EQ(found[1].handle, "30.vcf");
    EXPECT_EQ(found[1].name, rows[30].name);
  }
  EXPECT_EQ(contactsOf(client.entry("29.vcf"))[0].numbers, card[0].numbers);
}

TEST(PhoneBookProfiles, MissedLastPutsNewMissedCallsAfterOtherParameters) {
  PhoneProcess phone({"--calls", "4", "--profile", "pbap-missed-last"});
  PhoneBookClient client(phone);
  const ObexRequestResult result =
      client.get("x-bt/phonebook", "telecom/mch.vcf", Pbap().format(1).selector(kCallSelector));
  ASSERT_EQ(result.code, kSuccess);
  ASSERT_FALSE(result.applicationParameters.empty());
  // The first byte of the parameter block is the tag of the first triple, so NewMissedCalls must
  // not be first, yet must still be present.
  EXPECT_NE(result.applicationParameters[0], kNewMissedCalls);
  EXPECT_EQ(parameterValue(result, kNewMissedCalls), 3u);
}

TEST(PhoneBookProfiles, NoEntriesServesOnlyTheOwnerCardAndWholeObjects) {
  // In this profile single-card requests are refused except for the owner card, while whole-object
  // pulls and listings still work.
  PhoneProcess phone({"--contacts", "10", "--calls", "2", "--profile", "pbap-no-entries"});
  PhoneBookClient client(phone);
  client.enter({"telecom", "pb"});
  EXPECT_EQ(contactsOf(client.entry("0.vcf")).size(), 1u);
  for (const char* handle : {"1.vcf", "10.vcf", "telecom/pb/3.vcf", "telecom/mch/1.vcf"}) {
    // Every other handle, with or without a path and in pb or mch, must get code 0xD1.
    EXPECT_EQ(client.get("x-bt/vcard", handle, Pbap().format(1)).code, 0xD1) << handle;
  }
  // The pull window still counts from handle 0, so offset 3 with count 1 gives 3.vcf.
  EXPECT_EQ(contactsOf(client.pull("", Pbap().format(1).window(3, 1)))[0].handle, "3.vcf");
  EXPECT_EQ(client.listing("").size(), 11u);
}

// ---------------------------------------------------------------------------------------------
// Faults reach the service they name

TEST(PhoneBookServer, FaultsAimedAtPbapLeaveMapAlone) {
  // The fault applies to PBAP packet 2. The connect is packet 1, so the first listing request gets
  // code 0xD3.
  PhoneProcess phone({"--fault", "pbap:error:2:0xD3"});
  PhoneBookClient client(phone);  // packet 1
  EXPECT_EQ(client.get("x-bt/vcard-listing", "telecom/pb").code, 0xD3);
  MapTestClient messages(phone.mapEndpoint());
  // The message service connects and moves into telecom normally, showing the PBAP fault did not
  // reach it.
  const auto connected = messages.connect();
  ASSERT_TRUE(connected && connected->succeeded()) << describe(connected);
  EXPECT_TRUE(messages.setPath("telecom")->succeeded());

  // A held request is answered once released.
  EXPECT_EQ(phone.command("fault pbap:hold:1").kind, "ok");
  // The held request runs on another thread, since the get blocks until the phone releases it.
  auto held = std::async(std::launch::async,
                         [&] { return client.get("x-bt/vcard-listing", "telecom/pb").code; });
  // The phone logs the hold as a fault line naming the pbap service. Waiting for it ensures the
  // request is held before release is sent.
  EXPECT_EQ(
      phone.waitFor("fault", [](const PhoneLine& l) { return l["kind"] == "hold"; })["service"],
      "pbap");
  EXPECT_EQ(phone.command("release").kind, "ok");
  EXPECT_EQ(held.get(), kSuccess);
}

// ---------------------------------------------------------------------------------------------
// The generated book, in process

TEST(GeneratedPhoneBook, TheSameSeedGivesTheSameBook) {
  using phone::pbap::BookFolder;
  using phone::pbap::PhoneBook;
  using phone::pbap::PhoneBookShape;
  // Renders 300 contacts and the combined call history of one seed in vCard 3.0, using each
  // person's index as the handle, so two books can be compared as text.
  const auto text = [](std::uint32_t seed) {
    PhoneBookShape shape;
    shape.seed = seed;
    shape.contacts = 300;
    shape.callsPerFolder = 10;
    const PhoneBook book = PhoneBook::generate(shape);
    std::string all;
    for (std::size_t i = 0; i < book.people().size(); ++i) {
      all += phone::pbap::contactCard(book.people()[i], std::to_string(i),
                                      phone::pbap::VCardVersion::k30, 0);
    }
    for (const auto& call : book.calls(BookFolder::kCch)) {
      all += phone::pbap::callCard(call, phone::pbap::VCardVersion::k30, 0);
    }
    return all;
  };
  const std::string first = text(7);
  // The same seed must rebuild the same text, and a different seed must change it.
  EXPECT_EQ(first, text(7));
  EXPECT_NE(first, text(8));
}

TEST(GeneratedPhoneBook, ThousandsOfContactsWithUniqueNamesAndNumbers) {
  phone::pbap::PhoneBookShape shape;
  shape.contacts = 5000;
  // With 5000 contacts the book holds 5001 people; index 0 is the owner card, which the loop
  // skips.
  const phone::pbap::PhoneBook book = phone::pbap::PhoneBook::generate(shape);
  const auto& people = book.people();
  ASSERT_EQ(people.size(), 5001u);
  std::set<std::string> names;
  std::set<std::string> numbers;
  std::size_t nameless = 0, photos = 0, organisations = 0, wide = 0, numbered = 0;
  for (std::size_t i = 1; i < people.size(); ++i) {
    const std::string name = people[i].displayName();
    if (name.empty()) {
      ++nameless;
    } else {
      // Names must be unique except for empty ones, which are counted separately.
      EXPECT_TRUE(names.insert(name).second) << "repeated name " << name;
    }
    wide += std::any_of(name.begin(), name.end(),
                        [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    photos += !people[i].photo.empty();
    organisations += !people[i].organisation.empty();
    numbered += people[i].numbers.size() > 1;
    for (const auto& number : people[i].numbers) {
      // Written with or without the country code: the last ten digits name the line.
      const std::string digits = phone::pbap::digitsOf(number.number);
      ASSERT_GE(digits.size(), 10u) << number.number;
      // The last ten digits of every number must be unique across all contacts, whether or not the
      // number is written with its country code.
      EXPECT_TRUE(numbers.insert(digits.substr(digits.size() - 10)).second) << number.number;
    }
  }
  // Integer division gives 51 nameless contacts out of 5000.
  EXPECT_EQ(nameless, 5000u / 97);
  EXPECT_GT(wide, 1000u);
  EXPECT_GT(photos, 500u);
  EXPECT_GT(organisations, 1000u);
  EXPECT_GT(numbered, 2000u);
}

}  // namespace
}  // namespace veltramonic::testing
