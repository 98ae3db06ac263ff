#pragma once

// Reads what the phone sends for messages: the bMessage of one message (its envelope, the
// properties before it, its text) and the conversation listing. Failures are
// SmsErrors::ParseError; the failing document goes to the private log after a line without it.

#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <string>
#include <vector>

#include "core/bt/map/sms_model.h"

namespace veltramonic {

class SmsParser {
 public:
  SmsParser() = delete;

  // The vCards of the bMessage: those before the envelope are the originator's, those inside it
  // the recipients'. The walk ends at the body (BEGIN:BBODY) or at END:BENV, so a text line
  // that looks like a property is never taken for one. Outputs are cleared first.
  static void getBmsgInfo(const std::string& bmsg, std::vector<std::string>& recipientNumbers,
                          std::vector<std::string>& recipientNames,
                          std::vector<std::string>& originatorNumbers,
                          std::vector<std::string>& originatorNames, std::string& status,
                          std::string& type);

  // The value of a property line "<key>:..." before the envelope.
  static boost::system::error_code getBmsgPreBenvValue(const std::string& bmsg,
                                                       const std::string& key, std::string& value);
  static boost::system::error_code getBmsgFolder(const std::string& bmsg, std::string& folder);
  static boost::system::error_code getBmsgStatus(const std::string& bmsg, std::string& status);

  // The text between BEGIN:MSG and the last END:MSG, unescaped, with CR LF turned into LF.
  static boost::system::error_code getBmsgTextBody(const std::string& bmsg, std::string& text);

  // Appends one conversation per accepted entry of an x-bt/MAP-convo-listing document.
  static boost::system::error_code parseConvoListXml(
      const std::string& xml, std::vector<boost::shared_ptr<SmsConversation>>& conversations);
};

}  // namespace veltramonic
