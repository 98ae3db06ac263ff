/*
 * Turns the library's requests into platform wire headers and hands them to the OBEX engine from
 * the client's worker thread. Each call makes a promise held by a shared pointer that the posted
 * job and the engine's callback both capture, so it outlives the call. fulfil then turns the
 * engine's answer into an ObexResponse or an exception, and tryGetObexResponse waits on the
 * future. The service UUID is shared between threads under uuidMutex_, and connect reads whatever
 * setServiceUuid last stored.
 */
#include "core/bt/obex/uwp_obex_client.h"

#include <algorithm>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/make_shared.hpp>
#include <boost/system/system_error.hpp>
#include <cctype>
#include <cstring>

#include "core/common/logging.h"
#include "core/common/text_encoding.h"
#include "platform/obex/obex_client.h"
#include "platform/obex/obex_protocol.h"
#include "platform/obex/obex_settings_environment.h"

namespace veltramonic {
namespace uwp_osal {
namespace {

using platform::obex::kFinalBit;
// GET and PUT go out with the final bit set in the opcode; setPath passes kOpSetPath as it stands.
constexpr uint8_t kOpcodePut = platform::obex::kOpPut | kFinalBit;
constexpr uint8_t kOpcodeGet = platform::obex::kOpGet | kFinalBit;
// Compared with responseCode, which fulfil stores with the final bit flipped.
constexpr uint32_t kSuccess = platform::obex::kRspSuccess;

platform::ObexWireHeader convertBinarySequenceHeader(const ObexHeader& header) {
  if (const auto* body = dynamic_cast<const ObexBodyHeader*>(&header)) {
    // The no-op deleter captures `shared`, so the caller's vector lives as long as the engine's
    // pointer does.
    if (const ObexBodyHeader::SharedBytes& shared = body->sharedBytes()) {
      // The engine holds the caller's buffer (through the header's own reference) instead of
      // a copy of it.
      return platform::ObexWireHeader::fromSharedBody(
          header.getId(),
          platform::ObexSharedBytes{
              std::shared_ptr<const uint8_t>(shared->data(), [shared](const uint8_t*) {}),
              shared->size()});
    }
    // Bytes only lent until the request completes: an aborted request's packet may still be
    // going out after that, so the engine gets a copy of its own.
  }
  // Copy path: a zero length gives an empty vector without reading `value`.
  const uint8_t* value = nullptr;
  header.getValue(&value);
  const uint32_t length = header.getLength();
  if (length != 0) {
    VLT_LOG_AS("convertBinarySequeceObexHeader", kLogDebug, "header size:%d, pointer:%p",
               static_cast<int>(length), static_cast<const void*>(value));
  }
  return platform::ObexWireHeader::fromBytes(header.getId(),
                                             std::vector<uint8_t>(value, value + length));
}

// Numbers go to the engine as numbers; ByteSequence headers fall through to the byte conversion.
platform::ObexWireHeader convertHeader(const ObexHeader& header) {
  const uint8_t* value = nullptr;
  switch (header.getValueKind()) {
    case ObexValueKind::FourByte: {
      // Four-byte headers hold their number in host order: it goes to the engine as a number.
      uint32_t number = 0;
      header.getValue(&value);
      // memcpy reads the four bytes whatever their alignment.
      std::memcpy(&number, value, sizeof(number));
      return platform::ObexWireHeader::fromUint32(header.getId(), number);
    }
    case ObexValueKind::SingleByte:
      header.getValue(&value);
      return platform::ObexWireHeader::fromUint8(header.getId(), *value);
    case ObexValueKind::ByteSequence:
      break;
  }
  return convertBinarySequenceHeader(header);
}

// The Name header's value: the name widened to UTF-16BE, with the terminating NUL pair.
std::vector<uint8_t> nameValue(const std::string& name) {
  std::vector<uint8_t> value;
  // UTF-8 to wide to UTF-16, each unit high byte first: "A" gives 00 41, then the 00 00 pair.
  for (char16_t unit : wideToUtf16(utf8ToWide(name))) {
    value.push_back(static_cast<uint8_t>(unit >> 8));
    value.push_back(static_cast<uint8_t>(unit & 0xFF));
  }
  value.push_back(0);
  value.push_back(0);
  return value;
}

// Moves the contents out, so the answer's field must not be read afterwards.
ObexBytes sharedBytes(std::vector<uint8_t>& bytes) {
  return boost::make_shared<std::vector<uint8_t>>(std::move(bytes));
}

// The engine's answer as the sessions read it; an exchange that failed becomes the future's
// exception.
void fulfil(std::promise<ObexResponsePtr>& promise, platform::ObexRequestResult answer) {
  // The future's get() then throws this system_error, which tryGetObexResponse logs and turns into
  // an empty pointer.
  if (answer.error) {
    promise.set_exception(std::make_exception_ptr(boost::system::system_error(answer.error)));
    return;
  }
  auto response = boost::make_shared<ObexResponse>();
  // XOR flips the final bit: a received 0xA0 is stored as 0x20.
  response->responseCode = answer.code ^ kFinalBit;
  // Empty fields stay null pointers, so an empty body reads the same as no body.
  if (!answer.body.empty()) {
    response->body = sharedBytes(answer.body);
  }
  if (!answer.name.empty()) {
    response->name = sharedBytes(answer.name);
  }
  if (!answer.applicationParameters.empty()) {
    response->applicationParameters = sharedBytes(answer.applicationParameters);
  }
  promise.set_value(response);
}

}  // namespace

// For example {0F3A...}: the GUID text upper-cased and wrapped in braces.
std::wstring bracedGuidText(const GUID& guid) {
  std::string text = guid.toString();
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return widenBytes("{" + text + "}");
}

UwpObexClient::UwpObexClient(const CMacAddress& address)
    : UwpObexClient(platform::ObexClient::forPeer(address.getUllAddress(),
                                                  platform::obexSettingsFromEnvironment())) {}

UwpObexClient::UwpObexClient(std::unique_ptr<platform::ObexClient> engine)
    : worker_("UwpObexClient", IoWorker::RunLoop::kPlain), engine_(std::move(engine)) {
  // The engine's error code is dropped; onDisconnected always gets a default error_code.
  engine_->setDisconnectionHandler(
      [this](boost::system::error_code) { onDisconnected(boost::system::error_code()); });
}

UwpObexClient::~UwpObexClient() {
  // Posted jobs run before the engine is reset, so no job reaches a destroyed engine.
  teardownJobs();
  // Pending engine requests end here with operation_aborted, so no future is left waiting.
  engine_.reset();
}

void UwpObexClient::teardownJobs() {
  worker_.drainAndStop(VLT_FUNCTION_NAME());
}

ObexResponseFuture UwpObexClient::connect(const ObexHeaderList& headers) {
  auto promise = std::make_shared<std::promise<ObexResponsePtr>>();
  ObexResponseFuture future = promise->get_future();
  // Only the first header is checked; the target must come before any other header.
  const auto* target =
      headers.empty() ? nullptr : dynamic_cast<const ObexTargetHeader*>(headers.front().get());
  if (target == nullptr) {
    VLT_LOG(kLogError, "the header list does not start with a target");
    // The failure reaches the caller through the future, not as a thrown exception.
    promise->set_exception(
        std::make_exception_ptr(std::invalid_argument("connect needs an ObexTargetHeader first")));
    return future;
  }
  GUID serviceUuid;
  {
    // Copied under the lock because setServiceUuid may run on another thread.
    std::lock_guard<std::mutex> lock(uuidMutex_);
    serviceUuid = serviceUuid_;
  }
  VLT_LOG(kLogDebug, "connecting obex target :%ls, rfcomm service uuid:%ls.",
          bracedGuidText(target->getTarget()).c_str(), bracedGuidText(serviceUuid).c_str());
  // Copied now so the job does not refer to the caller's headers.
  std::vector<uint8_t> targetBytes = target->copyValue();
  worker_.post([this, promise, targetBytes, serviceUuid]() mutable {
    engine_->connect(
        std::move(targetBytes), serviceUuid.toWire(),
        [promise](platform::ObexRequestResult answer) { fulfil(*promise, std::move(answer)); });
  });
  return future;
}

void UwpObexClient::disconnect() {
  VLT_TRACE_FUNCTION();
  engine_->disconnect(true);
}

bool UwpObexClient::isConnected() {
  return engine_->isConnected();
}

ObexResponseFuture UwpObexClient::send(uint8_t opcode, const std::string& name,
                                       const ObexHeaderList& headers) {
  // The Name header always goes first; an empty name is sent as just the 00 00 pair.
  platform::ObexWireHeaderList converted;
  converted.reserve(headers.size() + 1);
  converted.push_back(
      platform::ObexWireHeader::fromBytes(platform::obex::kHdrName, nameValue(name)));
  for (const auto& header : headers) {
    // Null entries are skipped.
    if (header) {
      converted.push_back(convertHeader(*header));
    }
  }
  auto promise = std::make_shared<std::promise<ObexResponsePtr>>();
  ObexResponseFuture future = promise->get_future();
  worker_.post([this, promise, opcode, converted = std::move(converted)]() mutable {
    engine_->request(opcode, std::move(converted), [promise](platform::ObexRequestResult answer) {
      fulfil(*promise, std::move(answer));
    });
  });
  return future;
}

ObexResponseFuture UwpObexClient::get(const std::string& name, const ObexHeaderList& headers,
                                      uint64_t /*flag*/) {
  return send(kOpcodeGet, name, headers);
}

ObexResponseFuture UwpObexClient::put(const std::string& name, const ObexHeaderList& headers,
                                      uint64_t /*flag*/) {
  return send(kOpcodePut, name, headers);
}

// One SETPATH per folder, in order, each awaited before the next; the first failure returns false
// and leaves the folders already entered in place. An empty list returns true without sending
// anything.
bool UwpObexClient::setPath(const std::vector<std::string>& folders) {
  for (const auto& folder : folders) {
    ObexResponseFuture future = send(platform::obex::kOpSetPath, folder, {});
    const ObexResponsePtr response = tryGetObexResponse(future, 0);
    if (!response || response->responseCode != kSuccess) {
      return false;
    }
  }
  return true;
}

void UwpObexClient::setServiceUuid(const GUID& uuid) {
  std::lock_guard<std::mutex> lock(uuidMutex_);
  serviceUuid_ = uuid;
}

void UwpObexClient::close() {
  // A teardown does not wait for the phone: the link goes at once, without DISCONNECT.
  engine_->disconnect(false);
}

// The timeout is not used: future.get() blocks until the engine answers. Any exception, including
// a future with no state, is logged and gives an empty pointer.
ObexResponsePtr UwpObexClient::tryGetObexResponse(ObexResponseFuture& future, int /*timeout*/) {
  try {
    if (!future.valid()) {
      throw std::future_error(std::future_errc::no_state);
    }
    return future.get();
  } catch (const std::exception& e) {
    VLT_LOG(kLogError, "std::exception %s", e.what());
  } catch (const boost::exception& e) {
    VLT_LOG(kLogError, "boost::exception %s", boost::diagnostic_information(e).c_str());
  } catch (...) {
    VLT_LOG(kLogError, "unexpected exception!");
  }
  return {};
}

ObexResponsePtr UwpObexClient::tryGetTextObexResponse(ObexResponseFuture& future, int timeout) {
  ObexResponsePtr response = tryGetObexResponse(future, timeout);
  // Only a successful answer with a body is changed: every zero byte is removed, wherever it is,
  // so "ab\0" becomes "ab".
  if (response && response->responseCode == kSuccess && response->body) {
    auto& body = *response->body;
    body.erase(std::remove(body.begin(), body.end(), 0), body.end());
  }
  return response;
}

}  // namespace uwp_osal
}  // namespace veltramonic
