/*
 * Keeps the part of an OBEX service that every link shares. handle runs serve, which gates each
 * request on an earlier CONNECT and its Connection Id. serve then hands GET and PUT to the
 * subclass and SETPATH to the shared folder walk. Finally handle logs one control line describing
 * the request and the code answered. The session's state is connected_ and the current folder
 * path_, both set anew by each accepted CONNECT.
 */
#include "tools/phone/service_session.h"

#include <stdexcept>

#include "tools/phone/wire_text.h"

namespace veltramonic::phone {

ServiceSession::ServiceSession(std::string service, std::vector<std::uint8_t> target,
                               std::uint32_t connectionId, std::uint64_t linkId,
                               ControlOutput& output)
    : service_(std::move(service)),
      target_(std::move(target)),
      connectionId_(connectionId),
      linkId_(linkId),
      output_(output) {}

ObexResponse ServiceSession::answer(std::uint8_t code) {
  ObexResponse response;
  response.code = code;
  return response;
}

ObexResponse ServiceSession::handle(const ObexRequest& request) {
  // serve runs before the line is built, so a SETPATH line shows the folder after the request and
  // rsp is the code actually returned.
  ObexResponse response = serve(request);
  ControlLine line("request");
  line.field("service", service_)
      .number("link", linkId_)
      .field("op", operationName(request.operation));
  if (!request.type.empty()) {
    line.field("type", request.type);
  }
  if (request.name) {
    line.field("name", *request.name);
  }
  if (!request.applicationParameters.empty()) {
    line.field("params", hexOf(request.applicationParameters));
  }
  if (request.operation == ObexOperation::kSetPath) {
    line.hex("flags", request.setPathFlags, 2);
    std::string where;
    for (const auto& step : path_) {
      where += "/" + step;
    }
    line.field("path", where.empty() ? "/" : where);
  }
  line.hex("rsp", response.code, 2);
  output_.emit(line);
  return response;
}

ObexResponse ServiceSession::serve(const ObexRequest& request) {
  if (request.operation == ObexOperation::kConnect) {
    return connect(request);
  }
  // A request before CONNECT is Forbidden even with the right id; only a connected link has its id
  // compared.
  if (!connected_) {
    return answer(rsp::kForbidden);
  }
  if (request.connectionId != connectionId_) {
    return answer(rsp::kServiceUnavailable);
  }
  try {
    switch (request.operation) {
      case ObexOperation::kDisconnect:
        connected_ = false;
        return answer(rsp::kSuccess);
      case ObexOperation::kSetPath:
        return setPath(request);
      case ObexOperation::kGet:
        return get(request);
      case ObexOperation::kPut:
        return put(request);
      // CONNECT was answered above, so this case only completes the switch and falls through to
      // Bad Request.
      case ObexOperation::kConnect:
        break;
    }
  } catch (const std::invalid_argument&) {
    // An application parameter of the wrong size.
    return answer(rsp::kBadRequest);
  }
  return answer(rsp::kBadRequest);
}

ObexResponse ServiceSession::connect(const ObexRequest& request) {
  // A CONNECT with another target leaves connected_ and path_ as they were, so an
  // already-connected link stays connected.
  if (request.target != target_) {
    return answer(rsp::kServiceUnavailable);
  }
  connected_ = true;
  path_.clear();
  ObexResponse response;
  response.connectionId = connectionId_;
  response.who = target_;
  return response;
}

ObexResponse ServiceSession::setPath(const ObexRequest& request) {
  // Works on a copy so that a Not Found answer leaves path_ unchanged. Bit 0x01 goes up one level
  // first: from /telecom/msg with name "inbox" it tries /telecom/inbox, and from the root it is
  // Not Found.
  std::vector<std::string> folder = path_;
  if ((request.setPathFlags & 0x01) != 0) {
    if (folder.empty()) {
      return answer(rsp::kNotFound);
    }
    folder.pop_back();
    if (request.name && !request.name->empty()) {
      folder.push_back(*request.name);
    }
  } else if (!request.name || request.name->empty()) {
    folder.clear();
  } else {
    folder.push_back(*request.name);
  }
  if (!folderExists(folder)) {
    return answer(rsp::kNotFound);
  }
  path_ = folder;
  return answer(rsp::kSuccess);
}

}  // namespace veltramonic::phone
