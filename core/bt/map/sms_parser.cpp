/*
 * Parses what a phone returns over MAP: line-based bMessage documents and the conversation listing
 * XML. The bMessage readers split the text on CR LF and match property lines by prefix.
 * getBmsgInfo files each vCard under the originator or the recipients, depending on whether
 * BEGIN:BENV has been seen yet. getBmsgPreBenvValue only accepts a key found before the envelope.
 * parseConvoListXml builds one conversation per listing entry from its participant children, and
 * drops empty and WAP push conversations. It also tidies the summary, time and read status of each
 * conversation it keeps.
 */
#include "core/bt/map/sms_parser.h"

#include <tinyxml2.h>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/make_shared.hpp>
#include <cerrno>
#include <cstdlib>

#include "core/bt/map/bmsg_escaping.h"
#include "core/bt/map/map_xml.h"
#include "core/bt/obex/obex_time.h"
#include "core/common/error_codes.h"
#include "core/common/logging.h"
#include "core/common/text_encoding.h"

namespace veltramonic {
namespace {

constexpr char kCrLf[] = "\r\n";

boost::system::error_code parseError() {
  return SmsErrors::code(SmsErrors::ParseError);
}

// A line shorter than the prefix compares unequal rather than throwing, because compare clamps the
// length to what the line holds.
bool startsWith(const std::string& line, const char* prefix) {
  return line.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// "TEL:", "TEL;TYPE=CELL:": the text after the first colon; nothing when the colon is missing
// or last.
bool propertyValue(const std::string& line, std::string& value) {
  const size_t colon = line.find(':');
  if (colon == std::string::npos || colon + 1 == line.size()) {
    return false;
  }
  // The value keeps any later colons: "TEL;TYPE=CELL:+1:2" gives "+1:2".
  value = line.substr(colon + 1);
  return true;
}

bool isProperty(const std::string& line, const char* name) {
  const size_t length = std::char_traits<char>::length(name);
  // The name must be followed by ':' or ';', so "TEL" matches "TEL;TYPE=CELL:..." but not
  // "TELEX:...". The size check keeps line[length] in range.
  return line.compare(0, length, name) == 0 && line.size() > length &&
         (line[length] == ':' || line[length] == ';');
}

// One conversation's participant list joined with ",", as the listing names it.
std::wstring joinWide(const std::vector<std::wstring>& parts) {
  std::wstring joined;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      joined += L',';
    }
    joined += parts[i];
  }
  return joined;
}

// A phone cuts the summary to a byte count, often inside a character: the cut character (or a
// replacement character at the end) shows as "...".
std::wstring summaryText(const std::string& bytes) {
  // The tail bytes counted by utf8CutTailLength are dropped before conversion, and a nonzero count
  // is what marks the summary as cut.
  const size_t cut = utf8CutTailLength(bytes);
  std::wstring text = utf8ToWide(bytes.substr(0, bytes.size() - cut));
  if (cut > 0) {
    text += L"...";
  } else if (!text.empty() && text.back() == L'\uFFFD') {
    text.pop_back();
    text += L"...";
  }
  return text;
}

// "0" skips the conversation; an absent or non-numeric count does not.
bool countsNoMessages(const char* count) {
  if (count == nullptr) {
    return false;
  }
  // errno is cleared so that an ERANGE set by this strtol can be told apart from an older value.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(count, &end, 10);
  // Only a string that parses whole to zero skips the entry: "0" and "00" skip, while "", "0x" and
  // an out-of-range number do not.
  return end != count && *end == '\0' && errno == 0 && value == 0;
}

// Both spellings of the marker are matched anywhere in the comma-joined participant list.
bool isWapPush(const std::wstring& btUci) {
  return btUci.find(L"WAP_PUSH_SI") != std::wstring::npos ||
         btUci.find(L"WAPPUSH_SI") != std::wstring::npos;
}

std::string readStatusOf(const tinyxml2::XMLElement& conversation) {
  // A non-empty read_status is returned as is. Otherwise the legacy readstatus is mapped,
  // case-insensitively, from UNREAD to "no" and READ to "yes", and any other value is passed
  // through.
  const std::string readStatus = mapXmlAttribute(conversation, "read_status");
  if (!readStatus.empty()) {
    return readStatus;
  }
  const std::string legacy = mapXmlAttribute(conversation, "readstatus");
  if (boost::iequals(legacy, "UNREAD")) {
    return "no";
  }
  if (boost::iequals(legacy, "READ")) {
    return "yes";
  }
  return legacy;
}

}  // namespace

