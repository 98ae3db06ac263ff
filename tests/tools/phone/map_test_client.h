#pragma once

// A MAP client for the phone's own tests, on the library's OBEX engine (platform/obex): the
// requests a MAP client sends, each waited for with a bound. It composes them from MAP 1.4
// alone, so that the phone is checked against the protocol rather than against the library's
// session.

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/obex/obex_client.h"
#include "platform/obex/obex_request_result.h"

namespace veltramonic::testing {

using Bytes = std::vector<std::uint8_t>;

// bb582b40-420c-11db-b0de-0800200c9a66 and bb582b41-...: MAP access and notification.
extern const Bytes kMasTarget;
extern const Bytes kMnsTarget;

// Application parameters, in order: (tag, big-endian value of `width` bytes) or text.
class MapParameters {
 public:
  MapParameters& number(std::uint8_t tag, std::uint32_t value, std::size_t width);
  MapParameters& text(std::uint8_t tag, const std::string& value);
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// The value of one tag in a parameters block, or nullopt.
std::optional<Bytes> findParameter(const Bytes& parameters, std::uint8_t tag);

class MapTestClient {
 public:
  MapTestClient(const boost::asio::ip::tcp::endpoint& endpoint,
                const platform::ObexSettings& settings = {});
  ~MapTestClient();

  // nullopt (and a test failure) when the engine never completes within the bound.
  std::optional<platform::ObexRequestResult> connect(const Bytes& target = kMasTarget);
  std::optional<platform::ObexRequestResult> setPath(const std::string& name, bool up = false);
  // SETPATH telecom, then msg; fails the test unless both succeed.
  void enterMessages();
  std::optional<platform::ObexRequestResult> get(const std::string& type,
                                                 const std::optional<std::string>& name,
                                                 const MapParameters& parameters);
  std::optional<platform::ObexRequestResult> put(const std::string& type,
                                                 const std::optional<std::string>& name,
                                                 const MapParameters& parameters,
                                                 const std::string& body);
  void disconnect();

 private:
  std::unique_ptr<platform::ObexClient> client_;
};

std::string bodyText(const platform::ObexRequestResult& result);
// The UTF-16BE Name header of a response as UTF-8 (ASCII only is expected here).
std::string nameText(const platform::ObexRequestResult& result);
std::string describe(const std::optional<platform::ObexRequestResult>& result);

}  // namespace veltramonic::testing
