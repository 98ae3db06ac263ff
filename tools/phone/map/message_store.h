#pragma once

// The phone's messages: the four folders of telecom/msg, conversations with their participants,
// and handles in the style of the phone (16 hex digits, or decimal like iOS). Not thread-safe:
// the message server serialises every use.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace veltramonic::phone::map {

enum class Folder { kInbox, kSent, kOutbox, kDeleted };

const char* folderName(Folder folder);
std::optional<Folder> folderFromName(const std::string& name);

struct Contact {
  std::string name;
  std::string number;
};

struct Conversation {
  std::string id;  // 32 upper-case hex digits (128 bits)
  std::string name;
  std::vector<Contact> participants;
};

struct Message {
  std::uint64_t number = 0;  // the handle's value
  Folder folder = Folder::kInbox;
  Folder folderBeforeDelete = Folder::kInbox;
  std::string conversationId;
  bool incoming = true;
  Contact sender;                   // incoming: who sent it
  std::vector<Contact> recipients;  // outgoing: who it goes to
  std::string datetime;             // YYYYMMDDTHHMMSS, phone-local
  std::string text;
  bool read = false;
  bool sent = false;
  bool mms = false;
};

enum class HandleStyle { kHex, kDecimal };

class MessageStore {
 public:
  MessageStore(HandleStyle style, std::string ownNumber);

  const std::string& ownNumber() const { return ownNumber_; }
  std::string handleOf(const Message& message) const;
  // The message a handle names, in the store's style (hex in either case, leading zeros
  // allowed; decimal digits only); nullptr when none.
  Message* find(const std::string& handle);

  // Adds with the next handle, or with `number` when it is given and not below the next (a test
  // makes handles jump); later handles follow it.
  Message& add(Message message, std::optional<std::uint64_t> number = std::nullopt);
  void erase(std::uint64_t number);

  const Conversation& addConversation(Conversation conversation);
  const Conversation* conversation(const std::string& id) const;
  // The conversation with exactly these numbers (in any order); a new one when none has them.
  const Conversation& conversationWith(const std::vector<Contact>& participants);
  const std::vector<Conversation>& conversations() const { return conversations_; }

  // Every message, oldest handle first.
  std::vector<const Message*> messages() const;
  // A conversation's newest message, or nullptr; deleted messages do not count.
  const Message* latestIn(const std::string& conversationId) const;
  std::size_t countIn(const std::string& conversationId) const;

  // The phone's clock for new messages: one minute after the newest message so far.
  std::string nextTimestamp();
  void setClock(std::int64_t secondsSinceEpoch) { clock_ = secondsSinceEpoch; }

  // The phone book the sample data drew its participants from (served by PBAP later).
  std::vector<Contact>& phoneBook() { return phoneBook_; }

 private:
  HandleStyle style_;
  std::string ownNumber_;
  std::uint64_t nextNumber_ = 1;
  std::map<std::uint64_t, Message> messages_;
  std::vector<Conversation> conversations_;
  std::vector<Contact> phoneBook_;
  std::int64_t clock_ = 0;
  std::uint64_t conversationSerial_ = 0;
};

// "YYYYMMDDTHHMMSS" of seconds since the epoch, in UTC.
std::string timestampOf(std::int64_t secondsSinceEpoch);

}  // namespace veltramonic::phone::map
