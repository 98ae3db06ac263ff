/*
 * Runs OpenOBEX over a descriptor the caller has already opened, in two roles. The server link
 * turns each incoming request into an ObexRequest, passes it to an ObexSession and writes the
 * ObexResponse back as headers. The client sends one request at a time and waits a bounded time
 * for its reply. Both roles get their handle from openHandle, which makes the descriptor
 * non-blocking, and both drive it through pump, which polls in the direction OpenOBEX expects
 * before each OBEX_Work call. Event callbacks find their owning object through the handle's user
 * data and set the flags that pump watches to know when to stop.
 */
#include "tools/phone/openobex_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "tools/phone/wire_text.h"

namespace veltramonic::phone {
namespace {

using Clock = std::chrono::steady_clock;

// Keeps the existing status flags and adds O_NONBLOCK; returns false if reading or setting the
// flags fails.
bool makeNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The descriptor is made non-blocking before OpenOBEX sees it, and the user data is set before
// transport setup so the callback can find its owner. Any failed step yields null, and a handle
// created before the failure is cleaned up first, so the caller never receives a half-built
// handle.
obex_t* openHandle(obex_event_t callback, void* owner, int fd) {
  if (!makeNonBlocking(fd)) {
    return nullptr;
  }
  obex_t* handle = OBEX_Init(OBEX_TRANS_FD, callback, 0);
  if (handle == nullptr) {
    return nullptr;
  }
  OBEX_SetUserData(handle, owner);
  // The same descriptor is passed as both the read side and the write side.
  if (FdOBEX_TransportSetup(handle, fd, fd, 0) < 0) {
    OBEX_Cleanup(handle);
    return nullptr;
  }
  return handle;
}

// Runs OpenOBEX until `finished` or `failed` turns true (set by its event callback), the link
// ends, or `deadline` passes.
LinkOutcome pump(obex_t* handle, int fd, const bool& finished, const bool& failed,
                 std::optional<Clock::time_point> deadline) {
  // The finished flag is tested before failed, so if one OBEX_Work call sets both flags, the
  // result is kFinished.
  while (!finished) {
    if (failed) {
      return LinkOutcome::kFailed;
    }
    // A wait of -1 makes poll wait without limit. With a deadline, the wait is the time left
    // rounded up by one millisecond: for example, 2.4 ms left casts to 2, plus 1 gives 3. This
    // keeps poll from waking just short of the deadline and spinning.
    int waitMs = -1;
    if (deadline) {
      const auto now = Clock::now();
      if (now >= *deadline) {
        return LinkOutcome::kTimedOut;
      }
      waitMs = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now).count() + 1);
    }
    // Asks OpenOBEX which way data should move next. Any other answer leaves events at 0, so
    // polling is skipped and OBEX_Work is called directly.
    short events = 0;
    switch (OBEX_GetDataDirection(handle)) {
      case OBEX_DATA_IN:
        events = POLLIN;
        break;
      case OBEX_DATA_OUT:
        events = POLLOUT;
        break;
      default:
        break;
    }
    if (events != 0) {
      pollfd watched{fd, events, 0};
      // A timeout (0) or an interrupted poll loops back to recheck the flags and the deadline;
      // only a real poll error fails the link.
      const int ready = poll(&watched, 1, waitMs);
      if (ready < 0 && errno != EINTR) {
        return LinkOutcome::kFailed;
      }
      if (ready <= 0) {
        continue;
      }
      // A readable descriptor can also mean end of stream. A one-byte peek, which consumes
      // nothing, tells a peer's close (0 bytes) apart from waiting data.
      if (events == POLLIN) {
        char probe = 0;
        const ssize_t peeked = recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
        if (peeked == 0) {
          return LinkOutcome::kClosed;
        }
        if (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          return LinkOutcome::kFailed;
        }
      } else if ((watched.revents & (POLLERR | POLLHUP)) != 0) {
        return LinkOutcome::kFailed;
      }
    }
    // OBEX_Work is where the event callbacks run and set the finished or failed flags that this
    // loop tests.
    if (OBEX_Work(handle) < 0) {
      return LinkOutcome::kFailed;
    }
  }
  return LinkOutcome::kFinished;
}

