// The conversation listing comes from the phone. Whatever it holds, parsing answers with a
// code; a failed parse appends nothing; every conversation kept has as many names as numbers,
// its identifier joined from them, no WAP push participant, and a summary that never ends in a
// replacement character.

#include <boost/make_shared.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/bt/map/sms_parser.h"
#include "core/bt/map/sms_utils.h"
#include "fuzz/fuzz_text_checks.h"

using namespace veltramonic;
using fuzzing::check;
using fuzzing::checkWide;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string xml(reinterpret_cast<const char*>(data), size);
  std::vector<boost::shared_ptr<SmsConversation>> conversations{
      boost::make_shared<SmsConversation>()};
  if (SmsParser::parseConvoListXml(xml, conversations)) {
    check(conversations.size() == 1);
    return 0;
  }
  for (size_t i = 1; i < conversations.size(); ++i) {
    const SmsConversation& c = *conversations[i];
    check(c.groupNames.size() == c.groupNumbers.size());
    check(c.btUci == SmsUtils::joinNumbers(c.groupNumbers));
    check(c.btUci.find(L"WAP_PUSH_SI") == std::wstring::npos &&
          c.btUci.find(L"WAPPUSH_SI") == std::wstring::npos);
    check(c.summary.empty() || c.summary.back() != L'\uFFFD');
    checkWide(c.btUci);
    checkWide(c.displayName);
    checkWide(c.summary);
    checkWide(c.lastActivity);
  }
  return 0;
}
