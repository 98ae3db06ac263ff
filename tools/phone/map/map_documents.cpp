/*
 * Renders the documents the message server sends (message and conversation listings, folder
 * listings, bMessages and event reports) from a MessageStore as XML or vCard-style text, and reads
 * back a bMessage a client pushes. Every attribute value passes through xmlEscaped, subjects come
 * from subjectOf, and bMessages use CR LF line ends throughout, which readPushedMessage also needs
 * when it splits the header lines.
 */
#include "tools/phone/map/map_documents.h"

#include <sstream>

namespace veltramonic::phone::map {
namespace {

constexpr const char* kCrLf = "\r\n";
// Subject length in bytes, not characters.
constexpr std::size_t kSubjectLength = 40;

std::string attribute(const std::string& name, const std::string& value) {
  return " " + name + "=\"" + xmlEscaped(value) + "\"";
}

// The first characters of a text, cut at a character boundary (never inside a UTF-8 sequence).
std::string subjectOf(const std::string& text) {
  if (text.size() <= kSubjectLength) {
    return text;
  }
  std::size_t end = kSubjectLength;
  // text[end] is the first byte left out; while it is a UTF-8 continuation byte (10xxxxxx) the cut
  // moves back, so a three-byte character starting at byte 39 is dropped whole and 39 bytes
  // remain.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    --end;
  }
  return text.substr(0, end);
}

std::string joinNumbers(const std::vector<Contact>& contacts) {
  std::string text;
  for (const auto& contact : contacts) {
    text += (text.empty() ? "" : ";") + contact.number;
  }
  return text;
}

std::string joinNames(const std::vector<Contact>& contacts) {
  std::string text;
  for (const auto& contact : contacts) {
    text += (text.empty() ? "" : ";") + contact.name;
  }
  return text;
}

std::string vCard(const std::string& name, const std::string& number) {
  std::string card = std::string("BEGIN:VCARD") + kCrLf + "VERSION:2.1" + kCrLf;
  const std::size_t space = name.rfind(' ');
  // The last word becomes the family name: "Mary Ann Smith" gives "Smith;Mary Ann"; a name without
  // a space stays whole, and an empty name leaves "N:" with no FN line.
  const std::string structured =
      space == std::string::npos ? name : name.substr(space + 1) + ";" + name.substr(0, space);
  card += "N:" + structured + kCrLf;
  if (!name.empty()) {
    card += "FN:" + name + kCrLf;
  }
  card += "TEL:" + number + kCrLf + "END:VCARD" + kCrLf;
  return card;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (;;) {
    // Each CR LF ends a line; the text after the last one becomes a final line, empty when the
    // text ends with CR LF.
    const std::size_t end = text.find(kCrLf, at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at));
      return lines;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
}

}  // namespace

std::string xmlEscaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      // Newlines and carriage returns go as character references because an XML parser turns raw
      // ones inside an attribute value into spaces.
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string messagesListing(MessageStore& store, const std::vector<const Message*>& messages,
                            std::uint32_t attributes) {
  // A mask of 0 asks for every attribute.
  const std::uint32_t wanted = attributes == 0 ? mask::kAll : attributes;
  std::string xml = "<MAP-msg-listing version=\"1.1\">\n";
  for (const Message* message : messages) {
    const bool incoming = message->incoming;
    // Incoming messages went to the phone's own number (with no name) and come from their sender;
    // outgoing ones come from the own number and go to their recipients.
    const std::vector<Contact> self = {Contact{"", store.ownNumber()}};
    const std::vector<Contact>& to = incoming ? self : message->recipients;
    const Contact from = incoming ? message->sender : Contact{"", store.ownNumber()};
    xml += "<msg" + attribute("handle", store.handleOf(*message));
    const auto add = [&](std::uint32_t bit, const char* name, const std::string& value) {
      if ((wanted & bit) != 0) {
        xml += attribute(name, value);
      }
    };
    add(mask::kSubject, "subject", subjectOf(message->text));
    add(mask::kDatetime, "datetime", message->datetime);
    add(mask::kSenderName, "sender_name", from.name);
    add(mask::kSenderAddressing, "sender_addressing", from.number);
    add(mask::kRecipientName, "recipient_name", joinNames(to));
    add(mask::kRecipientAddressing, "recipient_addressing", joinNumbers(to));
    add(mask::kType, "type", message->mms ? "MMS" : "SMS_GSM");
    add(mask::kSize, "size", std::to_string(message->text.size()));
    // These attributes are fixed: every message reads as fully received, textual, without
    // attachments, of normal priority and unprotected.
    add(mask::kReceptionStatus, "reception_status", "complete");
    add(mask::kText, "text", "yes");
    add(mask::kAttachmentSize, "attachment_size", "0");
    add(mask::kPriority, "priority", "no");
    add(mask::kRead, "read", message->read ? "yes" : "no");
    add(mask::kSent, "sent", message->sent ? "yes" : "no");
    add(mask::kProtected, "protected", "no");
    add(mask::kConversationId, "conversation_id", message->conversationId);
    add(mask::kDirection, "direction", incoming ? "incoming" : "outgoing");
    xml += "/>\n";
  }
  return xml + "</MAP-msg-listing>\n";
}