// Copies every header of the object into an ObexRequest. Header bytes are copied only when the
// id's type is neither 4-byte nor 1-byte, because for those types value holds a number, not a
// pointer. Application parameters and body chunks accumulate across repeated headers; name, type
// and target keep the last value seen; unknown ids are ignored.
ObexRequest readRequest(obex_t* handle, obex_object_t* object) {
  ObexRequest request;
  std::uint8_t id = 0;
  obex_headerdata_t value{};
  std::uint32_t size = 0;
  while (OBEX_ObjectGetNextHeader(handle, object, &id, &value, &size) > 0) {
    const std::vector<std::uint8_t> bytes =
        value.bs != nullptr && (id & OBEX_HDR_TYPE_MASK) != OBEX_HDR_TYPE_UINT32 &&
                (id & OBEX_HDR_TYPE_MASK) != OBEX_HDR_TYPE_UINT8
            ? std::vector<std::uint8_t>(value.bs, value.bs + size)
            : std::vector<std::uint8_t>();
    switch (id) {
      case OBEX_HDR_CONNECTION:
        request.connectionId = value.bq4;
        break;
      case OBEX_HDR_NAME:
        request.name = utf8FromUtf16(bytes);
        break;
      case OBEX_HDR_TYPE: {
        // A trailing NUL from the wire is dropped, so a type sent as "x\0" is stored as "x".
        std::string type(bytes.begin(), bytes.end());
        if (!type.empty() && type.back() == '\0') {
          type.pop_back();
        }
        request.type = type;
        break;
      }
      case OBEX_HDR_TARGET:
        request.target = bytes;
        break;
      case OBEX_HDR_APPARAM:
        request.applicationParameters.insert(request.applicationParameters.end(), bytes.begin(),
                                             bytes.end());
        break;
      case OBEX_HDR_BODY:
      case OBEX_HDR_BODY_END:
        request.body.insert(request.body.end(), bytes.begin(), bytes.end());
        break;
      default:
        break;
    }
  }
  return request;
}

}  // namespace

const char* linkOutcomeName(LinkOutcome outcome) {
  switch (outcome) {
    case LinkOutcome::kFinished:
      return "finished";
    case LinkOutcome::kClosed:
      return "closed";
    case LinkOutcome::kFailed:
      return "failed";
    case LinkOutcome::kTimedOut:
      return "timed-out";
  }
  return "?";
}

const char* operationName(ObexOperation operation) {
  switch (operation) {
    case ObexOperation::kConnect:
      return "connect";
    case ObexOperation::kDisconnect:
      return "disconnect";
    case ObexOperation::kPut:
      return "put";
    case ObexOperation::kGet:
      return "get";
    case ObexOperation::kSetPath:
      return "setpath";
  }
  return "?";
}

// ---------------------------------------------------------------------------------------------
// Server link

OpenObexServerLink::OpenObexServerLink(int fd, ObexSession& session) : fd_(fd), session_(session) {
  // If setup fails, handle_ stays null and the constructor does not report it; run then returns
  // kFailed.
  handle_ = openHandle(&OpenObexServerLink::onEvent, this, fd);
}

OpenObexServerLink::~OpenObexServerLink() {
  if (handle_ != nullptr) {
    OBEX_Cleanup(handle_);
  }
}

LinkOutcome OpenObexServerLink::run() {
  if (handle_ == nullptr) {
    return LinkOutcome::kFailed;
  }
  // There is no deadline: the server waits for as long as the peer keeps the link, and stops when
  // a DISCONNECT completes, an error event arrives or the stream ends.
  return pump(handle_, fd_, disconnected_, failed_, std::nullopt);
}

// This is the static callback OpenOBEX calls; it reaches the link through the user data that
// openHandle set to this.
void OpenObexServerLink::onEvent(obex_t* handle, obex_object_t* object, int /*mode*/, int event,
                                 int command, int /*response*/) {
  static_cast<OpenObexServerLink*>(OBEX_GetUserData(handle))->handleEvent(object, event, command);
}

