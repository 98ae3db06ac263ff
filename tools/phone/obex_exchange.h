#pragma once

// One OBEX request as a phone service sees it, and its answer: what the OpenOBEX link hands to
// a service (the message server, later the phone book server) and takes back, so that services
// know nothing of OpenOBEX.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veltramonic::phone {

enum class ObexOperation { kConnect, kDisconnect, kPut, kGet, kSetPath };

const char* operationName(ObexOperation operation);

namespace rsp {
// Response codes without the final bit.
constexpr std::uint8_t kSuccess = 0x20;
constexpr std::uint8_t kBadRequest = 0x40;
constexpr std::uint8_t kForbidden = 0x43;
constexpr std::uint8_t kNotFound = 0x44;
constexpr std::uint8_t kNotAcceptable = 0x46;
constexpr std::uint8_t kNotImplemented = 0x51;
constexpr std::uint8_t kServiceUnavailable = 0x53;
}  // namespace rsp

struct ObexRequest {
  ObexOperation operation = ObexOperation::kGet;
  std::uint8_t setPathFlags = 0;  // SETPATH: bit 0 backs up a level
  std::optional<std::uint32_t> connectionId;
  std::optional<std::string> name;  // UTF-8; an empty Name header is "" (not absent)
  std::string type;                 // without its NUL
  std::vector<std::uint8_t> target;
  std::vector<std::uint8_t> applicationParameters;
  std::vector<std::uint8_t> body;
};

struct ObexResponse {
  std::uint8_t code = rsp::kSuccess;
  std::optional<std::uint32_t> connectionId;
  std::vector<std::uint8_t> who;
  std::optional<std::string> name;
  std::vector<std::uint8_t> applicationParameters;
  std::optional<std::vector<std::uint8_t>> body;
  // Runs once the answer has gone out (events that must follow it, e.g. a sent message's).
  std::function<void()> afterSent;
};

// One link's conversation with a service; made afresh for each accepted link.
class ObexSession {
 public:
  virtual ~ObexSession() = default;
  virtual ObexResponse handle(const ObexRequest& request) = 0;
  // The link is gone (DISCONNECTed or dropped).
  virtual void linkClosed() {}
};

using ObexSessionFactory = std::function<std::unique_ptr<ObexSession>(std::uint64_t linkId)>;

}  // namespace veltramonic::phone