// status and type are not cleared, so they keep the caller's value when the bMessage has no such
// line.
void SmsParser::getBmsgInfo(const std::string& bmsg, std::vector<std::string>& recipientNumbers,
                            std::vector<std::string>& recipientNames,
                            std::vector<std::string>& originatorNumbers,
                            std::vector<std::string>& originatorNames, std::string& status,
                            std::string& type) {
  recipientNumbers.clear();
  recipientNames.clear();
  originatorNumbers.clear();
  originatorNames.clear();
  bool inEnvelope = false;
  size_t start = 0;
  // Using <= lets a last line without CR LF be read. start = end + 2 then passes the size and ends
  // the loop; a trailing CR LF yields one final empty line.
  while (start <= bmsg.size()) {
    size_t end = bmsg.find(kCrLf, start);
    if (end == std::string::npos) {
      end = bmsg.size();
    }
    const std::string line = bmsg.substr(start, end - start);
    start = end + 2;
    VLT_LOG_PRIVATE(kLogTrace, "header line: %s", line.c_str());
    if (startsWith(line, "END:BENV") || startsWith(line, "BEGIN:BBODY")) {
      break;
    }
    if (startsWith(line, "BEGIN:BENV")) {
      inEnvelope = true;
      continue;
    }
    std::string value;
    if (isProperty(line, "TEL")) {
      if (propertyValue(line, value)) {
        (inEnvelope ? recipientNumbers : originatorNumbers).push_back(value);
      }
    } else if (isProperty(line, "FN")) {
      if (propertyValue(line, value)) {
        (inEnvelope ? recipientNames : originatorNames).push_back(value);
      }
    } else if (isProperty(line, "STATUS")) {
      if (propertyValue(line, value)) {
        status = value;
      }
    } else if (!inEnvelope && startsWith(line, "TYPE:")) {
      if (propertyValue(line, value)) {
        type = value;
      }
    }
  }
}

boost::system::error_code SmsParser::getBmsgPreBenvValue(const std::string& bmsg,
                                                         const std::string& key,
                                                         std::string& value) {
  // The CR LF on both sides means only a whole BEGIN:BENV line counts as the envelope.
  const size_t envelope = bmsg.find("\r\nBEGIN:BENV\r\n");
  if (envelope == std::string::npos) {
    VLT_LOG(kLogError, "cannot get message folder [Failed to find BEGIN:BENV]");
    VLT_LOG_PRIVATE(kLogError, "bMessage: %s", bmsg.c_str());
    return parseError();
  }
  const std::string search = kCrLf + key + ":";
  const size_t at = bmsg.find(search);
  // Only the first match is checked: when it lies at or after the envelope, the key is treated as
  // absent even if it appears later.
  if (at == std::string::npos || at >= envelope) {
    VLT_LOG(kLogError, "cannot get message folder [Failed to find %s]", search.c_str());
    VLT_LOG_PRIVATE(kLogError, "bMessage: %s", bmsg.c_str());
    return parseError();
  }
  const size_t valueStart = at + search.size();
  size_t valueEnd = bmsg.find(kCrLf, valueStart);
  // The value ends at its own CR LF, and never runs past the start of the envelope.
  if (valueEnd == std::string::npos || valueEnd > envelope) {
    valueEnd = envelope;
  }
  value = bmsg.substr(valueStart, valueEnd - valueStart);
  return {};
}

boost::system::error_code SmsParser::getBmsgFolder(const std::string& bmsg, std::string& folder) {
  return getBmsgPreBenvValue(bmsg, "FOLDER", folder);
}

boost::system::error_code SmsParser::getBmsgStatus(const std::string& bmsg, std::string& status) {
  return getBmsgPreBenvValue(bmsg, "STATUS", status);
}