void OpenObexServerLink::handleEvent(obex_object_t* object, int event, int command) {
  switch (event) {
    // A request is starting, so the body left over from the previous PUT is cleared before
    // deciding whether to accept it. Commands this link does not know are refused with
    // NOT_IMPLEMENTED.
    case OBEX_EV_REQHINT:
      incomingBody_.clear();
      switch (command) {
        case OBEX_CMD_PUT:
          // Streamed: OpenOBEX's buffered path loses multi-packet bodies.
          if (OBEX_ObjectReadStream(handle_, object, nullptr) < 0) {
            // If streamed reading cannot be started, the PUT is answered with an internal server
            // error instead of being accepted.
            OBEX_ObjectSetRsp(object, OBEX_RSP_INTERNAL_SERVER_ERROR,
                              OBEX_RSP_INTERNAL_SERVER_ERROR);
            break;
          }
          OBEX_ObjectSetRsp(object, OBEX_RSP_CONTINUE, OBEX_RSP_SUCCESS);
          break;
        case OBEX_CMD_CONNECT:
        case OBEX_CMD_GET:
        case OBEX_CMD_SETPATH:
        case OBEX_CMD_DISCONNECT:
          OBEX_ObjectSetRsp(object, OBEX_RSP_CONTINUE, OBEX_RSP_SUCCESS);
          break;
        default:
          OBEX_ObjectSetRsp(object, OBEX_RSP_NOT_IMPLEMENTED, OBEX_RSP_NOT_IMPLEMENTED);
          break;
      }
      break;
    // Each chunk is appended, so incomingBody_ holds the whole streamed body when OBEX_EV_REQ
    // arrives.
    case OBEX_EV_STREAMAVAIL: {
      const std::uint8_t* data = nullptr;
      const int size = OBEX_ObjectReadStream(handle_, object, &data);
      if (size > 0 && data != nullptr) {
        incomingBody_.insert(incomingBody_.end(), data, data + size);
      }
      break;
    }
    case OBEX_EV_REQ:
      serve(object, command);
      break;
    // The session's follow-up runs only after the response has been sent. It is moved out and
    // cleared before being called, so it cannot run twice. Setting disconnected_ here, and not at
    // the request, lets pump send the DISCONNECT reply before stopping.
    case OBEX_EV_REQDONE:
      if (answer_.afterSent) {
        const auto afterSent = std::move(answer_.afterSent);
        answer_.afterSent = nullptr;
        afterSent();
      }
      if (command == OBEX_CMD_DISCONNECT) {
        disconnected_ = true;
      }
      break;
    case OBEX_EV_LINKERR:
    case OBEX_EV_PARSEERR:
      failed_ = true;
      break;
    default:
      break;
  }
}

