/*
 * Assembles the emulated phone. The constructor fills a MAP message store with seeded sample data
 * and generates a phone book, wrapping them in MAP and PBAP servers that share one ControlOutput.
 * start() must run before anything that reads listener ports. It resolves the notification
 * endpoint, creates both OBEX listeners and the HID host, and applies the configured fault rules.
 * It then writes the peer-map file, starts the listeners and emits a ready line. runControl
 * afterwards reads control lines until quit or end of input, and execute routes each one to the
 * part that owns it.
 */
#include "tools/phone/phone.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <istream>
#include <stdexcept>

#include "tools/phone/map/sample_data.h"
#include "tools/phone/map/service_record.h"
#include "tools/phone/wire_text.h"

namespace veltramonic::phone {
namespace {

// Features of a MAP 1.4 phone: notification registration and notification, browsing,
// uploading, delete, instance information, event report 1.2, messages-listing format 1.1,
// conversation listing.
constexpr std::uint32_t kMapFeatures = 0x001002BF;

// A loopback port nobody listens on now. The PC's server takes it moments later; another
// process taking it first in between is the price of a phone that can name it in advance.
std::string freeLoopbackEndpoint() {
  // Binding to port 0 lets the kernel pick a free port, which getsockname reads back. The socket
  // is closed either way, leaving the port free for the PC's server.
  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  const bool found = probe >= 0 &&
                     bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  if (probe >= 0) {
    close(probe);
  }
  // A failure at any step (socket, bind or getsockname) is reported as the same runtime_error.
  if (!found) {
    throw std::runtime_error("no free loopback port for the PC's notification server");
  }
  return "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

}  // namespace

Phone::Phone(const PhoneOptions& options, ControlOutput& output)
    : options_(options), output_(output) {
  // iosHandles switches the message store from hex handles to decimal ones.
  map::MessageStore store(options.iosHandles ? map::HandleStyle::kDecimal : map::HandleStyle::kHex,
                          options.ownNumber);
  map::SampleShape shape;
  shape.seed = options.seed;
  shape.conversations = options.conversations;
  shape.messagesPerConversation = options.messages;
  // The contact count is at least 24 and grows with the conversations: 5 conversations give 24,
  // and 20 give 42.
  shape.contacts = std::max<std::size_t>(24, 2 * options.conversations + 2);
  map::fillSampleData(shape, store);
  map::MessageServerProfile profile;
  profile.conversationsOneByOne = options.conversationsOneByOne;
  // A MAP 1.1 phone offers no conversation listing.
  profile.conversationListing = !options.map0101;
  messages_ =
      std::make_unique<map::MessageServer>(std::move(store), profile, output, options.mnsTimeout);
  messages_->notifications().setEndpoint(options.mnsEndpoint);

  pbap::PhoneBookShape book;
  book.seed = options.seed;
  book.contacts = options.contacts;
  book.callsPerFolder = options.calls;
  book.ownNumber = options.ownNumber;
  book.twoNames = options.pbapTwoNames;
  phoneBook_ = std::make_unique<pbap::PhoneBookServer>(pbap::PhoneBook::generate(book),
                                                       options.pbapProfile, output);
}

void Phone::start() {
  // The free-port marker is replaced by a real endpoint before the peer-map entry is written, so
  // the file names the endpoint notifications go to.
  if (options_.mnsEndpoint == PhoneOptions::kFreeMnsPort) {
    options_.mnsEndpoint = freeLoopbackEndpoint();
    messages_->notifications().setEndpoint(options_.mnsEndpoint);
  }
  // The listeners are created before the fault rules because listenerFor dereferences them, and
  // they start only after the peer-map file is in place.
  mapListener_ = std::make_unique<ObexListener>(
      "map", [this](std::uint64_t linkId) { return messages_->openSession(linkId); }, output_,
      options_.mapPort);
  pbapListener_ = std::make_unique<ObexListener>(
      "pbap", [this](std::uint64_t linkId) { return phoneBook_->openSession(linkId); }, output_,
      options_.pbapPort);
  hid::HidHostSettings hidSettings;
  if (options_.hidSpeedWindow) {
    hidSettings.acceleration.window = *options_.hidSpeedWindow;
  }
  hid_ = std::make_unique<hid::HidHostService>(output_, hidSettings);
  hid_->start();
  // A hid rule stops the HID host reading at its packet; every other rule goes to the listener
  // that listenerFor picks.
  for (const FaultRule& fault : options_.faults) {
    if (fault.service == "hid") {
      hid_->stopReadingAt(fault.packet);
      continue;
    }
    listenerFor(fault.service).faults().add(fault.kind, fault.packet, fault.code);
  }
  // The entry is written to a ".part" file and then renamed over the peer-map path. A reader
  // therefore sees either the old file or the complete new one, never a partial write.
  const std::string temporary = options_.peerMapPath + ".part";
  {
    std::ofstream file(temporary, std::ios::trunc);
    file << "# the emulated phone (veltramonic-phone)\n" << peerMapEntry() << "\n";
    // This test also catches earlier write failures, since operator! checks both failbit and
    // badbit.
    if (!file.flush()) {
      throw std::runtime_error("cannot write " + temporary);
    }
  }
  if (std::rename(temporary.c_str(), options_.peerMapPath.c_str()) != 0) {
    throw std::runtime_error("cannot rename " + temporary + " to " + options_.peerMapPath);
  }
  mapListener_->start();
  pbapListener_->start();
  // The ready line comes last, once the peer-map file exists and both listeners have started.
  output_.emit(ControlLine("ready")
                   .number("map", mapListener_->port())
                   .number("pbap", pbapListener_->port())
                   .number("hid", hid_->port())
                   .field("peer-map", options_.peerMapPath));
}

std::string Phone::peerMapEntry() const {
  // An empty MNS endpoint is written as port 0 on loopback.
  std::string entry = options_.address + " map=127.0.0.1:" + std::to_string(mapListener_->port()) +
                      " pbap=127.0.0.1:" + std::to_string(pbapListener_->port()) + " mns=" +
                      (options_.mnsEndpoint.empty() ? "127.0.0.1:0" : options_.mnsEndpoint);
  if (hid_) {
    entry += " hid=127.0.0.1:" + std::to_string(hid_->port());
  }
  // When serviceRecord is set, the entry carries the hex-encoded MAP service record. map0101
  // forces version 0x0101 without features. Otherwise mapVersion defaults to 0x0104, and versions
  // 0x0102 and above advertise kMapFeatures.
  if (options_.serviceRecord) {
    map::MapRecordFields record;
    if (options_.map0101) {
      record.version = 0x0101;
    } else {
      record.version = options_.mapVersion.value_or(0x0104);
      if (record.version >= 0x0102) {
        record.features = kMapFeatures;
      }
    }
    entry += " maprecord=" + hexOf(map::mapServiceRecord(record));
  }
  return entry;
}

void Phone::runControl(std::istream& input) {
  // Lines that ControlCommand::parse rejects get no answer, and end of input returns without one,
  // while quit is acknowledged before returning.
  for (std::string line; std::getline(input, line);) {
    const auto command = ControlCommand::parse(line);
    if (!command) {
      continue;
    }
    if (command->kind == "quit") {
      output_.emit(ControlLine("ok").field("command", "quit"));
      return;
    }
    output_.emit(execute(*command));
  }
}

ObexListener& Phone::listenerFor(const std::string& service) {
  // Any service other than "pbap" selects the MAP listener.
  return service == "pbap" ? *pbapListener_ : *mapListener_;
}

ControlLine Phone::execute(const ControlCommand& command) {
  const auto fail = [&](const std::string& why) {
    return ControlLine("error").field("command", command.kind).field("why", why);
  };
  if (command.kind == "event") {
    return messages_->onControlEvent(command);
  }
  if (command.kind == "fault") {
    if (command.words.size() != 1) {
      return fail("usage: fault SERVICE:KIND:N[:CODE]");
    }
    try {
      const FaultRule fault = FaultRule::parse(command.words[0]);
      // A hid fault is accepted only when silent; any other hid kind falls through to the error
      // below.
      if (fault.service == "hid" && fault.kind == FaultKind::kSilent) {
        hid_->stopReadingAt(fault.packet);
        return ControlLine("ok").field("command", "fault").field("fault", command.words[0]);
      }
      if (fault.service != "map" && fault.service != "pbap") {
        return fail("this phone serves only 'map', 'pbap' and 'hid' (hid:silent:N)");
      }
      listenerFor(fault.service).faults().add(fault.kind, fault.packet, fault.code);
    } catch (const std::invalid_argument& error) {
      return fail(error.what());
    }
    return ControlLine("ok").field("command", "fault").field("fault", command.words[0]);
  }
  if (command.kind == "packets") {
    if (command.words.size() != 1 || (command.words[0] != "map" && command.words[0] != "pbap")) {
      return fail("usage: packets map|pbap");
    }
    return ControlLine("ok")
        .field("command", "packets")
        .field("service", command.words[0])
        .number("count", listenerFor(command.words[0]).faults().packets());
  }
  if (command.kind == "stored") {
    return messages_->onStoredQuery(command);
  }
  if (command.kind == "release") {
    // Releases held faults on both listeners at once.
    mapListener_->faults().release();
    pbapListener_->faults().release();
    return ControlLine("ok").field("command", "release");
  }
  if (command.kind == "mns") {
    if (command.words.size() != 1) {
      return fail("usage: mns ADDRESS:PORT");
    }
    messages_->notifications().setEndpoint(command.words[0]);
    return ControlLine("ok").field("command", "mns").field("endpoint", command.words[0]);
  }
  // Both missed-call commands belong to the phone book server, which shares the count across all
  // PBAP links.
  if (command.kind == "missed-call" || command.kind == "missed-calls-seen") {
    return phoneBook_->onControl(command);
  }
  if (command.kind == "hid-pointer") {
    const std::optional<hid::PointerPosition> pointer = hid_->pointer();
    // Before a HID link exists there is no pointer to report.
    if (!pointer) {
      return fail("no HID link yet");
    }
    return ControlLine("ok")
        .field("command", "hid-pointer")
        .number("x", static_cast<std::uint64_t>(std::lround(pointer->x)))
        .number("y", static_cast<std::uint64_t>(std::lround(pointer->y)));
  }
  if (command.kind == "hid-stop-reading") {
    hid_->stopReadingAt(1);
    return ControlLine("ok").field("command", "hid-stop-reading");
  }
  return fail(
      "unknown command (event, fault, packets, stored, release, mns, missed-call, "
      "missed-calls-seen, hid-pointer, "
      "hid-stop-reading, quit)");
}

}  // namespace veltramonic::phone