boost::system::error_code SmsParser::getBmsgTextBody(const std::string& bmsg, std::string& text) {
  static const std::string kBegin = "BEGIN:MSG\r\n";
  static const std::string kEnd = "\r\nEND:MSG\r\n";
  // BEGIN:MSG on a line of its own: a vCard line that merely contains it ("FN:BEGIN:MSG")
  // does not open the body.
  size_t begin = bmsg.find(kBegin);
  while (begin != std::string::npos && begin > 0 && bmsg[begin - 1] != '\n') {
    begin = bmsg.find(kBegin, begin + 1);
  }
  if (begin == std::string::npos) {
    VLT_LOG(kLogError, "getMsg() failed [Failed to find BEGIN:MSG]");
    VLT_LOG_PRIVATE(kLogError, "bMessage: %s", bmsg.c_str());
    return parseError();
  }
  // The last END:MSG closes the body: a text line END:MSG that the phone did not escape stays.
  const size_t end = bmsg.rfind(kEnd);
  if (end == std::string::npos) {
    VLT_LOG(kLogError, "getMsg() failed. [Failed to find END:MSG]");
    VLT_LOG_PRIVATE(kLogError, "bMessage: %s", bmsg.c_str());
    return parseError();
  }
  const size_t textStart = begin + kBegin.size();
  // An empty body written as BEGIN:MSG directly followed by END:MSG shares one CR LF between the
  // two: begin 0, textStart 11, end 9, so it is a parse error.
  if (end < textStart) {
    VLT_LOG(kLogError, "getMsg() failed. [END:MSG is before BEGIN:MSG]");
    VLT_LOG_PRIVATE(kLogError, "bMessage: %s", bmsg.c_str());
    return parseError();
  }
  const std::string escaped = unescapeBmsgText(bmsg.substr(textStart, end - textStart));
  text.clear();
  text.reserve(escaped.size());
  for (size_t i = 0; i < escaped.size(); ++i) {
    // Each CR LF pair becomes a single LF by dropping the CR; a CR that is not followed by LF is
    // kept.
    if (escaped[i] == '\r' && i + 1 < escaped.size() && escaped[i + 1] == '\n') {
      continue;
    }
    text.push_back(escaped[i]);
  }
  return {};
}

boost::system::error_code SmsParser::parseConvoListXml(
    const std::string& xml, std::vector<boost::shared_ptr<SmsConversation>>& conversations) {
  tinyxml2::XMLDocument document;
  const tinyxml2::XMLElement* root = nullptr;
  // If parseMapDocument fails, its error is returned unchanged and nothing is appended.
  if (auto ec = parseMapDocument(document, xml, "MAP-convo-listing", root, VLT_FUNCTION_NAME())) {
    return ec;
  }
  for (const tinyxml2::XMLElement* entry = root->FirstChildElement(); entry != nullptr;
       entry = entry->NextSiblingElement()) {
    // An entry whose message_count is exactly zero is skipped before anything is allocated for it.
    if (countsNoMessages(entry->Attribute("message_count"))) {
      continue;
    }
    auto conversation = boost::make_shared<SmsConversation>();
    // Each child element is a participant, taken in document order, so groupNumbers[i] and
    // groupNames[i] stay paired.
    for (const tinyxml2::XMLElement* participant = entry->FirstChildElement();
         participant != nullptr; participant = participant->NextSiblingElement()) {
      conversation->groupNumbers.push_back(utf8ToWide(mapXmlAttribute(*participant, "x_bt_uci")));
      conversation->groupNames.push_back(utf8ToWide(mapXmlAttribute(*participant, "display_name")));
    }
    conversation->btUci = joinWide(conversation->groupNumbers);
    // The test runs on the joined numbers, so a single WAP push participant drops the whole
    // conversation.
    if (isWapPush(conversation->btUci)) {
      continue;
    }
    conversation->displayName = joinWide(conversation->groupNames);
    conversation->id = mapXmlAttribute(*entry, "id");
    conversation->lastActivity =
        ObexTime::cleanupObexTimeString(utf8ToWide(mapXmlAttribute(*entry, "last_activity")));
    conversation->summary = summaryText(mapXmlAttribute(*entry, "summary"));
    conversation->readStatus = readStatusOf(*entry);
    // Results are appended to what the caller passed in, never replacing it.
    conversations.push_back(std::move(conversation));
  }
  VLT_LOG(kLogTrace, "succeeded");
  return {};
}

}  // namespace veltramonic
