/*
 * The contact model's constructors and validity test: version starts at -1, timestamps at all
 * zeros and call type at Unknown.
 */
#include "core/bt/pbap/contact.h"

#include <json/value.h>

namespace veltramonic {

Contact::Contact() : version(-1) {}

Contact::Contact(const Contact& other) = default;

Contact::~Contact() = default;

bool Contact::isValid() const {
  return !name.empty() || !handle.empty() || !numbers.empty();
}

CallHistoryRecord::Timestamp::Timestamp() : sec(0), min(0), hour(0), day(0), month(0), year(0) {}

CallHistoryRecord::CallHistoryRecord() : type(Unknown) {}

}  // namespace veltramonic
