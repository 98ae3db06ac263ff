/*
 * Keeps messages keyed by their number and a list of conversations in memory, and maps numbers to
 * handles and back in the decimal or 16-digit hex style chosen at construction. Conversations are
 * found by the set of their participants' numbers, or created with a serial-based id and
 * phone-book names. A private clock makes each timestamp a minute later than the one before, and
 * the folder names map both ways to the Folder values.
 */
#include "tools/phone/map/message_store.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <set>

namespace veltramonic::phone::map {

// "?" is returned only for a value outside the four folders.
const char* folderName(Folder folder) {
  switch (folder) {
    case Folder::kInbox:
      return "inbox";
    case Folder::kSent:
      return "sent";
    case Folder::kOutbox:
      return "outbox";
    case Folder::kDeleted:
      return "deleted";
  }
  return "?";
}

// Matching is exact, so "Inbox" gives nullopt.
std::optional<Folder> folderFromName(const std::string& name) {
  for (const Folder folder : {Folder::kInbox, Folder::kSent, Folder::kOutbox, Folder::kDeleted}) {
    if (name == folderName(folder)) {
      return folder;
    }
  }
  return std::nullopt;
}

std::string timestampOf(std::int64_t secondsSinceEpoch) {
  const std::time_t time = static_cast<std::time_t>(secondsSinceEpoch);
  std::tm parts{};
  // Broken down in UTC, so the same seconds always give the same text.
  gmtime_r(&time, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &parts);
  return text;
}

MessageStore::MessageStore(HandleStyle style, std::string ownNumber)
    : style_(style), ownNumber_(std::move(ownNumber)) {}

// Message 26 is "26" in decimal style and "000000000000001A" in hex style.
std::string MessageStore::handleOf(const Message& message) const {
  char text[24];
  if (style_ == HandleStyle::kDecimal) {
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(message.number));
  } else {
    std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(message.number));
  }
  return text;
}

Message* MessageStore::find(const std::string& handle) {
  const bool decimal = style_ == HandleStyle::kDecimal;
  const char* digits = decimal ? "0123456789" : "0123456789abcdefABCDEF";
  // Empty, over-long or non-digit handles are refused before parsing; hex handles may use either
  // case and may omit leading zeros, so "1a" finds message 26.
  if (handle.empty() || handle.size() > (decimal ? 20 : 16) ||
      handle.find_first_not_of(digits) != std::string::npos) {
    return nullptr;
  }
  const std::uint64_t number = std::stoull(handle, nullptr, decimal ? 10 : 16);
  const auto found = messages_.find(number);
  return found == messages_.end() ? nullptr : &found->second;
}

Message& MessageStore::add(Message message, std::optional<std::uint64_t> number) {
  // A requested number is used only if it is not below nextNumber_: with nextNumber_ 5, asking for
  // 3 gives 5 and asking for 9 gives 9, after which nextNumber_ is 10.
  message.number = number && *number >= nextNumber_ ? *number : nextNumber_;
  nextNumber_ = message.number + 1;
  return messages_[message.number] = std::move(message);
}

void MessageStore::erase(std::uint64_t number) {
  messages_.erase(number);
}

const Conversation& MessageStore::addConversation(Conversation conversation) {
  conversations_.push_back(std::move(conversation));
  return conversations_.back();
}

const Conversation* MessageStore::conversation(const std::string& id) const {
  for (const auto& conversation : conversations_) {
    // Ids compare without regard to case.
    if (conversation.id.size() == id.size() &&
        std::equal(id.begin(), id.end(), conversation.id.begin(),
                   [](char a, char b) { return std::toupper(a) == std::toupper(b); })) {
      return &conversation;
    }
  }
  return nullptr;
}

// The match is on the set of numbers, so order and duplicates do not matter: {555, 777} matches a
// conversation of {777, 555}.
const Conversation& MessageStore::conversationWith(const std::vector<Contact>& participants) {
  std::set<std::string> wanted;
  for (const auto& contact : participants) {
    wanted.insert(contact.number);
  }
  for (const auto& conversation : conversations_) {
    std::set<std::string> numbers;
    for (const auto& contact : conversation.participants) {
      numbers.insert(contact.number);
    }
    if (numbers == wanted) {
      return conversation;
    }
  }
  Conversation conversation;
  char id[40];
  // The id is a fixed 8-character prefix followed by the serial in 24 uppercase hex digits, 32
  // characters in all.
  std::snprintf(id, sizeof id, "C0FFEE00%024llX",
                static_cast<unsigned long long>(++conversationSerial_));
  conversation.id = id;
  for (const auto& contact : participants) {
    Contact named = contact;
    for (const auto& known : phoneBook_) {
      if (known.number == contact.number && named.name.empty()) {
        named.name = known.name;
      }
    }
    // Names are joined with ", ", using the number when no name is known: Ann and an unknown 555
    // give "Ann, 555".
    conversation.name +=
        (conversation.name.empty() ? "" : ", ") + (named.name.empty() ? named.number : named.name);
    conversation.participants.push_back(named);
  }
  return addConversation(std::move(conversation));
}

std::vector<const Message*> MessageStore::messages() const {
  std::vector<const Message*> all;
  for (const auto& entry : messages_) {
    all.push_back(&entry.second);
  }
  return all;
}

const Message* MessageStore::latestIn(const std::string& conversationId) const {
  const Message* latest = nullptr;
  for (const auto& [number, message] : messages_) {
    // With >=, a later message in iteration order wins a tie on datetime.
    if (message.conversationId == conversationId && message.folder != Folder::kDeleted &&
        (latest == nullptr || message.datetime >= latest->datetime)) {
      latest = &message;
    }
  }
  return latest;
}

std::size_t MessageStore::countIn(const std::string& conversationId) const {
  return static_cast<std::size_t>(
      std::count_if(messages_.begin(), messages_.end(), [&](const auto& entry) {
        return entry.second.conversationId == conversationId &&
               entry.second.folder != Folder::kDeleted;
      }));
}

std::string MessageStore::nextTimestamp() {
  // Each call moves the clock one minute on, so timestamps never repeat and always increase.
  clock_ += 60;
  return timestampOf(clock_);
}

}  // namespace veltramonic::phone::map
