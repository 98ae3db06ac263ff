#pragma once

// Which transport serves which phone. A small text file, named by the environment variable
// VELTRAMONIC_PEER_MAP, binds a Bluetooth address to TCP endpoints: the phone's MAP message
// access server, its PBAP server, its HID host, and the address the PC's MNS server listens
// on. A phone without an entry (or a service without an endpoint in its entry) is reached over
// BlueZ. One line per address:
//
//   # the emulated phone
//   00:11:22:33:44:55 map=127.0.0.1:5001 pbap=127.0.0.1:5002 hid=127.0.0.1:5003 mns=127.0.0.1:0
//   aa:bb:cc:dd:ee:ff map=127.0.0.1:5004 maprecord=3503090001...
//
// Blank lines and text from '#' on are ignored. An address is six pairs of hex digits joined
// by ':' (either case). An endpoint is an IPv4 address or a bracketed IPv6 address, ':' and a
// decimal port; only mns may use port 0 (any free port). maprecord is the phone's MAP service
// record, the raw bytes of its SDP attribute list (what an SDP look-up hands over) in hex: an
// even number of hex digits holding one SDP data element sequence (TCP has no SDP, so the
// record travels here).
// Each key at most once. Anything else is an error naming the
// file and line: the map is read strictly, since a silently skipped line would send a phone's
// traffic somewhere unintended.

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace veltramonic {
namespace platform {

constexpr const char* kPeerMapVariable = "VELTRAMONIC_PEER_MAP";

// A map that cannot be read (ConfigurationErrors::FileUnreadable) or is not well formed
// (ConfigurationErrors::FileMalformed); the text names the file and, when malformed, the line.
class PeerMapError : public std::runtime_error {
 public:
  PeerMapError(boost::system::error_code code, const std::string& what)
      : std::runtime_error(what), code_(code) {}
  boost::system::error_code code() const { return code_; }

 private:
  boost::system::error_code code_;
};

struct PeerEndpoints {
  std::optional<boost::asio::ip::tcp::endpoint> map;
  std::optional<boost::asio::ip::tcp::endpoint> pbap;
  std::optional<boost::asio::ip::tcp::endpoint> hid;
  std::optional<boost::asio::ip::tcp::endpoint> mns;
  // The raw SDP attribute-list bytes of the phone's MAP service record; empty when not given.
  std::vector<std::uint8_t> mapRecord;
};

class PeerMap {
 public:
  // Parses map text; `origin` names it in error messages. Throws PeerMapError.
  static PeerMap parse(const std::string& text, const std::string& origin);
  // Reads and parses a file. Throws PeerMapError, also when the file cannot be read.
  static PeerMap load(const std::string& path);
  // The file named by VELTRAMONIC_PEER_MAP, read now (so that a map written after start-up is
  // seen); an empty map when the variable is unset or empty. Throws PeerMapError.
  static PeerMap fromEnvironment();
  // The same without throwing, for a connect or publish that the map decides: a map that cannot
  // be had is logged as a configuration error, `error` gets its code and the map is empty.
  static PeerMap fromEnvironment(boost::system::error_code& error);

  // The entry of a 48-bit address (most significant byte first), or nullptr.
  const PeerEndpoints* find(std::uint64_t address) const;
  bool empty() const { return peers_.empty(); }

 private:
  std::map<std::uint64_t, PeerEndpoints> peers_;
};

}  // namespace platform
}  // namespace veltramonic
