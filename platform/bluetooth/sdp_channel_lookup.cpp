/*
 * Finds the RFCOMM channel a remote device publishes for a service UUID through an asynchronous
 * SDP search driven by an io_context. start() creates the shared object, and begin() opens a
 * non-blocking libbluetooth session whose socket is wrapped in a stream_descriptor. A write-ready
 * wait marks the connection done and the search request is sent; read-ready waits then feed
 * sdp_process until responseCallback records the answer. Each wait holds a shared_ptr to the
 * lookup, keeping it alive while the session is open, and finish() closes the session and calls
 * the handler at most once.
 */
#include "platform/bluetooth/sdp_channel_lookup.h"

#include <bluetooth/bluetooth.h>
#include <bluetooth/sdp.h>
#include <bluetooth/sdp_lib.h>
#include <sys/socket.h>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/common/error_codes.h"
#include "core/common/logging.h"
#include "platform/bluetooth/bluetooth_address.h"
#include "platform/bluetooth/bluez_socket.h"

namespace veltramonic {
namespace platform {

namespace {

using boost::system::error_code;

sdp_session_t* asSession(void* session) {
  return static_cast<sdp_session_t*>(session);
}

// Gives -1 when the record has no access protocol list, and otherwise what sdp_get_proto_port
// reports for RFCOMM. Each entry's data is itself a list, so the inner lists are freed before the
// outer one.
int rfcommChannelOf(const sdp_record_t* record) {
  sdp_list_t* protocols = nullptr;
  if (sdp_get_access_protos(record, &protocols) != 0) {
    return -1;
  }
  const int channel = sdp_get_proto_port(protocols, RFCOMM_UUID);
  for (sdp_list_t* entry = protocols; entry != nullptr; entry = entry->next) {
    sdp_list_free(static_cast<sdp_list_t*>(entry->data), nullptr);
  }
  sdp_list_free(protocols, nullptr);
  return channel;
}

}  // namespace

std::shared_ptr<SdpChannelLookup> SdpChannelLookup::start(boost::asio::io_context& context,
                                                          std::uint64_t address,
                                                          const BluetoothUuid& serviceUuid,
                                                          Handler handler) {
  std::shared_ptr<SdpChannelLookup> lookup(
      new SdpChannelLookup(context, address, serviceUuid, std::move(handler)));
  // begin() needs the shared_ptr to exist already, because it calls shared_from_this.
  lookup->begin();
  return lookup;
}

SdpChannelLookup::SdpChannelLookup(boost::asio::io_context& context, std::uint64_t address,
                                   const BluetoothUuid& serviceUuid, Handler handler)
    : context_(context),
      address_(address),
      serviceUuid_(serviceUuid),
      handler_(std::move(handler)),
      descriptor_(context) {}

SdpChannelLookup::~SdpChannelLookup() {
  closeSession();
}

void SdpChannelLookup::begin() {
  const bdaddr_t local{};  // any adapter
  const bdaddr_t remote = toBdaddr(address_);
  // SDP_NON_BLOCKING returns while the connect is still in progress, which is why the first wait
  // below is for writability.
  session_ = sdp_connect(&local, &remote, SDP_NON_BLOCKING);
  if (session_ == nullptr) {
    const int error = errno;
    VLT_LOG(kLogError, "SDP connection to %s failed: %s", formatBluetoothAddress(address_).c_str(),
            std::strerror(error));
    // Reported from the loop, like every other completion.
    boost::asio::post(context_, [self = shared_from_this()] {
      self->finish(ObexErrors::code(ObexErrors::TransportConnectionFailed), 0);
    });
    return;
  }
  error_code error;
  // Failure is reported through `error` rather than an exception.
  descriptor_.assign(sdp_get_socket(asSession(session_)), error);
  if (error) {
    VLT_LOG(kLogError, "SDP socket cannot be watched: %s", error.message().c_str());
    boost::asio::post(context_, [self = shared_from_this()] {
      self->finish(ObexErrors::code(ObexErrors::TransportConnectionFailed), 0);
    });
    return;
  }
  descriptor_.async_wait(
      boost::asio::posix::stream_descriptor::wait_write,
      [self = shared_from_this()](const error_code& error) { self->onConnected(error); });
}

// operation_aborted is passed on unchanged so a cancelled lookup reports it; any other wait error
// becomes a connection failure.
bool SdpChannelLookup::finishOnWaitError(const error_code& error) {
  if (!error) {
    return false;
  }
  finish(error == boost::asio::error::operation_aborted
             ? error
             : ObexErrors::code(ObexErrors::TransportConnectionFailed),
         0);
  return true;
}

void SdpChannelLookup::onConnected(const error_code& error) {
  if (finishOnWaitError(error)) {
    return;
  }
  int socketError = 0;
  socklen_t size = sizeof(socketError);
  // SO_ERROR holds the outcome of the non-blocking connect; if it cannot be read, errno stands in.
  if (::getsockopt(descriptor_.native_handle(), SOL_SOCKET, SO_ERROR, &socketError, &size) != 0) {
    socketError = errno;
  }
  if (socketError != 0) {
    VLT_LOG(kLogError, "SDP connection to %s failed: %s", formatBluetoothAddress(address_).c_str(),
            std::strerror(socketError));
    finish(ObexErrors::code(ObexErrors::TransportConnectionFailed), 0);
    return;
  }
  uuid_t uuid;
  // A UUID built on the base UUID is searched in its 16-bit form, and any other in full:
  // fromShortUuid(0x1132) is sent as uuid16 0x1132.
  const std::uint16_t shortForm = shortUuid(serviceUuid_);
  if (shortForm != 0) {
    sdp_uuid16_create(&uuid, shortForm);
  } else {
    sdp_uuid128_create(&uuid, serviceUuid_.data());
  }
  // In SDP_ATTR_REQ_RANGE form the high 16 bits are the first attribute id and the low 16 bits the
  // last, so 0x0000 to 0xFFFF asks for every attribute.
  std::uint32_t range = 0x0000FFFF;
  sdp_list_t* search = sdp_list_append(nullptr, &uuid);
  sdp_list_t* attributes = sdp_list_append(nullptr, &range);
  // The callback receives the raw `this`; it runs only inside sdp_process, which is called from
  // onReadable while a wait's shared_ptr holds the lookup.
  sdp_set_notify(asSession(session_), &SdpChannelLookup::responseCallback, this);
  const int sent =
      sdp_service_search_attr_async(asSession(session_), search, SDP_ATTR_REQ_RANGE, attributes);
  // The lists only point at the stack objects uuid and range, so freeing them right after the send
  // frees no element.
  sdp_list_free(search, nullptr);
  sdp_list_free(attributes, nullptr);
  if (sent < 0) {
    VLT_LOG(kLogError, "SDP request to %s could not be sent",
            formatBluetoothAddress(address_).c_str());
    finish(ObexErrors::code(ObexErrors::TransportConnectionFailed), 0);
    return;
  }
  waitReadable();
}

void SdpChannelLookup::waitReadable() {
  descriptor_.async_wait(
      boost::asio::posix::stream_descriptor::wait_read,
      [self = shared_from_this()](const error_code& error) { self->onReadable(error); });
}

void SdpChannelLookup::onReadable(const error_code& error) {
  if (finishOnWaitError(error)) {
    return;
  }
  // Reads one response; for a partial answer it sends the continuation request itself and
  // calls back only once the whole attribute list is in.
  const int result = sdp_process(asSession(session_));
  // answered_ is checked before the result, because the callback sets it during sdp_process.
  if (answered_) {
    finish(answerError_, answerChannel_);
  } else if (result < 0) {
    VLT_LOG(kLogError, "SDP exchange with %s failed", formatBluetoothAddress(address_).c_str());
    finish(ObexErrors::code(ObexErrors::TransportConnectionFailed), 0);
  } else {
    waitReadable();
  }
}

void SdpChannelLookup::responseCallback(std::uint8_t type, std::uint16_t status, std::uint8_t* data,
                                        std::size_t size, void* self) {
  static_cast<SdpChannelLookup*>(self)->onResponse(type, status, data, size);
}

void SdpChannelLookup::onResponse(std::uint8_t type, std::uint16_t status, const std::uint8_t* data,
                                  std::size_t size) {
  answered_ = true;
  // Preset so that every early return reports a discovery failure; only a channel found clears it.
  answerError_ = ObexErrors::code(ObexErrors::ServiceDiscoveryFailed);
  // A wrong response type, a nonzero status or empty data all end the search with that failure.
  if (type != SDP_SVC_SEARCH_ATTR_RSP || status != 0 || data == nullptr || size == 0) {
    VLT_LOG(kLogError, "SDP search on %s failed (response 0x%02x, status 0x%04x)",
            formatBluetoothAddress(address_).c_str(), type, status);
    return;
  }
  // The answer is a sequence of records, each a sequence of attribute id/value pairs.
  std::uint8_t descriptor = 0;
  int sequenceSize = 0;
  const int limit = static_cast<int>(size);
  // Skips the outer sequence header, so the loop starts at the first record; a header that cannot
  // be read keeps the loop from running.
  const int scanned = sdp_extract_seqtype(data, limit, &descriptor, &sequenceSize);
  int offset = scanned;
  while (scanned > 0 && offset < limit) {
    int recordSize = 0;
    sdp_record_t* record = sdp_extract_pdu(data + offset, limit - offset, &recordSize);
    if (record == nullptr) {
      break;
    }
    const int channel = rfcommChannelOf(record);
    sdp_record_free(record);
    // Only channels 1 to 30 are accepted, and the first record holding one wins.
    if (channel > 0 && channel <= 30) {
      answerError_ = error_code();
      answerChannel_ = static_cast<std::uint8_t>(channel);
      return;
    }
    // Stops if a record took no bytes, since the offset would otherwise never advance.
    if (recordSize <= 0) {
      break;
    }
    offset += recordSize;
  }
  VLT_LOG(kLogError, "%s has no RFCOMM channel for the service",
          formatBluetoothAddress(address_).c_str());
}

// After finish() the handler is empty, so a late cancel does nothing.
void SdpChannelLookup::cancel() {
  if (handler_) {
    finish(boost::asio::error::operation_aborted, 0);
  }
}

// The session is closed before the handler runs. The handler is moved out and cleared first, so a
// cancel() or wait completion reaching finish again calls nothing.
void SdpChannelLookup::finish(error_code error, std::uint8_t channel) {
  closeSession();
  if (handler_) {
    Handler handler = std::move(handler_);
    handler_ = nullptr;
    handler(error, channel);
  }
}

void SdpChannelLookup::closeSession() {
  if (session_ != nullptr) {
    // The session owns the descriptor: stop watching it (pending waits end aborted), then let
    // libbluetooth close it.
    if (descriptor_.is_open()) {
      descriptor_.release();
    }
    sdp_close(asSession(session_));
    session_ = nullptr;
  }
}

}  // namespace platform
}  // namespace veltramonic