void OpenObexServerLink::serve(obex_object_t* object, int command) {
  ObexRequest request = readRequest(handle_, object);
  switch (command) {
    case OBEX_CMD_CONNECT:
      request.operation = ObexOperation::kConnect;
      break;
    case OBEX_CMD_DISCONNECT:
      request.operation = ObexOperation::kDisconnect;
      break;
    case OBEX_CMD_PUT:
      request.operation = ObexOperation::kPut;
      // Appends the chunks gathered through OBEX_EV_STREAMAVAIL after any body headers that
      // readRequest found.
      request.body.insert(request.body.end(), incomingBody_.begin(), incomingBody_.end());
      break;
    case OBEX_CMD_GET:
      request.operation = ObexOperation::kGet;
      break;
    case OBEX_CMD_SETPATH: {
      request.operation = ObexOperation::kSetPath;
      std::uint8_t* fields = nullptr;
      // SETPATH carries its flags byte ahead of the headers; when that data is missing,
      // setPathFlags keeps its default.
      if (OBEX_ObjectGetNonHdrData(object, &fields) >= 1 && fields != nullptr) {
        request.setPathFlags = fields[0];
      }
      break;
    }
    // Any other command gets no answer from the session and no headers.
    default:
      return;
  }
  answer_ = session_.handle(request);
  const int code = answer_.code;
  // A success code leaves the response chosen at the hint (continue, then success) as it is; any
  // other code replaces both the continue and the final response with that value.
  if (code != rsp::kSuccess) {
    OBEX_ObjectSetRsp(object, code, code);
  }
  // The header value is a union reused for every header, so each use sets only the member that its
  // header type reads.
  obex_headerdata_t value{};
  if (answer_.connectionId) {
    value.bq4 = *answer_.connectionId;
    OBEX_ObjectAddHeader(handle_, object, OBEX_HDR_CONNECTION, value, 4, OBEX_FL_FIT_ONE_PACKET);
  }
  if (!answer_.who.empty()) {
    value.bs = answer_.who.data();
    OBEX_ObjectAddHeader(handle_, object, OBEX_HDR_WHO, value,
                         static_cast<std::uint32_t>(answer_.who.size()), OBEX_FL_FIT_ONE_PACKET);
  }
  if (answer_.name) {
    // The UTF-16 name is stored in a member, not a local, because OpenOBEX is given a pointer to
    // its bytes.
    answerName_ = utf16FromUtf8(*answer_.name);
    value.bs = answerName_.data();
    OBEX_ObjectAddHeader(handle_, object, OBEX_HDR_NAME, value,
                         static_cast<std::uint32_t>(answerName_.size()), OBEX_FL_FIT_ONE_PACKET);
  }
  if (!answer_.applicationParameters.empty()) {
    value.bs = answer_.applicationParameters.data();
    OBEX_ObjectAddHeader(handle_, object, OBEX_HDR_APPARAM, value,
                         static_cast<std::uint32_t>(answer_.applicationParameters.size()),
                         OBEX_FL_FIT_ONE_PACKET);
  }
  if (answer_.body) {
    // LENGTH announces the full body size ahead of the body; a 5000-byte body gives 5000, however
    // many packets carry it.
    value.bq4 = static_cast<std::uint32_t>(answer_.body->size());
    OBEX_ObjectAddHeader(handle_, object, OBEX_HDR_LENGTH, value, 4, 0);
    // One body header: OpenOBEX cuts it into as many response packets as the MTU needs.
    value.bs = answer_.body->data();
    OBEX_ObjectAddHeader(handle_, object, OBEX_HDR_BODY, value,
                         static_cast<std::uint32_t>(answer_.body->size()), 0);
  }
}

// ---------------------------------------------------------------------------------------------
// Client

OpenObexClient::OpenObexClient(int fd, std::chrono::milliseconds patience)
    : fd_(fd), patience_(patience) {
  // If setup fails, handle_ stays null; ready() reports this, and each request then returns a
  // default Answer (kFailed, code 0).
  handle_ = openHandle(&OpenObexClient::onEvent, this, fd);
}

OpenObexClient::~OpenObexClient() {
  if (handle_ != nullptr) {
    OBEX_Cleanup(handle_);
  }
}

// When a request completes, the callback records the response and any CONNECTION header (as in a
// CONNECT reply), then sets done_ so that pump returns kFinished. An ABORT also finishes the
// request, but with response -1, which exchange reports as code 0.
void OpenObexClient::onEvent(obex_t* handle, obex_object_t* object, int /*mode*/, int event,
                             int /*command*/, int response) {
  auto* self = static_cast<OpenObexClient*>(OBEX_GetUserData(handle));
  switch (event) {
    case OBEX_EV_REQDONE: {
      self->response_ = response;
      std::uint8_t id = 0;
      obex_headerdata_t value{};
      std::uint32_t size = 0;
      while (OBEX_ObjectGetNextHeader(handle, object, &id, &value, &size) > 0) {
        if (id == OBEX_HDR_CONNECTION) {
          self->connectionId_ = value.bq4;
        }
      }
      self->done_ = true;
      break;
    }
    case OBEX_EV_LINKERR:
    case OBEX_EV_PARSEERR:
      self->failed_ = true;
      break;
    case OBEX_EV_ABORT:
      self->response_ = -1;
      self->done_ = true;
      break;
    default:
      break;
  }
}

