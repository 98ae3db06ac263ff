#pragma once

// Sample conversations and a phone book drawn from a seed, so that every run with the same seed
// holds the same messages, handles and names (a test can compute what to expect from the
// listing it reads, and a failure can be replayed).

#include <cstdint>

#include "tools/phone/map/message_store.h"

namespace veltramonic::phone::map {

struct SampleShape {
  std::uint32_t seed = 1;
  std::size_t conversations = 6;
  std::size_t messagesPerConversation = 8;
  std::size_t contacts = 24;  // the phone book; at least as many as participants need
};

// Fills an empty store: the phone book, then the conversations (every fourth with two
// participants) and their messages, incoming ones in the inbox and the phone's own in sent,
// oldest first; the store's clock ends at the newest message.
void fillSampleData(const SampleShape& shape, MessageStore& store);

}  // namespace veltramonic::phone::map
