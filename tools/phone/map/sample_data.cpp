/*
 * Draws the phone book and then the conversations from one SplitMix stream seeded by the shape, so
 * the order and number of draws fix every name, number, text and time. Adding, removing or
 * reordering any draw changes everything generated after it for the same seed.
 */
#include "tools/phone/map/sample_data.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace veltramonic::phone::map {
namespace {

// A small generator of our own: std's distributions differ between library versions, and the
// same seed must give the same phone everywhere.
class SplitMix {
 public:
  explicit SplitMix(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Reduces one 64-bit draw modulo bound; bound must be non-zero.
  std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }

 private:
  std::uint64_t state_;
};

const char* const kFirstNames[] = {"Ada",   "Björn", "Chloé", "Dmitri", "Emeka", "Fatima",
                                   "Grace", "Hiro",  "Ines",  "Jonas",  "Keiko", "Luca",
                                   "Maya",  "Nour",  "Oskar", "Priya",  "Quinn", "Rosa"};
const char* const kLastNames[] = {"Okafor", "Lindqvist", "Moreau", "Ivanova", "Tanaka",
                                  "García", "Novak",     "Haddad", "Schmidt", "Rossi"};
const char* const kWords[] = {"see",    "you",   "at",     "the",     "station", "tonight",
                              "thanks", "for",   "lunch",  "running", "late",    "call",
                              "me",     "when",  "free",   "bring",   "keys",    "great",
                              "idea",   "maybe", "friday", "😀",       "ok",      "dinner"};

// 2026-01-05 08:00:00 UTC: sample messages start here.
constexpr std::int64_t kFirstMessageTime = 1767600000;

std::string sentence(SplitMix& random) {
  // Two to eight words, since below(7) yields 0 to 6.
  const std::size_t count = 2 + random.below(7);
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text +=
        (i == 0 ? "" : " ") + std::string(kWords[random.below(sizeof kWords / sizeof kWords[0])]);
  }
  return text;
}

}  // namespace

void fillSampleData(const SampleShape& shape, MessageStore& store) {
  SplitMix random(shape.seed);
  std::vector<Contact>& book = store.phoneBook();
  for (std::size_t i = 0; i < shape.contacts; ++i) {
    Contact contact;
    contact.name =
        std::string(kFirstNames[random.below(sizeof kFirstNames / sizeof kFirstNames[0])]) + " " +
        kLastNames[random.below(sizeof kLastNames / sizeof kLastNames[0])];
    char number[64];
    // Distinct by construction: the index is part of the number.
    std::snprintf(number, sizeof number, "+1555%03zu%04zu", i, random.below(10000));
    contact.number = number;
    book.push_back(contact);
  }
  std::int64_t latest = kFirstMessageTime;
  for (std::size_t c = 0; c < shape.conversations; ++c) {
    // Conversation c takes book[2c], and every fourth one (c = 3, 7, …) adds book[2c+1]. For
    // example, c = 3 gives book[6] and book[7]; indices wrap round a short phone book, which must
    // not be empty.
    std::vector<Contact> participants = {book[(2 * c) % book.size()]};
    if (c % 4 == 3) {
      participants.push_back(book[(2 * c + 1) % book.size()]);
    }
    const Conversation& conversation = store.conversationWith(participants);
    const std::string id = conversation.id;
    // Each conversation starts somewhere within the first day, and each message follows the
    // previous one by 60 to 7259 seconds.
    std::int64_t time = kFirstMessageTime + static_cast<std::int64_t>(random.below(86400));
    for (std::size_t m = 0; m < shape.messagesPerConversation; ++m) {
      time += 60 + static_cast<std::int64_t>(random.below(7200));
      Message message;
      message.conversationId = id;
      message.incoming = random.below(2) == 0;
      message.datetime = timestampOf(time);
      message.text = sentence(random);
      if (message.incoming) {
        message.folder = Folder::kInbox;
        message.sender = participants[random.below(participants.size())];
        // The newest incoming messages of a conversation are often still unread.
        message.read = m + 2 < shape.messagesPerConversation || random.below(2) == 0;
      } else {
        message.folder = Folder::kSent;
        message.recipients = participants;
        message.read = true;
        message.sent = true;
      }
      store.add(message);
    }
    latest = std::max(latest, time);
  }
  // The latest end time over all conversations, so nextTimestamp continues after the newest sample
  // message.
  store.setClock(latest);
}

}  // namespace veltramonic::phone::map