std::string conversationListing(MessageStore& store,
                                const std::vector<const Conversation*>& conversations) {
  std::string xml = "<MAP-convo-listing version=\"1.0\">\n";
  for (const Conversation* conversation : conversations) {
    const Message* latest = store.latestIn(conversation->id);
    bool unread = false;
    for (const Message* message : store.messages()) {
      // A conversation reads as unread when any of its messages outside the deleted folder is
      // unread; the whole store is scanned for each conversation.
      unread = unread || (message->conversationId == conversation->id && !message->read &&
                          message->folder != Folder::kDeleted);
    }
    xml += "<conversation" + attribute("id", conversation->id) +
           attribute("name", conversation->name) +
           attribute("last_activity", latest != nullptr ? latest->datetime : "") +
           attribute("read_status", unread ? "no" : "yes") + attribute("version_counter", "1") +
           attribute("summary", latest != nullptr ? subjectOf(latest->text) : "") +
           attribute("message_count", std::to_string(store.countIn(conversation->id))) + ">\n";
    for (const Contact& participant : conversation->participants) {
      xml += "<participant" + attribute("uci", "tel:" + participant.number) +
             attribute("display_name", participant.name) + attribute("chat_state", "0") +
             attribute("x_bt_uci", participant.number) + attribute("name", participant.name) +
             "/>\n";
    }
    xml += "</conversation>\n";
  }
  return xml + "</MAP-convo-listing>\n";
}

std::string folderListing(const std::vector<std::string>& folders) {
  std::string xml =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\n"
      "<folder-listing version=\"1.0\">\n";
  for (const auto& folder : folders) {
    xml += "<folder" + attribute("name", folder) + "/>\n";
  }
  return xml + "</folder-listing>\n";
}

std::string bMessageOf(MessageStore& store, const Message& message) {
  std::string text;
  // Line ends inside the text travel as CR LF, like every other line of the document.
  for (std::size_t i = 0; i < message.text.size(); ++i) {
    // A bare LF becomes CR LF; an LF already after CR is copied as is, so "a\r\nb" stays and
    // "a\nb" gains a CR.
    if (message.text[i] == '\n' && (i == 0 || message.text[i - 1] != '\r')) {
      text += kCrLf;
    } else {
      text += message.text[i];
    }
  }
  // LENGTH below counts this whole block with its BEGIN and END lines: the text "hi" gives 11 + 2
  // + 2 + 9 = 24.
  const std::string content = std::string("BEGIN:MSG") + kCrLf + text + kCrLf + "END:MSG" + kCrLf;
  std::string out = std::string("BEGIN:BMSG") + kCrLf + "VERSION:1.0" + kCrLf +
                    "STATUS:" + (message.read ? "READ" : "UNREAD") + kCrLf +
                    "TYPE:" + (message.mms ? "MMS" : "SMS_GSM") + kCrLf + "FOLDER:telecom/msg/" +
                    folderName(message.folder) + kCrLf;
  // The originator vCard precedes the envelope: the sender for incoming messages, the nameless own
  // number otherwise.
  if (message.incoming) {
    out += vCard(message.sender.name, message.sender.number);
  } else {
    out += vCard("", store.ownNumber());
  }
  out += std::string("BEGIN:BENV") + kCrLf;
  // The envelope names the recipients: the own number for incoming messages, each recipient for
  // outgoing ones.
  if (message.incoming) {
    out += vCard("", store.ownNumber());
  } else {
    for (const auto& recipient : message.recipients) {
      out += vCard(recipient.name, recipient.number);
    }
  }
  out += std::string("BEGIN:BBODY") + kCrLf + "CHARSET:UTF-8" + kCrLf +
         "LENGTH:" + std::to_string(content.size()) + kCrLf + content + "END:BBODY" + kCrLf +
         "END:BENV" + kCrLf + "END:BMSG" + kCrLf;
  return out;
}

