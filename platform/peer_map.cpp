/*
 * Turns peer-map text into a map keyed by 48-bit Bluetooth address, one PeerEndpoints entry per
 * non-blank line. The helpers in the anonymous namespace check one address, endpoint, record or
 * field each and throw LineError. parse catches that and rethrows it as a PeerMapError with the
 * FileMalformed code, so no partial map is ever returned. load reads the whole file and hands its
 * text to parse. fromEnvironment reads the file named by the variable on every call, and its
 * error_code overload turns a failure into a logged message and an empty map.
 */
#include "platform/peer_map.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/common/error_codes.h"
#include "core/common/logging.h"
#include "platform/bluetooth/bluetooth_address.h"

namespace veltramonic {
namespace platform {

namespace {

using boost::asio::ip::tcp;

// Carries only what is wrong with a field; parse adds the origin and line number when it converts
// this to PeerMapError, so the helpers need not know where they are.
class LineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::uint64_t parseAddress(const std::string& text) {
  const std::optional<std::uint64_t> address = parseBluetoothAddress(text);
  if (!address) {
    throw LineError("'" + text + "' is not a Bluetooth address (XX:XX:XX:XX:XX:XX)");
  }
  return *address;
}

tcp::endpoint parseEndpoint(const std::string& key, const std::string& text) {
  std::string host;
  std::string port;
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find(']');
    // Rejects "[::1]" with nothing after the bracket and "[::1]x5" where ':' does not follow it.
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      throw LineError(key + ": '" + text + "' is not [IPv6 address]:port");
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const std::size_t colon = text.find(':');
    // Requiring exactly one colon makes an unbracketed IPv6 address such as "::1:5" fail here.
    if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) {
      throw LineError(key + ": '" + text + "' is not address:port");
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  boost::system::error_code error;
  const boost::asio::ip::address address = boost::asio::ip::make_address(host, error);
  if (error || (text[0] == '[') != address.is_v6()) {
    throw LineError(key + ": '" + host + "' is not an IP address");
  }
  // The digit and length checks come first, so stoul never sees a sign, spaces or more than five
  // digits; "99999" passes them and is then refused as above 65535.
  if (port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos || std::stoul(port) > 65535) {
    throw LineError(key + ": '" + port + "' is not a port number (0-65535)");
  }
  const auto number = static_cast<unsigned short>(std::stoul(port));
  if (number == 0 && key != "mns") {
    throw LineError(key + ": port 0 is only meaningful for the mns listen address");
  }
  return tcp::endpoint(address, number);
}

// Converts hex into bytes and insists on exactly one data element sequence. An empty or odd-length
// string is refused before bytes[0] is read.
std::vector<std::uint8_t> parseRecordHex(const std::string& text) {
  if (text.empty() || text.size() % 2 != 0 ||
      text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    throw LineError("maprecord: not an even number of hex digits (the SDP attribute-list bytes)");
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  // An attribute list is one data element sequence (header 0x35, 0x36 or 0x37 with an 8-, 16-
  // or 32-bit length) that spans the bytes exactly: a record cut short in copying is caught
  // here, where the line can be named, not later as a puzzling SDP parse failure.
  const std::size_t lengthBytes = bytes[0] == 0x35   ? 1
                                  : bytes[0] == 0x36 ? 2
                                  : bytes[0] == 0x37 ? 4
                                                     : 0;
  // The length field is big-endian. For "3503090001" the bytes are 35 03 09 00 01, so lengthBytes
  // is 1, declared is 3 and 5 - 1 - 1 = 3 matches.
  std::uint64_t declared = 0;
  // The i < size bound stops "3600" (header 0x36 with a single length byte) from reading past the
  // end; the size test below then rejects it.
  for (std::size_t i = 1; i <= lengthBytes && i < bytes.size(); ++i) {
    declared = (declared << 8) | bytes[i];
  }
  if (lengthBytes == 0 || bytes.size() < 1 + lengthBytes ||
      declared != bytes.size() - 1 - lengthBytes) {
    throw LineError("maprecord: not one SDP data element sequence spanning all its bytes");
  }
  return bytes;
}

// recordGiven is shared across one line's fields so that a second maprecord is refused.
void parseField(const std::string& field, PeerEndpoints& endpoints, bool& recordGiven) {
  const std::size_t equals = field.find('=');
  if (equals == std::string::npos) {
    throw LineError("'" + field + "' is not key=address:port");
  }
  const std::string key = field.substr(0, equals);
  if (key == "maprecord") {
    if (recordGiven) {
      throw LineError("'maprecord' given twice");
    }
    recordGiven = true;
    endpoints.mapRecord = parseRecordHex(field.substr(equals + 1));
    return;
  }
  // slot points at the optional to fill; an unknown key leaves it nullptr.
  std::optional<tcp::endpoint>* slot = key == "map"    ? &endpoints.map
                                       : key == "pbap" ? &endpoints.pbap
                                       : key == "hid"  ? &endpoints.hid
                                       : key == "mns"  ? &endpoints.mns
                                                       : nullptr;
  if (slot == nullptr) {
    throw LineError("unknown key '" + key + "' (expected map, pbap, hid, mns or maprecord)");
  }
  if (*slot) {
    throw LineError("'" + key + "' given twice");
  }
  *slot = parseEndpoint(key, field.substr(equals + 1));
}

}  // namespace

PeerMap PeerMap::parse(const std::string& text, const std::string& origin) {
  PeerMap map;
  std::istringstream lines(text);
  std::string line;
  // number counts every line, including blank and comment-only ones, so messages match the file's
  // own line numbers.
  for (int number = 1; std::getline(lines, line); ++number) {
    // Everything from the first '#' is dropped, including a '#' inside a field.
    const std::size_t comment = line.find('#');
    if (comment != std::string::npos) {
      line.erase(comment);
    }
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;) {
      fields.push_back(word);
    }
    if (fields.empty()) {
      continue;
    }
    try {
      const std::uint64_t address = parseAddress(fields[0]);
      if (fields.size() == 1) {
        throw LineError("no endpoints after the address");
      }
      PeerEndpoints endpoints;
      bool recordGiven = false;
      for (std::size_t i = 1; i < fields.size(); ++i) {
        parseField(fields[i], endpoints, recordGiven);
      }
      // A repeated address fails the whole parse rather than keeping either entry.
      if (!map.peers_.emplace(address, endpoints).second) {
        throw LineError(fields[0] + " has an entry already");
      }
    } catch (const LineError& error) {
      throw PeerMapError(ConfigurationErrors::code(ConfigurationErrors::FileMalformed),
                         origin + " line " + std::to_string(number) + ": " + error.what());
    }
  }
  return map;
}

PeerMap PeerMap::load(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw PeerMapError(ConfigurationErrors::code(ConfigurationErrors::FileUnreadable),
                       "peer map " + path + " cannot be read");
  }
  std::ostringstream text;
  text << file.rdbuf();
  // Only a read error (badbit) counts here; an empty file reaches parse and yields an empty map.
  if (file.bad()) {
    throw PeerMapError(ConfigurationErrors::code(ConfigurationErrors::FileUnreadable),
                       "peer map " + path + " cannot be read");
  }
  return parse(text.str(), path);
}

PeerMap PeerMap::fromEnvironment() {
  const char* path = std::getenv(kPeerMapVariable);
  if (path == nullptr || *path == '\0') {
    return PeerMap();
  }
  return load(path);
}

// error is cleared first, so a success leaves it clear. Only PeerMapError is caught, and any other
// exception propagates.
PeerMap PeerMap::fromEnvironment(boost::system::error_code& error) {
  try {
    error = boost::system::error_code();
    return fromEnvironment();
  } catch (const PeerMapError& problem) {
    VLT_LOG(kLogError, "configuration error: %s", problem.what());
    error = problem.code();
    return PeerMap();
  }
}

// The pointer refers into peers_ and is valid only while this PeerMap lives.
const PeerEndpoints* PeerMap::find(std::uint64_t address) const {
  const auto entry = peers_.find(address);
  return entry == peers_.end() ? nullptr : &entry->second;
}

}  // namespace platform
}  // namespace veltramonic
