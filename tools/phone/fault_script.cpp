/*
 * Parses SERVICE:KIND:N[:CODE] fault rules and keeps each service's packet count and pending
 * faults. Relay threads call onPacket() for each packet and, for a hold, block in waitForRelease()
 * until the control side calls release(). One mutex guards the count, the pending list and the
 * release count.
 */
#include "tools/phone/fault_script.h"

#include <algorithm>
#include <sstream>

namespace veltramonic::phone {
namespace {

std::uint64_t parseNumber(const std::string& text, const char* what) {
  std::size_t used = 0;
  unsigned long long value = 0;
  try {
    // Base 0 accepts decimal, 0x-hex and leading-0 octal.
    value = std::stoull(text, &used, 0);
  } catch (const std::exception&) {
    used = 0;
  }
  // stoull accepts a leading '-' and negates the value, so that is refused here. Trailing
  // characters leave used short of the size.
  if (text.empty() || used != text.size() || text[0] == '-') {
    throw std::invalid_argument(std::string(what) + " '" + text + "' is not a number");
  }
  return value;
}

}  // namespace

const char* faultKindName(FaultKind kind) {
  switch (kind) {
    case FaultKind::kDrop:
      return "drop";
    case FaultKind::kSilent:
      return "silent";
    case FaultKind::kHold:
      return "hold";
    case FaultKind::kError:
      return "error";
    case FaultKind::kNone:
      break;
  }
  return "none";
}

FaultRule FaultRule::parse(const std::string& text) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, ':');) {
    parts.push_back(part);
  }
  if (parts.size() < 3) {
    throw std::invalid_argument("fault '" + text + "' is not SERVICE:KIND:N[:CODE]");
  }
  FaultRule rule;
  rule.service = parts[0];
  const std::string& kind = parts[1];
  rule.kind = kind == "drop"     ? FaultKind::kDrop
              : kind == "silent" ? FaultKind::kSilent
              : kind == "hold"   ? FaultKind::kHold
              : kind == "error"  ? FaultKind::kError
                                 : FaultKind::kNone;
  if (rule.kind == FaultKind::kNone) {
    throw std::invalid_argument("fault kind '" + kind + "' is not drop, silent, hold or error");
  }
  rule.packet = parseNumber(parts[2], "packet number");
  if (rule.packet == 0) {
    throw std::invalid_argument("packet numbers start at 1");
  }
  // The part count is checked only after the kind and packet number, so those errors are reported
  // first.
  const std::size_t expected = rule.kind == FaultKind::kError ? 4 : 3;
  if (parts.size() != expected) {
    throw std::invalid_argument(rule.kind == FaultKind::kError
                                    ? "an error fault needs its response code: SERVICE:error:N:CODE"
                                    : "only an error fault takes a response code");
  }
  if (rule.kind == FaultKind::kError) {
    const std::uint64_t code = parseNumber(parts[3], "response code");
    // Informational and success codes would not end the request.
    if (code > 0xFF || (code & 0x7F) < 0x30) {
      throw std::invalid_argument("response code '" + parts[3] + "' is not an error (0x30..0x7F)");
    }
    // Setting the final bit means a code given as 0x43 is sent as 0xC3.
    rule.code = static_cast<std::uint8_t>(code | 0x80);
  }
  return rule;
}

void FaultScript::add(FaultKind kind, std::uint64_t packet, std::uint8_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  // N counts from the current total. For example, with 5 packets counted, packet 2 fires at 7, the
  // second packet to arrive after this call.
  pending_.push_back(Pending{kind, packets_ + packet, code});
}

FaultAction FaultScript::onPacket() {
  std::lock_guard<std::mutex> lock(mutex_);
  FaultAction action;
  action.packet = ++packets_;
  // Only the first fault due at this count fires.
  const auto due = std::find_if(pending_.begin(), pending_.end(),
                                [this](const Pending& fault) { return fault.at == packets_; });
  if (due != pending_.end()) {
    action.kind = due->kind;
    action.code = due->code;
    // This snapshot means only a release() after this packet was counted frees it; earlier
    // releases do not.
    action.releases = releases_;
    pending_.erase(due);
  }
  return action;
}

std::uint64_t FaultScript::packets() {
  std::lock_guard<std::mutex> lock(mutex_);
  return packets_;
}

void FaultScript::release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The count rises under the lock, and waiters are woken after it is dropped.
    ++releases_;
  }
  released_.notify_all();
}

void FaultScript::waitForRelease(const FaultAction& action) {
  std::unique_lock<std::mutex> lock(mutex_);
  released_.wait(lock, [&] { return releases_ > action.releases; });
}

}  // namespace veltramonic::phone
