#pragma once

// The bMessage the PC pushes to the phone to send a message: no originator, one vCard per
// recipient, the text escaped so that none of its lines can end the body.

#include <boost/system/error_code.hpp>
#include <string>
#include <vector>

namespace veltramonic {

class BmsgBuilder {
 public:
  BmsgBuilder() = delete;

  // Writes the bMessage for `text` (UTF-8) to `recipientNumbers` into `bmsg`. A number that
  // holds CR or LF would add lines of its own to the envelope: it is refused with
  // SmsErrors::InvalidParameter and `bmsg` is left as it was.
  static boost::system::error_code buildSendBmsg(const std::string& text,
                                                 const std::vector<std::string>& recipientNumbers,
                                                 bool isMms, std::string& bmsg);
};

}  // namespace veltramonic
