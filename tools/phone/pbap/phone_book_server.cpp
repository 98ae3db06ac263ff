/*
 * Serves PBAP requests from one shared PhoneBook. Each OBEX link gets a PbapSession, which
 * resolves the request's name against its current folder and applies the profile's rules. It then
 * passes a FolderRequest, or a folder and a handle, to PhoneBookServer's pullPhoneBook,
 * pullListing or pullEntry. Those three parse the application parameters, pick records through a
 * Window of offset and count, render them with the vCard writer and attach reply parameters such
 * as PhonebookSize and NewMissedCalls. The missed-call count in the book is shared by every link:
 * pulls can reset it, and the control channel adds to it or clears it.
 */
#include "tools/phone/pbap/phone_book_server.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "tools/phone/pbap/pbap_parameters.h"
#include "tools/phone/pbap/vcard_writer.h"
#include "tools/phone/service_session.h"

namespace veltramonic::phone::pbap {
namespace {

// 796135f0-f0c5-11d8-0966-0800200c9a66: the PBAP phone book server.
const std::vector<std::uint8_t> kPbapTarget = {0x79, 0x61, 0x35, 0xf0, 0xf0, 0xc5, 0x11, 0xd8,
                                               0x09, 0x66, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66};

constexpr std::uint32_t kDefaultMaxListCount = 0xFFFF;

// Splits on every separator and keeps empty parts, so the result is never empty: "a/b" gives
// {"a","b"}, "a/" gives {"a",""} and "" gives {""}.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1) {
    parts.push_back(text.substr(start, at - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The folder a name leads to from `path`: names starting with "telecom" are absolute (as PBAP
// names objects), others relative; a trailing ".vcf" names the folder's object.
std::optional<BookFolder> folderOf(const std::vector<std::string>& path, std::string name) {
  if (endsWith(name, ".vcf")) {
    name.resize(name.size() - 4);
  }
  // For example, path {"telecom"} with name "pb.vcf" gives {"telecom","pb"}, and "telecom/mch.vcf"
  // clears the path first and gives {"telecom","mch"}. An empty name keeps the path, so it
  // resolves only when the session already stands in a book folder.
  std::vector<std::string> folder = path;
  if (!name.empty()) {
    const std::vector<std::string> steps = split(name, '/');
    if (steps[0] == "telecom") {
      folder.clear();
    }
    folder.insert(folder.end(), steps.begin(), steps.end());
  }
  // Only a folder exactly two deep under telecom names a book. "telecom/pb/" splits into three
  // steps and fails, and so do the root and telecom itself.
  if (folder.size() != 2 || folder[0] != "telecom") {
    return std::nullopt;
  }
  return bookFolderFromName(folder[1]);
}

// The small letter of a capital in Latin-1, Latin Extended-A, Greek or Cyrillic; other code
// points are returned as they are.
std::uint32_t smallLetterOf(std::uint32_t code) {
  // In these ranges a capital sits 0x20 below its small letter, and 0xD7 is excluded: 0xC9 becomes
  // 0xE9 and 0x410 becomes 0x430.
  if ((code >= 0xC0 && code <= 0xDE && code != 0xD7) || (code >= 0x391 && code <= 0x3AB) ||
      (code >= 0x410 && code <= 0x42F)) {
    return code + 0x20;
  }
  // These Cyrillic capitals sit 0x50 below their small letters, so 0x400 to 0x40F map to 0x450 to
  // 0x45F.
  if (code >= 0x400 && code <= 0x40F) {
    return code + 0x50;
  }
  // Latin Extended-A pairs each capital with the small letter after it.
  if ((code >= 0x100 && code <= 0x137) || (code >= 0x14A && code <= 0x177)) {
    return code | 1;
  }
  // In these runs the capitals are odd, so adding code % 2 turns 0x139 into 0x13A and leaves the
  // small 0x13A as it is.
  if ((code >= 0x139 && code <= 0x148) || (code >= 0x179 && code <= 0x17E)) {
    return code + code % 2;
  }
  // 0x178 is the one capital here whose small letter, 0xFF, lies in Latin-1.
  return code == 0x178 ? 0xFF : code;
}

// Lower-cases UTF-8 text for comparisons. Every letter with a case in the scripts above is
// written in two bytes, so longer sequences and malformed bytes are copied as they are.
std::string foldCase(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // ASCII capitals fold directly; every other single byte falls through to the pair test below.
    if (byte >= 'A' && byte <= 'Z') {
      out += static_cast<char>(byte + 32);
      continue;
    }
    // A pair is a lead byte 0xC2 to 0xDF followed by a continuation byte. A lead byte at the end
    // of the text, or before a byte that is not a continuation, is copied alone.
    const bool pair = byte >= 0xC2 && byte < 0xE0 && i + 1 < text.size() &&
                      (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80;
    if (!pair) {
      out += text[i];
      continue;
    }
    // For a two-byte input, smallLetterOf returns a value from 0x80 to 0x7FF, so it is written
    // back as two bytes and the folded text keeps the input's length. For example, C3 89 decodes
    // to 0xC9, folds to 0xE9 and is written as C3 A9.
    const std::uint32_t code =
        smallLetterOf((byte & 0x1Fu) << 6 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu));
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
    // Skips the continuation byte that was just consumed.
    ++i;
  }
  return out;
}

// The PropertySelector: 8 bytes on the wire (bits above 31 name nothing this phone keeps).
std::uint64_t selectorOf(const ApplicationParameters& parameters) {
  // An absent selector gives 0, which CardText::wants treats as asking for every property.
  const std::vector<std::uint8_t>* bytes = parameters.bytes(tag::kPropertySelector);
  if (bytes == nullptr) {
    return 0;
  }
  // Any other length throws std::invalid_argument out of the pull instead of returning a response
  // code.
  if (bytes->size() != 8) {
    throw std::invalid_argument("PropertySelector is 8 bytes");
  }
  std::uint64_t value = 0;
  // The bytes are read big-endian, so the last byte ends up in the low bits.
  for (const std::uint8_t byte : *bytes) {
    value = value << 8 | byte;
  }
  return value;
}

VCardVersion versionOf(const ApplicationParameters& parameters) {
  // Only Format 1 selects vCard 3.0; an absent Format and every other value select 2.1.
  return parameters.number(tag::kFormat, 1).value_or(0) == 1 ? VCardVersion::k30
                                                             : VCardVersion::k21;
}

ApplicationParameters parametersOf(const std::vector<std::uint8_t>& raw) {
  const auto parsed = ApplicationParameters::parse(raw);
  // Malformed parameters throw std::invalid_argument, as selectorOf does, instead of returning a
  // response.
  if (!parsed) {
    throw std::invalid_argument("malformed application parameters");
  }
  return *parsed;
}

// Describes the slice a request asks for, from ListStartOffset and MaxListCount read as two-byte
// numbers. When either is absent, the defaults are 0 and 0xFFFF.
struct Window {
  std::size_t offset = 0;
  std::size_t count = kDefaultMaxListCount;

  explicit Window(const ApplicationParameters& parameters)
      : offset(parameters.number(tag::kListStartOffset, 2).value_or(0)),
        count(parameters.number(tag::kMaxListCount, 2).value_or(kDefaultMaxListCount)) {}

  // Returns the half-open range [begin, end), clamped to size. With size 10, offset 8 and count 5
  // it gives [8, 10); offset 12 gives [10, 10), an empty page rather than an error.
  std::pair<std::size_t, std::size_t> over(std::size_t size) const {
    const std::size_t begin = std::min(offset, size);
    return {begin, std::min(size, begin + count)};
  }
};

// Every folder but pb is a call history, so ich, och, mch and cch all read CallRecords.
bool isCallHistory(BookFolder folder) {
  return folder != BookFolder::kPb;
}

}  // namespace

class PbapSession : public ServiceSession {
 public:
  PbapSession(PhoneBookServer& server, std::uint64_t linkId)
      : ServiceSession("pbap", kPbapTarget,
                       0x50420000 + static_cast<std::uint32_t>(linkId & 0xFFFF), linkId,
                       server.output()),
        server_(server) {}

 private:
  // SETPATH accepts only the root, telecom, and a known book folder under telecom.
  bool folderExists(const std::vector<std::string>& folder) const override {
    return folder.empty() || (folder.size() == 1 && folder[0] == "telecom") ||
           (folder.size() == 2 && folder[0] == "telecom" && bookFolderFromName(folder[1]));
  }

  // The phone book is read-only over PBAP.
  ObexResponse put(const ObexRequest&) override { return answer(rsp::kNotImplemented); }

  // x-bt/vcard names one card, x-bt/phonebook a folder's whole object and x-bt/vcard-listing a
  // folder's listing; any other type is Bad Request.
  ObexResponse get(const ObexRequest& request) override {
    const std::string name = request.name.value_or("");
    if (request.type == "x-bt/vcard") {
      // The text before the last slash names the folder and the rest names the handle.
      // "telecom/pb/5.vcf" looks in telecom/pb for "5.vcf", while a bare "5.vcf" needs the current
      // path to be a book folder.
      const std::size_t slash = name.rfind('/');
      const auto folder = slash == std::string::npos ? folderOf(path(), "")
                                                     : folderOf(path(), name.substr(0, slash));
      if (!folder) {
        return answer(rsp::kNotFound);
      }
      // In the no-entries profile only the exact name "0.vcf", resolved to pb, passes. Every other
      // card is Not Implemented before its handle is checked.
      if (server_.profile().noEntries && !(*folder == BookFolder::kPb && name == "0.vcf")) {
        return answer(rsp::kNotImplemented);
      }
      return server_.pullEntry(*folder, slash == std::string::npos ? name : name.substr(slash + 1),
                               request.applicationParameters);
    }
    const bool phoneBook = request.type == "x-bt/phonebook";
    if (!phoneBook && request.type != "x-bt/vcard-listing") {
      return answer(rsp::kBadRequest);
    }
    const auto folder = folderOf(path(), name);
    if (!folder) {
      return answer(rsp::kNotFound);
    }
    // Only a non-empty name marks the folder as asked. A pull by empty name therefore leaves an
    // explicit-only folder empty until the client names its object.
    if (!name.empty()) {
      asked_.insert(*folder);
    }
    FolderRequest where;
    where.folder = *folder;
    where.empty = server_.profile().explicitOnly && asked_.count(*folder) == 0;
    return phoneBook ? server_.pullPhoneBook(where, request.applicationParameters)
                     : server_.pullListing(where, request.applicationParameters);
  }

  PhoneBookServer& server_;
  // Kept per session, so naming a folder on one link does not open it on another.
  std::set<BookFolder> asked_;
};

PhoneBookServer::PhoneBookServer(PhoneBook book, PhoneBookServerProfile profile,
                                 ControlOutput& output)
    : book_(std::move(book)), profile_(profile), output_(output) {}

// The session holds a reference to this server, so the server must outlive every session it opens.
std::unique_ptr<ObexSession> PhoneBookServer::openSession(std::uint64_t linkId) {
  return std::make_unique<PbapSession>(*this, linkId);
}

namespace {

// The reply parameters of a call history: NewMissedCalls, after the database identifier and
// version counters when the profile says so.
void addMissedCalls(ApplicationParameters& reply, unsigned count, bool last) {
  // In the missed-calls-last profile, three fixed 16-byte values come before NewMissedCalls: the
  // database identifier and both version counters. A client therefore cannot assume NewMissedCalls
  // is the first parameter.
  if (last) {
    reply.put(tag::kDatabaseIdentifier, std::string(16, '\x01'))
        .put(tag::kPrimaryVersionCounter, std::string(16, '\0'))
        .put(tag::kSecondaryVersionCounter, std::string(16, '\0'));
  }
  reply.put(tag::kNewMissedCalls, count, 1);
}

ObexResponse withBody(const std::string& text, const ApplicationParameters& reply) {
  ObexResponse response;
  response.body = std::vector<std::uint8_t>(text.begin(), text.end());
  response.applicationParameters = reply.encode();
  return response;
}

}  // namespace

ObexResponse PhoneBookServer::pullPhoneBook(const FolderRequest& where,
                                            const std::vector<std::uint8_t>& raw) {
  const ApplicationParameters parameters = parametersOf(raw);
  const Window window(parameters);
  const VCardVersion version = versionOf(parameters);
  const std::uint64_t selector = selectorOf(parameters);
  const bool history = isCallHistory(where.folder);
  // Taken before the reset below: the answer reports the calls the client has not seen.
  const unsigned missed = book_.newMissedCalls();

  std::vector<std::string> cards;
  std::size_t size = 0;
  // A folder the explicit-only profile keeps empty leaves cards empty and size 0, so PhonebookSize
  // reports 0.
  if (!where.empty && history) {
    const std::vector<CallRecord> calls = book_.calls(where.folder);
    size = calls.size();
    const auto [begin, end] = window.over(size);
    for (std::size_t i = begin; i < end && window.count != 0; ++i) {
      // Call cards carry no UID; their handle is their 1-based position, as pullEntry reads it.
      cards.push_back(callCard(calls[i], version, selector));
    }
  } else if (!where.empty) {
    const std::vector<Person>& people = book_.people();
    size = people.size();
    const auto [begin, end] = window.over(size);
    for (std::size_t i = begin; i < end && window.count != 0; ++i) {
      // A contact card's UID is its 0-based index, the same number as its k.vcf handle.
      cards.push_back(contactCard(people[i], std::to_string(i), version, selector));
    }
  }

  ApplicationParameters reply;
  // PhonebookSize counts the whole folder, not the window, and is clamped to fit two bytes: a
  // folder of 70000 contacts reports 65535.
  if (window.count == 0) {
    reply.put(tag::kPhonebookSize, static_cast<std::uint32_t>(std::min<std::size_t>(size, 0xFFFF)),
              2);
  }
  // Only mch and cch report missed calls, although ich and och are call histories too.
  if (where.folder == BookFolder::kMch || where.folder == BookFolder::kCch) {
    addMissedCalls(reply, missed, profile_.missedCallsLast);
    // The reset happens even when MaxListCount is 0, and only here: pullListing reports the count
    // but never clears it.
    if (parameters.number(tag::kResetNewMissedCalls, 1).value_or(0) == 1) {
      book_.clearNewMissedCalls();
    }
  }
  // MaxListCount 0 answers with parameters only and no body.
  if (window.count == 0) {
    ObexResponse response;
    response.applicationParameters = reply.encode();
    return response;
  }
  // Cards are joined without separators; each already ends with the CRLF after END:VCARD.
  std::string text;
  for (const auto& card : cards) {
    text += card;
  }
  return withBody(text, reply);
}

ObexResponse PhoneBookServer::pullListing(const FolderRequest& where,
                                          const std::vector<std::uint8_t>& raw) {
  const ApplicationParameters parameters = parametersOf(raw);
  const Window window(parameters);
  const std::string value = parameters.text(tag::kSearchValue).value_or("");
  const std::uint32_t property = parameters.number(tag::kSearchProperty, 1).value_or(0);
  const std::uint32_t order = parameters.number(tag::kOrder, 1).value_or(0);
  // SearchProperty and Order accept 0 to 2. Anything larger is Bad Request, checked before any
  // rows are built.
  if (property > 2 || order > 2) {
    return ServiceSession::answer(rsp::kBadRequest);
  }

  // Each row keeps its numbers beside the listed handle and name, so a number search needs no
  // second look at the records.
  struct Row {
    ListingRow listed;
    std::vector<std::string> numbers;
  };
  std::vector<Row> rows;
  if (!where.empty && isCallHistory(where.folder)) {
    const std::vector<CallRecord> calls = book_.calls(where.folder);
    for (std::size_t i = 0; i < calls.size(); ++i) {
      Person caller;
      caller.given = calls[i].given;
      caller.family = calls[i].family;
      // Call-history handles are 1-based, matching pullEntry, and the caller's name goes through
      // Person::displayName.
      rows.push_back({{std::to_string(i + 1) + ".vcf", caller.displayName()}, {calls[i].number}});
    }
  } else if (!where.empty) {
    const std::vector<Person>& people = book_.people();
    for (std::size_t i = 0; i < people.size(); ++i) {
      // Phone-book handles are 0-based indices in creation order, so the owner card is 0.vcf.
      Row row{{std::to_string(i) + ".vcf", people[i].nameInListing()}, {}};
      for (const auto& number : people[i].numbers) {
        row.numbers.push_back(number.number);
      }
      rows.push_back(std::move(row));
    }
    // Order 1 and Order 2 both sort ascending by folded name, and so does the listing-by-name
    // profile whatever Order says. The sort is stable, so equal names keep creation order.
    if (profile_.listingByName || order != 0) {
      // The owner card stays first, as phones list it.
      std::stable_sort(rows.begin() + 1, rows.end(), [](const Row& a, const Row& b) {
        return foldCase(a.listed.name) < foldCase(b.listed.name);
      });
    }
  }

  // Filtering comes before windowing, so ListStartOffset counts matching rows and PhonebookSize is
  // the number of matches.
  if (!value.empty()) {
    const std::string folded = foldCase(value);
    const std::string digits = digitsOf(value);
    const auto matches = [&](const Row& row) {
      // SearchProperty 0 and 2 both search names, with case folded on both sides.
      if (property != 1) {
        return foldCase(row.listed.name).find(folded) != std::string::npos;
      }
      // The digit strings are compared both ways. Value "555-12" (digits "55512") matches "+1 555
      // 1234" (digits "15551234"), and the value "+1 555 1234" would match a stored "5551234". A
      // value with no digits matches nothing.
      return !digits.empty() &&
             std::any_of(row.numbers.begin(), row.numbers.end(), [&](const std::string& number) {
               const std::string own = digitsOf(number);
               return !own.empty() && (own.find(digits) != std::string::npos ||
                                       digits.find(own) != std::string::npos);
             });
    };
    rows.erase(
        std::remove_if(rows.begin(), rows.end(), [&](const Row& row) { return !matches(row); }),
        rows.end());
  }

  ApplicationParameters reply;
  if (window.count == 0) {
    reply.put(tag::kPhonebookSize,
              static_cast<std::uint32_t>(std::min<std::size_t>(rows.size(), 0xFFFF)), 2);
  }
  if (where.folder == BookFolder::kMch || where.folder == BookFolder::kCch) {
    // Listings report the current count but never reset it, whatever ResetNewMissedCalls says.
    addMissedCalls(reply, book_.newMissedCalls(), profile_.missedCallsLast);
  }
  if (window.count == 0) {
    ObexResponse response;
    response.applicationParameters = reply.encode();
    return response;
  }
  // The window applies after sorting and filtering, so an offset indexes the listing's own order,
  // not the pull order.
  const auto [begin, end] = window.over(rows.size());
  std::vector<ListingRow> page;
  for (std::size_t i = begin; i < end; ++i) {
    page.push_back(rows[i].listed);
  }
  return withBody(vcardListing(page), reply);
}

ObexResponse PhoneBookServer::pullEntry(BookFolder folder, const std::string& handle,
                                        const std::vector<std::uint8_t>& raw) {
  const ApplicationParameters parameters = parametersOf(raw);
  const VCardVersion version = versionOf(parameters);
  const std::uint64_t selector = selectorOf(parameters);
  // A handle must be one or more digits followed by ".vcf". find_first_not_of returns the dot's
  // position exactly when every earlier character is a digit. So "12.vcf" passes, while ".vcf",
  // "1a.vcf" and "12.VCF" are Not Found.
  if (!endsWith(handle, ".vcf") || handle.size() == 4 ||
      handle.find_first_not_of("0123456789") != handle.size() - 4) {
    return ServiceSession::answer(rsp::kNotFound);
  }
  std::size_t index = 0;
  // A digit string too large for unsigned long makes stoul throw, which is answered as Not Found.
  try {
    index = std::stoul(handle.substr(0, handle.size() - 4));
  } catch (const std::exception&) {
    return ServiceSession::answer(rsp::kNotFound);
  }
  if (isCallHistory(folder)) {
    const std::vector<CallRecord> calls = book_.calls(folder);
    // Call-history handles are 1-based: 0.vcf is Not Found, and 1.vcf is the first record
    // book_.calls returns.
    if (index == 0 || index > calls.size()) {
      return ServiceSession::answer(rsp::kNotFound);
    }
    // Single cards carry no reply parameters.
    return withBody(callCard(calls[index - 1], version, selector), {});
  }
  const std::vector<Person>& people = book_.people();
  // Phone-book handles are 0-based indices into people, the same index pullPhoneBook writes as the
  // card's UID.
  if (index >= people.size()) {
    return ServiceSession::answer(rsp::kNotFound);
  }
  return withBody(contactCard(people[index], std::to_string(index), version, selector), {});
}

ControlLine PhoneBookServer::onControl(const ControlCommand& command) {
  // Clears the count for every link and reports the new count, 0.
  if (command.kind == "missed-calls-seen") {
    book_.clearNewMissedCalls();
    return ControlLine("ok").field("command", command.kind).number("new-missed-calls", 0);
  }
  // Any other kind that reaches here is handled as missed-call, which needs exactly one word
  // containing at least one digit.
  if (command.words.size() != 1 || digitsOf(command.words[0]).empty()) {
    return ControlLine("error")
        .field("command", command.kind)
        .field("why", "usage: missed-call NUMBER");
  }
  // The answer always names handle 1.vcf for the call just added.
  const unsigned count = book_.addMissedCall(command.words[0]);
  return ControlLine("ok")
      .field("command", command.kind)
      .field("number", command.words[0])
      .field("handle", "1.vcf")
      .number("new-missed-calls", count);
}

}  // namespace veltramonic::phone::pbap
