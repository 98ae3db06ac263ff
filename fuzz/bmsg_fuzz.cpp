// A bMessage comes from the phone: whatever its bytes, reading it answers with a code and stays
// inside them, and a message made from it always exists. The input also serves as a message to
// push ("<number>\0<text>"): the pushed bMessage must read back as the same recipient, type and
// text, and escaping then unescaping any text must give it back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/bt/map/bmsg_builder.h"
#include "core/bt/map/bmsg_escaping.h"
#include "core/bt/map/listed_message.h"
#include "core/bt/map/sms_parser.h"

namespace {

using namespace veltramonic;

void check(bool holds) {
  if (!holds) {
    std::abort();
  }
}

std::string crLfToLf(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      out.push_back(text[i]);
    }
  }
  return out;
}

void readReceived(const std::string& bmsg) {
  std::vector<std::string> recipientNumbers, recipientNames, originatorNumbers, originatorNames;
  std::string status, type, value, text;
  SmsParser::getBmsgInfo(bmsg, recipientNumbers, recipientNames, originatorNumbers, originatorNames,
                         status, type);
  for (const auto& number : recipientNumbers) {
    check(!number.empty() && number.find("\r\n") == std::string::npos);
  }
  if (!SmsParser::getBmsgFolder(bmsg, value)) {
    check(value.size() < bmsg.size() && value.find("\r\n") == std::string::npos);
  }
  if (!SmsParser::getBmsgTextBody(bmsg, text)) {
    check(text.size() <= bmsg.size());
  }
  MessageListingEntry entry;
  entry.handle = "1";
  const auto message = buildListedMessage(entry, bmsg, L"+15550100");
  check(message != nullptr && message->status >= SMS_STATUS_INCOMING_UNREAD &&
        message->status <= SMS_STATUS_OUTGOING_SENT);
}

void pushAndReadBack(const std::string& input) {
  const size_t split = input.find('\0');
  const std::string number = split == std::string::npos ? "+15550100" : input.substr(0, split);
  const std::string text = split == std::string::npos ? input : input.substr(split + 1);
  check(unescapeBmsgText(escapeBmsgText(text)) == text);

  std::string bmsg = "unchanged";
  const auto ec = BmsgBuilder::buildSendBmsg(text, {number}, false, bmsg);
  if (number.find_first_of("\r\n") != std::string::npos) {
    check(ec && bmsg == "unchanged");
    return;
  }
  check(!ec);
  std::vector<std::string> recipientNumbers, recipientNames, originatorNumbers, originatorNames;
  std::string status, type, body;
  SmsParser::getBmsgInfo(bmsg, recipientNumbers, recipientNames, originatorNumbers, originatorNames,
                         status, type);
  check(originatorNumbers.empty() && status == "UNREAD" && type == "SMS_GSM");
  check(number.empty() ? recipientNumbers.empty()
                       : recipientNumbers == std::vector<std::string>{number});
  check(!SmsParser::getBmsgTextBody(bmsg, body));
  check(body == crLfToLf(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  readReceived(input);
  pushAndReadBack(input);
  return 0;
}