// Resets the per-request flags, which still hold the previous exchange's state. If OpenOBEX
// refuses the request, the object is deleted here and a default Answer (kFailed) is returned. Each
// exchange gets its own deadline of patience_ from now.
OpenObexClient::Answer OpenObexClient::exchange(obex_object_t* object) {
  Answer answer;
  done_ = false;
  failed_ = false;
  response_ = -1;
  if (OBEX_Request(handle_, object) < 0) {
    OBEX_ObjectDelete(handle_, object);
    return answer;
  }
  answer.outcome = pump(handle_, fd_, done_, failed_, Clock::now() + patience_);
  if (answer.outcome == LinkOutcome::kFinished) {
    // Only a finished exchange sets the code, with the final bit masked off: a reply of 0xA0 with
    // OBEX_FINAL 0x80 gives 0x20.
    answer.code = response_ < 0 ? 0 : static_cast<std::uint8_t>(response_ & ~OBEX_FINAL);
  }
  return answer;
}

OpenObexClient::Answer OpenObexClient::connect(const std::vector<std::uint8_t>& target) {
  if (handle_ == nullptr) {
    return Answer{};
  }
  // The connection id in the server's reply is captured by onEvent and sent with later put and
  // disconnect calls.
  obex_object_t* object = OBEX_ObjectNew(handle_, OBEX_CMD_CONNECT);
  obex_headerdata_t value{};
  value.bs = target.data();
  OBEX_ObjectAddHeader(handle_, object, OBEX_HDR_TARGET, value,
                       static_cast<std::uint32_t>(target.size()), OBEX_FL_FIT_ONE_PACKET);
  return exchange(object);
}

OpenObexClient::Answer OpenObexClient::put(const std::string& type,
                                           const std::vector<std::uint8_t>& applicationParameters,
                                           const std::vector<std::uint8_t>& body) {
  if (handle_ == nullptr) {
    return Answer{};
  }
  obex_object_t* object = OBEX_ObjectNew(handle_, OBEX_CMD_PUT);
  obex_headerdata_t value{};
  // A connection id is sent only after a CONNECT reply has carried one.
  if (connectionId_) {
    value.bq4 = *connectionId_;
    OBEX_ObjectAddHeader(handle_, object, OBEX_HDR_CONNECTION, value, 4, OBEX_FL_FIT_ONE_PACKET);
  }
  // Type is NUL-terminated ASCII on the wire.
  const std::string typeText = type + '\0';
  value.bs = reinterpret_cast<const std::uint8_t*>(typeText.data());
  OBEX_ObjectAddHeader(handle_, object, OBEX_HDR_TYPE, value,
                       static_cast<std::uint32_t>(typeText.size()), OBEX_FL_FIT_ONE_PACKET);
  if (!applicationParameters.empty()) {
    value.bs = applicationParameters.data();
    OBEX_ObjectAddHeader(handle_, object, OBEX_HDR_APPARAM, value,
                         static_cast<std::uint32_t>(applicationParameters.size()),
                         OBEX_FL_FIT_ONE_PACKET);
  }
  // LENGTH is fitted into the first packet ahead of the body; the body header, unlike the others,
  // is not held to a single packet.
  value.bq4 = static_cast<std::uint32_t>(body.size());
  OBEX_ObjectAddHeader(handle_, object, OBEX_HDR_LENGTH, value, 4, OBEX_FL_FIT_ONE_PACKET);
  value.bs = body.data();
  OBEX_ObjectAddHeader(handle_, object, OBEX_HDR_BODY, value,
                       static_cast<std::uint32_t>(body.size()), 0);
  return exchange(object);
}

OpenObexClient::Answer OpenObexClient::disconnect() {
  if (handle_ == nullptr) {
    return Answer{};
  }
  // The disconnect request is sent with the connection id when there is one.
  obex_object_t* object = OBEX_ObjectNew(handle_, OBEX_CMD_DISCONNECT);
  if (connectionId_) {
    obex_headerdata_t value{};
    value.bq4 = *connectionId_;
    OBEX_ObjectAddHeader(handle_, object, OBEX_HDR_CONNECTION, value, 4, OBEX_FL_FIT_ONE_PACKET);
  }
  return exchange(object);
}

}  // namespace veltramonic::phone
