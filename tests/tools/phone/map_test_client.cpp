/*
 * Implements a MAP test client on the OBEX engine's client, each request waited for with a bound,
 * plus helpers for building and reading parameters. Each request method builds its OBEX headers:
 * UTF-16BE names, null-terminated types and a tag-length-value application-parameters block. It
 * hands them to the engine with a Completion handler, then blocks in awaited until the engine
 * answers or kPhonePatience runs out. All requests share the one engine client owned by
 * MapTestClient, so connect must succeed before the others. enterMessages moves the session to
 * telecom/msg for the listing and message calls. The free functions decode what comes back: a
 * parameter lookup, body and name text, and a one-line description for assertion messages.
 */
#include "tests/tools/phone/map_test_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "platform/obex/obex_protocol.h"
#include "tests/platform/obex/scripted_peer.h"
#include "tests/tools/phone/phone_process.h"

namespace veltramonic::testing {
namespace {

using platform::ObexRequestResult;
using platform::ObexWireHeader;
using platform::ObexWireHeaderList;
namespace obex = platform::obex;

// Encodes ASCII as big-endian UTF-16 with a two-byte null terminator, the form OBEX Name headers
// carry. Each char gets a zero high byte, so "ab" becomes 0,'a',0,'b',0,0, and an empty string
// gives just 0,0.
Bytes utf16(const std::string& ascii) {
  Bytes value;
  for (const char c : ascii) {
    value.push_back(0);
    value.push_back(static_cast<std::uint8_t>(c));
  }
  value.push_back(0);
  value.push_back(0);
  return value;
}

// Type headers carry ASCII with a trailing zero byte, so "x-bt/message" (12 characters) goes out
// as 13 bytes.
ObexWireHeader typeHeader(const std::string& type) {
  Bytes value(type.begin(), type.end());
  value.push_back(0);
  return ObexWireHeader::fromBytes(obex::kHdrType, value);
}

// An engine completion, waited for with the phone's bound; nullopt (and a test failure) when
// none comes.
template <class Result>
std::optional<Result> awaited(platform::testing::Completion<Result>& done) {
  // Blocks the test thread until the handler has fired or kPhonePatience elapses; get() is called
  // only once readiness was reported.
  if (!done.readyWithin(kPhonePatience)) {
    ADD_FAILURE() << "the OBEX engine never completed the request";
    return std::nullopt;
  }
  return done.get();
}

}  // namespace

const Bytes kMasTarget = {0xbb, 0x58, 0x2b, 0x40, 0x42, 0x0c, 0x11, 0xdb,
                          0xb0, 0xde, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66};
const Bytes kMnsTarget = {0xbb, 0x58, 0x2b, 0x41, 0x42, 0x0c, 0x11, 0xdb,
                          0xb0, 0xde, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66};

// Appends one entry as the tag, a length byte equal to width, then the low `width` bytes of value,
// most significant first; the countdown loop runs i = width-1 down to 0. For example, number(0x02,
// 300, 2) appends 02 02 01 2C. It returns *this, so chained calls go out in the order they are
// written.
MapParameters& MapParameters::number(std::uint8_t tag, std::uint32_t value, std::size_t width) {
  bytes_.push_back(tag);
  bytes_.push_back(static_cast<std::uint8_t>(width));
  for (std::size_t i = width; i-- > 0;) {
    bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  return *this;
}

// Text entries carry the raw characters with a one-byte length and no terminator: text(0x22,
// "abc") appends 22 03 61 62 63.
MapParameters& MapParameters::text(std::uint8_t tag, const std::string& value) {
  bytes_.push_back(tag);
  bytes_.push_back(static_cast<std::uint8_t>(value.size()));
  bytes_.insert(bytes_.end(), value.begin(), value.end());
  return *this;
}

// Walks the tag-length-value block and returns the value of the first entry whose tag matches.
// Each step needs two header bytes. An entry whose declared length runs past the end stops the
// walk and yields nullopt, as does a missing tag. With {0x12, 0x02, 0x00, 0x06}, tag 0x12 gives
// {0x00, 0x06}.
std::optional<Bytes> findParameter(const Bytes& parameters, std::uint8_t tag) {
  for (std::size_t at = 0; at + 2 <= parameters.size();) {
    const std::size_t size = parameters[at + 1];
    if (at + 2 + size > parameters.size()) {
      break;
    }
    if (parameters[at] == tag) {
      return Bytes(parameters.begin() + at + 2, parameters.begin() + at + 2 + size);
    }
    at += 2 + size;
  }
  return std::nullopt;
}

// The engine client is created once here and shared by every request this object sends.
MapTestClient::MapTestClient(const boost::asio::ip::tcp::endpoint& endpoint,
                             const platform::ObexSettings& settings)
    : client_(platform::ObexClient::forTcp(endpoint, settings)) {}

MapTestClient::~MapTestClient() = default;

std::optional<ObexRequestResult> MapTestClient::connect(const Bytes& target) {
  platform::testing::Completion<ObexRequestResult> done;
  client_->connect(target, platform::BluetoothUuid{}, done.handler());
  return awaited(done);
}

std::optional<ObexRequestResult> MapTestClient::setPath(const std::string& name, bool up) {
  platform::testing::Completion<ObexRequestResult> done;
  ObexWireHeaderList headers;
  // A Name header goes out unless this is a plain step up. setPath("") sends an empty Name, which
  // OBEX takes as a return to the root, while setPath("", true) sends none and backs up one level.
  // A name with up = true backs up and then enters that folder.
  if (!up || !name.empty()) {
    headers.push_back(
        ObexWireHeader::fromBytes(obex::kHdrName, name.empty() ? Bytes{} : utf16(name)));
  }
  // kSetPathDontCreate is always set, so a missing folder is refused rather than made;
  // kSetPathBackup is added only for up.
  client_->setPath(up ? obex::kSetPathBackup | obex::kSetPathDontCreate : obex::kSetPathDontCreate,
                   headers, done.handler());
  return awaited(done);
}

void MapTestClient::enterMessages() {
  // ASSERT_TRUE inside this void method returns from it on the first failure, so msg is not tried
  // when telecom is refused. Callers keep running after that, with the failure recorded.
  for (const char* folder : {"telecom", "msg"}) {
    const auto answer = setPath(folder);
    ASSERT_TRUE(answer && answer->succeeded()) << folder << ": " << describe(answer);
  }
}

std::optional<ObexRequestResult> MapTestClient::get(const std::string& type,
                                                    const std::optional<std::string>& name,
                                                    const MapParameters& parameters) {
  ObexWireHeaderList headers;
  // Headers go out as Name, Type, then application parameters. nullopt omits Name, while an empty
  // string sends a two-byte empty Name; the tests use the latter for listings from the current
  // folder.
  if (name) {
    headers.push_back(ObexWireHeader::fromBytes(obex::kHdrName, utf16(*name)));
  }
  headers.push_back(typeHeader(type));
  // An empty parameter block is left out entirely rather than sent as an empty header.
  if (!parameters.bytes().empty()) {
    headers.push_back(ObexWireHeader::fromBytes(obex::kHdrAppParameters, parameters.bytes()));
  }
  platform::testing::Completion<ObexRequestResult> done;
  client_->request(obex::kOpGet, headers, done.handler());
  return awaited(done);
}

std::optional<ObexRequestResult> MapTestClient::put(const std::string& type,
                                                    const std::optional<std::string>& name,
                                                    const MapParameters& parameters,
                                                    const std::string& body) {
  ObexWireHeaderList headers;
  if (name) {
    headers.push_back(ObexWireHeader::fromBytes(obex::kHdrName, utf16(*name)));
  }
  headers.push_back(typeHeader(type));
  if (!parameters.bytes().empty()) {
    headers.push_back(ObexWireHeader::fromBytes(obex::kHdrAppParameters, parameters.bytes()));
  }
  // Length gives the body's byte count, and the whole body travels in one End-of-Body header. The
  // status and registration calls pass a one-byte "0" as their body.
  headers.push_back(
      ObexWireHeader::fromUint32(obex::kHdrLength, static_cast<std::uint32_t>(body.size())));
  headers.push_back(
      ObexWireHeader::fromBytes(obex::kHdrEndOfBody, Bytes(body.begin(), body.end())));
  platform::testing::Completion<ObexRequestResult> done;
  client_->request(obex::kOpPut, headers, done.handler());
  return awaited(done);
}

void MapTestClient::disconnect() {
  platform::testing::Completion<boost::system::error_code> done;
  // The completion is awaited only for its bound; its error code is not examined.
  client_->disconnect(true, done.handler());
  awaited(done);
}

std::string bodyText(const ObexRequestResult& result) {
  return std::string(result.body.begin(), result.body.end());
}

// Keeps the low byte of each UTF-16BE pair, stopping at a 00 00 terminator or when fewer than two
// bytes remain: 0,'4',0,'2',0,0 gives "42".
std::string nameText(const ObexRequestResult& result) {
  std::string text;
  for (std::size_t i = 0; i + 1 < result.name.size(); i += 2) {
    if (result.name[i] == 0 && result.name[i + 1] == 0) {
      break;
    }
    text += static_cast<char>(result.name[i + 1]);
  }
  return text;
}

// Prints the response code in hex, the error's message and the body size for assertion output; a
// result that never arrived reads "(no completion)".
std::string describe(const std::optional<ObexRequestResult>& result) {
  if (!result) {
    return "(no completion)";
  }
  std::ostringstream text;
  text << "code 0x" << std::hex << static_cast<int>(result->code) << std::dec << ", error '"
       << result->error.message() << "', body " << result->body.size() << " bytes";
  return text.str();
}

}  // namespace veltramonic::testing
