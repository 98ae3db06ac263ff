// Parsing what a phone sends for messages, in messages per second: a 1,000-entry message
// listing and conversation listing (one listing fetch of a busy phone), and one 100 KB message
// (a long text, read whole as the session reads it: envelope, folder, status, body).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/bt/map/bmsg_builder.h"
#include "core/bt/map/listed_message.h"
#include "core/bt/map/map_listings.h"
#include "core/bt/map/sms_parser.h"

namespace {

using namespace veltramonic;

// Both the loop bound of the generators and the count each listing parse must return; any other
// count skips the benchmark with an error.
constexpr int kListingEntries = 1000;
constexpr size_t kMessageBytes = 100 * 1024;

std::string messageListing() {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<MAP-msg-listing version=\"1.0\">\n";
  for (int i = 0; i < kListingEntries; ++i) {
    char handle[32];
    // Handles are a fixed prefix plus 0x1000 + i in eight hex digits, so all 1,000 are distinct: i
    // = 0 gives 0400000000001000, i = 999 gives 04000000000013E7.
    std::snprintf(handle, sizeof handle, "04000000%08X", 0x1000 + i);
    // Seconds of the timestamp are 10 + i % 50, always two digits from 10 to 59. read is "no" on
    // every third entry (i divisible by 3) and sent alternates with i.
    xml += std::string("<msg handle=\"") + handle +
           "\" subject=\"Are we still on for tonight?\" datetime=\"20240305T1015" +
           std::to_string(10 + i % 50) + "\" sender_name=\"Ann Lee\" sender_addressing=\"+1555010" +
           std::to_string(i % 10) +
           "\" recipient_addressing=\"\" type=\"SMS_GSM\" size=\"120\" text=\"yes\" "
           "reception_status=\"complete\" attachment_size=\"0\" priority=\"no\" read=\"" +
           (i % 3 ? "yes" : "no") + "\" sent=\"" + (i % 2 ? "yes" : "no") +
           "\" protected=\"no\"/>\n";
  }
  return xml + "</MAP-msg-listing>\n";
}

std::string convoListing() {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MAP-convo-listing version=\"1.0\">\n";
  for (int i = 0; i < kListingEntries; ++i) {
    // Ids run from 100000 to 100999, one per entry, while the participant's number cycles over ten
    // endings.
    xml += "<conversation id=\"" + std::to_string(100000 + i) +
           "\" last_activity=\"20240305T101500\" read_status=\"no\" version_counter=\"3\" "
           "summary=\"See you at 5, the caf\xC3\xA9 on the corner \xF0\x9F\x98\x80\" "
           "message_count=\"12\">\n"
           "<participant uci=\"tel:+15550100\" display_name=\"Ann Lee\" x_bt_uci=\"+1555010" +
           std::to_string(i % 10) + "\"/>\n</conversation>\n";
  }
  return xml + "</MAP-convo-listing>\n";
}

std::string longText() {
  const std::string line = "Caf\xC3\xA9 \xF0\x9F\x98\x80 a line of a long message, as typed.\n";
  std::string text;
  // Only whole lines are appended and the total never exceeds kMessageBytes, so the text ends on a
  // line break just under 100 KB.
  while (text.size() + line.size() <= kMessageBytes) {
    text += line;
  }
  return text;
}

std::string receivedBmsg(const std::string& text) {
  std::string bmsg;
  BmsgBuilder::buildSendBmsg(text, {"+15550199"}, false, bmsg);
  // As the phone sends it: its own status and folder, an originator before the envelope.
  bmsg.replace(bmsg.find("FOLDER:"), 7, "FOLDER:telecom/msg/INBOX");
  // A length of zero inserts the vCard just before the envelope instead of replacing anything.
  bmsg.replace(bmsg.find("BEGIN:BENV"), 0,
               "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Ann Lee\r\nTEL:+15550100\r\nEND:VCARD\r\n");
  return bmsg;
}

void BM_MessageListing1000(benchmark::State& state) {
  const std::string xml = messageListing();
  for (auto _ : state) {
    std::vector<MessageListingEntry> entries;
    // A fresh, pre-sized vector each round keeps the vector's growth out of the timed parse.
    entries.reserve(kListingEntries);
    // A true result from the parser is treated as failure, just like a short entry count.
    if (parseMessageListingXml(xml, entries) || entries.size() != kListingEntries) {
      state.SkipWithError("listing not parsed");
      break;
    }
    benchmark::DoNotOptimize(entries.data());
  }
  // Items are iterations times 1,000 entries, so the reported rate is entries per second; the
  // bytes rate uses the size of the whole document.
  state.SetItemsProcessed(state.iterations() * kListingEntries);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(xml.size()));
}
BENCHMARK(BM_MessageListing1000)->Unit(benchmark::kMillisecond);

void BM_ConvoListing1000(benchmark::State& state) {
  const std::string xml = convoListing();
  for (auto _ : state) {
    std::vector<boost::shared_ptr<SmsConversation>> conversations;
    if (SmsParser::parseConvoListXml(xml, conversations) ||
        conversations.size() != kListingEntries) {
      state.SkipWithError("listing not parsed");
      break;
    }
    benchmark::DoNotOptimize(conversations.data());
  }
  state.SetItemsProcessed(state.iterations() * kListingEntries);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(xml.size()));
}
BENCHMARK(BM_ConvoListing1000)->Unit(benchmark::kMillisecond);

void BM_Bmsg100KB(benchmark::State& state) {
  const std::string bmsg = receivedBmsg(longText());
  MessageListingEntry entry;
  entry.handle = "0400000000001000";
  for (auto _ : state) {
    // The same handle and the same bmsg are parsed on every iteration; an empty text means the
    // body was not found.
    const auto message = buildListedMessage(entry, bmsg, L"+15550199");
    if (message->text.empty()) {
      state.SkipWithError("no text");
      break;
    }
    benchmark::DoNotOptimize(message.get());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bmsg.size()));
}
BENCHMARK(BM_Bmsg100KB)->Unit(benchmark::kMicrosecond);

void BM_BmsgPush100KB(benchmark::State& state) {
  const std::string text = longText();
  for (auto _ : state) {
    std::string bmsg;
    BmsgBuilder::buildSendBmsg(text, {"+15550199"}, false, bmsg);
    benchmark::DoNotOptimize(bmsg.data());
  }
  // Only an item count is set, because the output size of the builder is not known ahead of the
  // loop.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BmsgPush100KB)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