std::string eventReportOf(const EventReport& event) {
  std::string xml = "<MAP-event-report version=\"1.2\">\n<event" + attribute("type", event.type) +
                    attribute("handle", event.handle) + attribute("folder", event.folder);
  // Optional attributes are left out entirely when empty rather than sent as empty values.
  if (!event.oldFolder.empty()) {
    xml += attribute("old_folder", event.oldFolder);
  }
  xml += attribute("msg_type", event.messageType);
  if (!event.datetime.empty()) {
    xml += attribute("datetime", event.datetime);
  }
  if (!event.subject.empty()) {
    xml += attribute("subject", event.subject);
  }
  if (!event.senderName.empty()) {
    xml += attribute("sender_name", event.senderName);
  }
  if (!event.conversationId.empty()) {
    xml += attribute("conversation_id", event.conversationId);
  }
  return xml + "/>\n</MAP-event-report>\n";
}

std::optional<PushedMessage> readPushedMessage(const std::string& bMessage) {
  const std::size_t begin = bMessage.find("BEGIN:MSG\r\n");
  const std::size_t end = bMessage.rfind("\r\nEND:MSG\r\n");
  // end is where "\r\nEND:MSG\r\n" starts; for an empty text it shares the CR LF of the BEGIN:MSG
  // line, so end equals begin + 9, the smallest value accepted.
  if (begin == std::string::npos || end == std::string::npos || end < begin + 9) {
    return std::nullopt;
  }
  PushedMessage pushed;
  // The text starts after the 11 bytes of "BEGIN:MSG\r\n" and ends before the CR LF that opens the
  // END:MSG line; end = begin + 9 yields empty text.
  pushed.text = end < begin + 11 ? "" : bMessage.substr(begin + 11, end - begin - 11);
  // Only the lines before BEGIN:MSG are scanned, so the message text is never taken for header
  // lines.
  const std::vector<std::string> lines = splitLines(bMessage.substr(0, begin));
  if (lines.size() < 2 || lines[0] != "BEGIN:BMSG" || lines[1] != "VERSION:1.0") {
    return std::nullopt;
  }
  bool inEnvelope = false;
  bool inBody = false;
  for (const auto& line : lines) {
    if (line == "BEGIN:BENV") {
      inEnvelope = true;
    } else if (line == "BEGIN:BBODY") {
      inBody = true;
    } else if (!inEnvelope && line.rfind("TYPE:", 0) == 0) {
      pushed.type = line.substr(5);
    } else if (inEnvelope && !inBody &&
               (line.rfind("TEL:", 0) == 0 || line.rfind("TEL;", 0) == 0)) {
      const std::size_t colon = line.find(':');
      // A TEL line with nothing after its colon adds no recipient.
      if (colon + 1 < line.size()) {
        pushed.recipients.push_back(line.substr(colon + 1));
      }
    } else if (inBody && line.rfind("CHARSET:", 0) == 0) {
      pushed.charset = line.substr(8);
    }
  }
  const std::string tail = bMessage.substr(end + 11);
  // Accepted only with an envelope, a body, a type, at least one recipient, and both END:BBODY and
  // END:BMSG after the message text.
  if (!inEnvelope || !inBody || pushed.type.empty() || pushed.recipients.empty() ||
      tail.find("END:BBODY\r\n") == std::string::npos ||
      tail.find("END:BMSG") == std::string::npos) {
    return std::nullopt;
  }
  return pushed;
}

}  // namespace veltramonic::phone::map
