/*
 * Builds the outgoing bMessage as one string. Recipients are checked first and the text is
 * escaped; then the envelope is appended line by line. The result is moved into the caller's
 * string only at the end, so a refusal leaves that string untouched.
 */
#include "core/bt/map/bmsg_builder.h"

#include "core/bt/map/bmsg_escaping.h"
#include "core/common/error_codes.h"
#include "core/common/logging.h"

namespace veltramonic {
namespace {

// "BEGIN:MSG" CR LF, the CR LF after the text, "END:MSG" CR LF.
constexpr size_t kMessageFraming = 22;

}  // namespace

boost::system::error_code BmsgBuilder::buildSendBmsg(
    const std::string& text, const std::vector<std::string>& recipientNumbers, bool isMms,
    std::string& bmsg) {
  // Every number is checked before anything is written. An empty list passes and gives an envelope
  // with no vCard.
  for (size_t i = 0; i < recipientNumbers.size(); ++i) {
    if (recipientNumbers[i].find_first_of("\r\n") != std::string::npos) {
      VLT_LOG(kLogError, "recipient %zu holds a line break: refused", i);
      VLT_LOG_PRIVATE(kLogError, "refused recipient: %s", recipientNumbers[i].c_str());
      return SmsErrors::code(SmsErrors::InvalidParameter);
    }
  }
  const std::string escaped = escapeBmsgText(text);
  std::string out;
  out.reserve(escaped.size() + 200 + 64 * recipientNumbers.size());
  out += "BEGIN:BMSG\r\n";
  out += "VERSION:1.0\r\n";
  out += "STATUS:UNREAD\r\n";
  out += isMms ? "TYPE:MMS\r\n" : "TYPE:SMS_GSM\r\n";
  out += "FOLDER:\r\n";
  out += "BEGIN:BENV\r\n";
  for (const auto& number : recipientNumbers) {
    out += "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:\r\nN:\r\nTEL:";
    out += number;
    out += "\r\nEND:VCARD\r\n";
  }
  out += "BEGIN:BBODY\r\n";
  out += "CHARSET:UTF-8\r\n";
  // LENGTH counts the escaped text plus the framing: for the text "hi" that is 2 + 22 = 24.
  out += "LENGTH:" + std::to_string(escaped.size() + kMessageFraming) + "\r\n";
  out += "BEGIN:MSG\r\n";
  out += escaped;
  out += "\r\nEND:MSG\r\n";
  out += "END:BBODY\r\n";
  out += "END:BENV\r\n";
  out += "END:BMSG\r\n";
  bmsg = std::move(out);
  return {};
}

}  // namespace veltramonic
