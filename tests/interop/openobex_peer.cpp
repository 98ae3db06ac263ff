// An OBEX peer on OpenOBEX, an implementation nobody here wrote. The interop tests run it as a
// child process on a socket they opened themselves (OpenOBEX's TCP helpers turn port 0 into the
// privileged port 650) and compare the report it writes with what our engine sent or received.
//
//   openobex_peer server --fd N --deadline-ms MS [--report PATH] [--mtu N] [--connection-id N]
//                        [--object NAME SIZE SEED]...
//   openobex_peer client --fd N --deadline-ms MS [--report PATH] [--mtu N] --target HEX
//                        [--put NAME TYPE SIZE SEED | --get NAME SIZE SEED | --setpath NAME]...
//
// The server answers CONNECT (Connection Id and Who when a Target came), stores PUT bodies by
// Name, serves GET from what it stores (plus the --object bodies), follows SETPATH and ends after
// DISCONNECT. The client CONNECTs, runs its operations in order and DISCONNECTs. SETPATH "..",
// goes up a folder and "" goes to the root. Bodies are the bytes of tests/interop/test_pattern.h.
//
// The report has one line per request: a kind, then key=value fields whose values escape every
// byte outside '!'..'~' and the bytes '%', '=' as %XX. A "packets" line then counts the packets
// that came in and went out (how many, the largest, how many of each opcode or response code),
// and the last line is "end status=...".
// Exit status: 0 when the session ended as it should (server: DISCONNECT answered; client:
// every response Success), 1 on bad arguments, 2 when a response or the link failed, 3 when
// the deadline passed.

#include <fcntl.h>
#include <openobex/obex.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/interop/test_pattern.h"
#include "tools/phone/openobex_fd.h"
#include "tools/phone/wire_text.h"

#if defined(__SANITIZE_ADDRESS__)
// OpenOBEX 1.7 never frees the small receiver it allocates for an incoming body (streamed or
// buffered); the leak is the library's and must not turn a good session into a failed exit.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libopenobex.so\n";
}
#endif

namespace {

using veltramonic::phone::bytesFromHex;
using veltramonic::phone::escapeValue;
using veltramonic::phone::hexOf;
using veltramonic::phone::LinkOutcome;
using veltramonic::phone::openFdHandle;
using veltramonic::phone::pumpOpenObex;
using veltramonic::phone::utf16FromUtf8;
using veltramonic::phone::utf8FromUtf16;

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitFailed = 2;
constexpr int kExitDeadline = 3;

// ---------------------------------------------------------------------------------------------
// Text helpers

std::string hexNumber(uint64_t value, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*llx", width, static_cast<unsigned long long>(value));
  return text;
}

// ---------------------------------------------------------------------------------------------
// Report

class ReportLine {
 public:
  explicit ReportLine(const std::string& kind) : text_(kind) {}
  ReportLine& field(const std::string& key, const std::string& value) {
    text_ += " " + key + "=" + escapeValue(value);
    return *this;
  }
  ReportLine& number(const std::string& key, uint64_t value) {
    return field(key, std::to_string(value));
  }
  ReportLine& hex(const std::string& key, uint64_t value, int width) {
    return field(key, hexNumber(value, width));
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

class Report {
 public:
  void add(const ReportLine& line) { lines_.push_back(line.text()); }

  bool write(const std::string& path) const {
    FILE* out = path.empty() ? stdout : std::fopen(path.c_str(), "w");
    if (out == nullptr) {
      std::fprintf(stderr, "openobex_peer: cannot write %s: %s\n", path.c_str(),
                   std::strerror(errno));
      return false;
    }
    for (const auto& line : lines_) {
      std::fprintf(out, "%s\n", line.c_str());
    }
    const bool written = std::fflush(out) == 0;
    if (out != stdout) {
      std::fclose(out);
    }
    return written;
  }

 private:
  std::vector<std::string> lines_;
};

// ---------------------------------------------------------------------------------------------
// Headers of a received object

struct Header {
  uint8_t id = 0;
  uint32_t number = 0;  // the one- and four-byte encodings
  Bytes bytes;          // the byte-sequence and Unicode encodings, as they arrived
};

class Headers {
 public:
  static Headers read(obex_t* handle, obex_object_t* object) {
    Headers headers;
    uint8_t id = 0;
    obex_headerdata_t value{};
    uint32_t size = 0;
    while (OBEX_ObjectGetNextHeader(handle, object, &id, &value, &size) > 0) {
      Header header;
      header.id = id;
      switch (id & OBEX_HDR_TYPE_MASK) {
        case OBEX_HDR_TYPE_UINT32:
          header.number = value.bq4;
          break;
        case OBEX_HDR_TYPE_UINT8:
          header.number = value.bq1;
          break;
        default:
          if (value.bs != nullptr) {
            header.bytes.assign(value.bs, value.bs + size);
          }
          break;
      }
      headers.list_.push_back(std::move(header));
    }
    return headers;
  }

  const Header* find(uint8_t id) const {
    for (const auto& header : list_) {
      if (header.id == id) {
        return &header;
      }
    }
    return nullptr;
  }

  // The header identifiers in the order they arrived, e.g. "cb,01,42": lets a test check that
  // Connection Id came first.
  std::string order() const {
    std::string text;
    for (const auto& header : list_) {
      text += (text.empty() ? "" : ",") + hexNumber(header.id, 2);
    }
    return text;
  }

  // Connection Id, Name, Type, Length and the order of headers: what every request line shows.
  void describe(ReportLine& line) const {
    line.field("headers", order());
    if (const Header* connection = find(OBEX_HDR_CONNECTION)) {
      line.hex("conn", connection->number, 8);
    }
    if (const Header* name = find(OBEX_HDR_NAME)) {
      line.field("name", utf8FromUtf16(name->bytes));
    }
    if (const Header* type = find(OBEX_HDR_TYPE)) {
      line.field("type", std::string(type->bytes.begin(), type->bytes.end()));
    }
    if (const Header* length = find(OBEX_HDR_LENGTH)) {
      line.number("length", length->number);
    }
  }

 private:
  std::vector<Header> list_;
};

// ---------------------------------------------------------------------------------------------
// Packet accounting

// Follows one direction of the byte stream packet by packet (opcode or response code, then the
// 16-bit packet length), so that the report can say how large the packets were: OpenOBEX takes
// packets longer than it announced without complaint, so nobody else would notice.
class PacketCounter {
 public:
  void feed(const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    while (size > 0 && !malformed_) {
      if (prefixSize_ < sizeof prefix_) {
        prefix_[prefixSize_++] = *data++;
        --size;
        if (prefixSize_ == sizeof prefix_) {
          startPacket();
        }
        continue;
      }
      const size_t skipped = std::min(size, remaining_);
      data += skipped;
      size -= skipped;
      remaining_ -= skipped;
      if (remaining_ == 0) {
        prefixSize_ = 0;
      }
    }
  }

  // "packets", "largest" and "codes" (e.g. "02x295,82x1") under the given prefix.
  void describe(ReportLine& line, const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string codes;
    for (const auto& [code, count] : codes_) {
      codes += (codes.empty() ? "" : ",") + hexNumber(code, 2) + "x" + std::to_string(count);
    }
    line.number(prefix + "packets", packets_)
        .number(prefix + "largest", largest_)
        .field(prefix + "codes", codes);
    if (malformed_) {
      line.field(prefix + "malformed", "yes");
    }
  }

 private:
  void startPacket() {
    const size_t length = (prefix_[1] << 8) | prefix_[2];
    if (length < sizeof prefix_) {
      malformed_ = true;
      return;
    }
    ++packets_;
    ++codes_[prefix_[0]];
    largest_ = std::max(largest_, length);
    remaining_ = length - sizeof prefix_;
    if (remaining_ == 0) {
      prefixSize_ = 0;
    }
  }

  mutable std::mutex mutex_;
  uint8_t prefix_[3] = {};
  size_t prefixSize_ = 0;
  size_t remaining_ = 0;
  size_t packets_ = 0;
  size_t largest_ = 0;
  std::map<uint8_t, size_t> codes_;
  bool malformed_ = false;
};

// Stands between the test's socket and OpenOBEX's descriptor, one thread per direction, counting
// packets on the way. Either side's end of stream is passed on to the other.
class Relay {
 public:
  // Without finish() (a session that never started): cuts both directions short.
  ~Relay() {
    if (inner_ >= 0) {
      shutdown(inner_, SHUT_RDWR);
    }
    finish();
  }

  // Returns the descriptor OpenOBEX is to use, or -1.
  int start(int external) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      return -1;
    }
    external_ = external;
    inner_ = pair[1];
    inbound_ = std::thread([this] { copy(external_, inner_, received_); });
    outbound_ = std::thread([this] { copy(inner_, external_, sent_); });
    return pair[0];
  }

  // Call once OpenOBEX's descriptor is closed: lets its last packets out, then stops.
  void finish() {
    if (outbound_.joinable()) {
      outbound_.join();
    }
    if (inbound_.joinable()) {
      // Wakes the inbound copy if the test's end is still open and silent.
      shutdown(external_, SHUT_RDWR);
      inbound_.join();
    }
    if (inner_ >= 0) {
      close(inner_);
      inner_ = -1;
    }
  }

  void describe(ReportLine& line) const {
    received_.describe(line, "in-");
    sent_.describe(line, "out-");
  }

 private:
  static void copy(int from, int to, PacketCounter& counter) {
    std::vector<uint8_t> buffer(65536);
    for (bool open = true; open;) {
      const ssize_t got = read(from, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got <= 0) {
        break;
      }
      counter.feed(buffer.data(), static_cast<size_t>(got));
      for (ssize_t written = 0; written < got && open;) {
        const ssize_t put = write(to, buffer.data() + written, static_cast<size_t>(got - written));
        if (put > 0) {
          written += put;
        } else if (put < 0 && errno != EINTR) {
          open = false;
        }
      }
    }
    shutdown(to, SHUT_WR);
  }

  int external_ = -1;
  int inner_ = -1;
  PacketCounter received_;
  PacketCounter sent_;
  std::thread inbound_;
  std::thread outbound_;
};

// ---------------------------------------------------------------------------------------------
// Driving OpenOBEX with bounded waits

// The report's names for how a session ended (the tests read them).
const char* outcomeName(LinkOutcome outcome) {
  switch (outcome) {
    case LinkOutcome::kFinished:
      return "finished";
    case LinkOutcome::kClosed:
      return "link-closed";
    case LinkOutcome::kFailed:
      return "link-error";
    case LinkOutcome::kTimedOut:
      return "deadline";
  }
  return "?";
}

int exitCodeOf(LinkOutcome outcome) {
  return outcome == LinkOutcome::kTimedOut ? kExitDeadline : kExitFailed;
}

// Every wait of a session is bounded by one deadline.
class Link {
 public:
  Link(int fd, Clock::time_point deadline) : fd_(fd), deadline_(deadline) {}

  bool makeNonBlocking() const { return veltramonic::phone::makeNonBlocking(fd_); }

  // Runs OpenOBEX until `finished` turns true (set by its event callback) or `failed` does.
  LinkOutcome pump(obex_t* handle, const bool& finished, const bool& failed) const {
    return pumpOpenObex(handle, fd_, finished, failed, deadline_);
  }

 private:
  int fd_;
  Clock::time_point deadline_;
};

obex_t* openHandle(obex_event_t callback, void* owner, int fd, int mtu) {
  obex_t* handle = openFdHandle(callback, owner, fd, mtu);
  if (handle == nullptr) {
    std::fprintf(stderr, "openobex_peer: cannot run OpenOBEX on descriptor %d (mtu %d)\n", fd, mtu);
  }
  return handle;
}

// ---------------------------------------------------------------------------------------------
// Server

struct StoredObject {
  std::string type;
  Bytes body;
};

class Server {
 public:
  Server(Report& report, uint32_t connectionId, std::map<std::string, StoredObject> objects)
      : report_(report), connectionId_(connectionId), objects_(std::move(objects)) {}

  LinkOutcome run(obex_t* handle, const Link& link) {
    handle_ = handle;
    return link.pump(handle, disconnected_, linkError_);
  }

  static void onEvent(obex_t* handle, obex_object_t* object, int /*mode*/, int event, int command,
                      int /*response*/) {
    static_cast<Server*>(OBEX_GetUserData(handle))->handle(object, event, command);
  }

 private:
  // OpenOBEX 1.7 hands a streamed body over header by header and sends no end-of-stream event,
  // so an empty body and no body at all look the same here.
  struct Incoming {
    Bytes body;
  };

  void handle(obex_object_t* object, int event, int command) {
    switch (event) {
      case OBEX_EV_REQHINT:
        onRequestHint(object, command);
        break;
      case OBEX_EV_STREAMAVAIL:
        onBodyData(object);
        break;
      case OBEX_EV_REQ:
        onRequest(object, command);
        break;
      case OBEX_EV_REQDONE:
        if (command == OBEX_CMD_DISCONNECT) {
          disconnected_ = true;
        }
        break;
      case OBEX_EV_LINKERR:
        linkError_ = true;
        break;
      case OBEX_EV_PARSEERR:
        report_.add(ReportLine("parse-error").hex("command", command, 2));
        break;
      case OBEX_EV_ABORT:
        report_.add(ReportLine("abort").hex("command", command, 2));
        break;
      default:
        break;
    }
  }

  void onRequestHint(obex_object_t* object, int command) {
    incoming_ = Incoming{};
    switch (command) {
      case OBEX_CMD_PUT:
        // Streamed, because the buffered path cannot be trusted with multi-packet bodies
        // (OpenOBEX's own obex_test loses them); the stream hands over every body header.
        if (OBEX_ObjectReadStream(handle_, object, nullptr) < 0) {
          OBEX_ObjectSetRsp(object, OBEX_RSP_INTERNAL_SERVER_ERROR, OBEX_RSP_INTERNAL_SERVER_ERROR);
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
        report_.add(ReportLine("unsupported").hex("command", command, 2));
        OBEX_ObjectSetRsp(object, OBEX_RSP_NOT_IMPLEMENTED, OBEX_RSP_NOT_IMPLEMENTED);
        break;
    }
  }

  void onBodyData(obex_object_t* object) {
    const uint8_t* data = nullptr;
    const int size = OBEX_ObjectReadStream(handle_, object, &data);
    if (size > 0 && data != nullptr) {
      incoming_.body.insert(incoming_.body.end(), data, data + size);
    }
  }

  void onRequest(obex_object_t* object, int command) {
    const Headers headers = Headers::read(handle_, object);
    switch (command) {
      case OBEX_CMD_CONNECT:
        onConnect(object, headers);
        break;
      case OBEX_CMD_PUT:
        onPut(headers);
        break;
      case OBEX_CMD_GET:
        onGet(object, headers);
        break;
      case OBEX_CMD_SETPATH:
        onSetPath(object, headers);
        break;
      case OBEX_CMD_DISCONNECT: {
        ReportLine line("disconnect");
        headers.describe(line);
        report_.add(line);
        break;
      }
      default:
        break;
    }
  }

  void onConnect(obex_object_t* object, const Headers& headers) {
    ReportLine line("connect");
    uint8_t* fields = nullptr;
    // Version, flags and the client's maximum packet length, ahead of the headers.
    if (OBEX_ObjectGetNonHdrData(object, &fields) >= 4 && fields != nullptr) {
      line.hex("version", fields[0], 2)
          .hex("flags", fields[1], 2)
          .number("max-packet", (fields[2] << 8) | fields[3]);
    }
    headers.describe(line);
    if (const Header* target = headers.find(OBEX_HDR_TARGET)) {
      line.field("target", hexOf(target->bytes));
      obex_headerdata_t value{};
      value.bq4 = connectionId_;
      OBEX_ObjectAddHeader(handle_, object, OBEX_HDR_CONNECTION, value, 4, OBEX_FL_FIT_ONE_PACKET);
      value.bs = target->bytes.data();
      OBEX_ObjectAddHeader(handle_, object, OBEX_HDR_WHO, value,
                           static_cast<uint32_t>(target->bytes.size()), OBEX_FL_FIT_ONE_PACKET);
      line.hex("given-conn", connectionId_, 8);
    }
    report_.add(line);
  }

  void onPut(const Headers& headers) {
    ReportLine line("put");
    headers.describe(line);
    const Header* name = headers.find(OBEX_HDR_NAME);
    line.number("size", incoming_.body.size())
        .hex("checksum", veltramonic::interop::checksum(incoming_.body), 16);
    report_.add(line);
    const Header* type = headers.find(OBEX_HDR_TYPE);
    StoredObject& stored = objects_[name != nullptr ? utf8FromUtf16(name->bytes) : ""];
    stored.type = type != nullptr ? std::string(type->bytes.begin(), type->bytes.end()) : "";
    stored.body = std::move(incoming_.body);
  }

  void onGet(obex_object_t* object, const Headers& headers) {
    ReportLine line("get");
    headers.describe(line);
    const Header* name = headers.find(OBEX_HDR_NAME);
    const auto found = objects_.find(name != nullptr ? utf8FromUtf16(name->bytes) : "");
    if (found == objects_.end()) {
      line.field("result", "not-found");
      OBEX_ObjectSetRsp(object, OBEX_RSP_NOT_FOUND, OBEX_RSP_NOT_FOUND);
    } else {
      const Bytes& body = found->second.body;
      line.field("result", "found")
          .number("size", body.size())
          .hex("checksum", veltramonic::interop::checksum(body), 16);
      obex_headerdata_t value{};
      value.bq4 = static_cast<uint32_t>(body.size());
      OBEX_ObjectAddHeader(handle_, object, OBEX_HDR_LENGTH, value, 4, 0);
      // One body header: OpenOBEX cuts it into as many response packets as the MTU needs.
      value.bs = body.data();
      OBEX_ObjectAddHeader(handle_, object, OBEX_HDR_BODY, value,
                           static_cast<uint32_t>(body.size()), 0);
    }
    report_.add(line);
  }

  void onSetPath(obex_object_t* object, const Headers& headers) {
    ReportLine line("setpath");
    uint8_t* fields = nullptr;
    uint8_t flags = 0;
    if (OBEX_ObjectGetNonHdrData(object, &fields) >= 1 && fields != nullptr) {
      flags = fields[0];
    }
    line.hex("flags", flags, 2);
    headers.describe(line);
    const Header* name = headers.find(OBEX_HDR_NAME);
    const std::string folder = name != nullptr ? utf8FromUtf16(name->bytes) : "";
    bool accepted = true;
    if ((flags & 0x01) != 0) {
      // Back up a level, then (if a Name came too) down into it.
      if (path_.empty()) {
        accepted = false;
      } else {
        path_.pop_back();
        if (!folder.empty()) {
          path_.push_back(folder);
        }
      }
    } else if (folder.empty()) {
      path_.clear();
    } else {
      path_.push_back(folder);
    }
    if (!accepted) {
      OBEX_ObjectSetRsp(object, OBEX_RSP_NOT_FOUND, OBEX_RSP_NOT_FOUND);
    }
    std::string where;
    for (const auto& step : path_) {
      where += "/" + step;
    }
    line.field("result", accepted ? "ok" : "not-found").field("path", where.empty() ? "/" : where);
    report_.add(line);
  }

  Report& report_;
  uint32_t connectionId_;
  std::map<std::string, StoredObject> objects_;
  obex_t* handle_ = nullptr;
  Incoming incoming_;
  std::vector<std::string> path_;
  bool disconnected_ = false;
  bool linkError_ = false;
};

// ---------------------------------------------------------------------------------------------
// Client

struct Operation {
  enum Kind { kPut, kGet, kSetPath } kind = kPut;
  std::string name;
  std::string type;
  size_t size = 0;
  uint32_t seed = 0;
};

class Client {
 public:
  Client(Report& report, const Link& link) : report_(report), link_(link) {}

  static void onEvent(obex_t* handle, obex_object_t* object, int /*mode*/, int event,
                      int /*command*/, int response) {
    static_cast<Client*>(OBEX_GetUserData(handle))->handle(object, event, response);
  }

  // Returns the outcome of the whole session; `succeeded` is false unless every response was
  // Success.
  LinkOutcome run(obex_t* handle, const Bytes& target, const std::vector<Operation>& operations,
                  bool& succeeded) {
    handle_ = handle;
    succeeded = false;
    LinkOutcome outcome = connect(target);
    const bool connected = outcome == LinkOutcome::kFinished && responseOk_;
    for (size_t i = 0; i < operations.size() && outcome == LinkOutcome::kFinished && responseOk_;
         ++i) {
      const Operation& operation = operations[i];
      switch (operation.kind) {
        case Operation::kPut:
          outcome = put(operation);
          break;
        case Operation::kGet:
          outcome = get(operation);
          break;
        case Operation::kSetPath:
          outcome = setPath(operation);
          break;
      }
    }
    // Disconnect even after a refused request, so that the other side ends cleanly too; but
    // not after a refused CONNECT: there is no session to end.
    const bool allSucceeded = responseOk_;
    if (outcome == LinkOutcome::kFinished && connected) {
      outcome = disconnect();
    }
    succeeded = outcome == LinkOutcome::kFinished && allSucceeded && responseOk_;
    return outcome;
  }

 private:
  void handle(obex_object_t* object, int event, int response) {
    switch (event) {
      case OBEX_EV_STREAMAVAIL: {
        const uint8_t* data = nullptr;
        const int size = OBEX_ObjectReadStream(handle_, object, &data);
        if (size > 0 && data != nullptr) {
          body_.insert(body_.end(), data, data + size);
        }
        break;
      }
      case OBEX_EV_REQDONE:
        response_ = response;
        responseHeaders_ = Headers::read(handle_, object);
        done_ = true;
        break;
      case OBEX_EV_LINKERR:
        linkError_ = true;
        break;
      case OBEX_EV_PARSEERR:
        // Also what OpenOBEX makes of any CONNECT answer but Success: the code itself shows
        // only in the packet counts.
        report_.add(ReportLine("parse-error"));
        linkError_ = true;
        break;
      case OBEX_EV_ABORT:
        response_ = -1;
        done_ = true;
        break;
      default:
        break;
    }
  }

  // Sends one request and waits for its last response; records whether it was Success.
  LinkOutcome exchange(obex_object_t* object, ReportLine& line, bool streamBody) {
    done_ = false;
    response_ = -1;
    body_.clear();
    responseHeaders_ = Headers();
    if (OBEX_Request(handle_, object) < 0) {
      OBEX_ObjectDelete(handle_, object);
      report_.add(line.field("error", "request-refused"));
      responseOk_ = false;
      return LinkOutcome::kFinished;
    }
    if (streamBody) {
      OBEX_ObjectReadStream(handle_, object, nullptr);
    }
    const LinkOutcome outcome = link_.pump(handle_, done_, linkError_);
    if (outcome == LinkOutcome::kFinished) {
      line.hex("rsp", static_cast<uint32_t>(response_) & ~uint32_t{OBEX_FINAL}, 2);
      responseOk_ = (response_ & ~OBEX_FINAL) == OBEX_RSP_SUCCESS;
    } else {
      line.field("error", outcomeName(outcome));
      responseOk_ = false;
    }
    return outcome;
  }

  void addConnectionId(obex_object_t* object) {
    if (connectionId_) {
      obex_headerdata_t value{};
      value.bq4 = *connectionId_;
      OBEX_ObjectAddHeader(handle_, object, OBEX_HDR_CONNECTION, value, 4, OBEX_FL_FIT_ONE_PACKET);
    }
  }

  void addName(obex_object_t* object, const std::string& name) {
    const Bytes units = utf16FromUtf8(name);
    obex_headerdata_t value{};
    value.bs = units.data();
    // An empty Name goes as a header with no value, the way SETPATH to the root wants it.
    OBEX_ObjectAddHeader(handle_, object, OBEX_HDR_NAME, value,
                         name.empty() ? 0 : static_cast<uint32_t>(units.size()),
                         OBEX_FL_FIT_ONE_PACKET);
  }

  LinkOutcome connect(const Bytes& target) {
    ReportLine line("connect");
    obex_object_t* object = OBEX_ObjectNew(handle_, OBEX_CMD_CONNECT);
    if (!target.empty()) {
      obex_headerdata_t value{};
      value.bs = target.data();
      OBEX_ObjectAddHeader(handle_, object, OBEX_HDR_TARGET, value,
                           static_cast<uint32_t>(target.size()), OBEX_FL_FIT_ONE_PACKET);
    }
    const LinkOutcome outcome = exchange(object, line, false);
    if (const Header* connection = responseHeaders_.find(OBEX_HDR_CONNECTION)) {
      connectionId_ = connection->number;
      line.hex("conn", connection->number, 8);
    }
    if (const Header* who = responseHeaders_.find(OBEX_HDR_WHO)) {
      line.field("who", hexOf(who->bytes));
    }
    report_.add(line);
    return outcome;
  }

  LinkOutcome put(const Operation& operation) {
    ReportLine line("put");
    line.field("name", operation.name).number("size", operation.size);
    const Bytes body = veltramonic::interop::patternBytes(operation.size, operation.seed);
    obex_object_t* object = OBEX_ObjectNew(handle_, OBEX_CMD_PUT);
    addConnectionId(object);
    addName(object, operation.name);
    // Type is NUL-terminated ASCII on the wire.
    const std::string type = operation.type + '\0';
    obex_headerdata_t value{};
    value.bs = reinterpret_cast<const uint8_t*>(type.data());
    OBEX_ObjectAddHeader(handle_, object, OBEX_HDR_TYPE, value, static_cast<uint32_t>(type.size()),
                         OBEX_FL_FIT_ONE_PACKET);
    value.bq4 = static_cast<uint32_t>(body.size());
    OBEX_ObjectAddHeader(handle_, object, OBEX_HDR_LENGTH, value, 4, OBEX_FL_FIT_ONE_PACKET);
    // One body header: OpenOBEX cuts it into as many PUT packets as the MTU needs.
    value.bs = body.data();
    OBEX_ObjectAddHeader(handle_, object, OBEX_HDR_BODY, value, static_cast<uint32_t>(body.size()),
                         0);
    const LinkOutcome outcome = exchange(object, line, false);
    report_.add(line);
    return outcome;
  }

  LinkOutcome get(const Operation& operation) {
    ReportLine line("get");
    line.field("name", operation.name);
    obex_object_t* object = OBEX_ObjectNew(handle_, OBEX_CMD_GET);
    addConnectionId(object);
    addName(object, operation.name);
    const LinkOutcome outcome = exchange(object, line, true);
    const Bytes expected = veltramonic::interop::patternBytes(operation.size, operation.seed);
    line.number("size", body_.size())
        .hex("checksum", veltramonic::interop::checksum(body_), 16)
        .field("match", body_ == expected ? "yes" : "no");
    if (body_ != expected) {
      responseOk_ = false;
    }
    report_.add(line);
    return outcome;
  }

  LinkOutcome setPath(const Operation& operation) {
    ReportLine line("setpath");
    line.field("name", operation.name);
    obex_object_t* object = OBEX_ObjectNew(handle_, OBEX_CMD_SETPATH);
    const bool up = operation.name == "..";
    // Flags: bit 0 backs up a level, bit 1 says "do not create the folder". Constants: zero.
    const uint8_t fields[2] = {static_cast<uint8_t>(up ? 0x03 : 0x02), 0x00};
    OBEX_ObjectSetNonHdrData(object, fields, sizeof fields);
    addConnectionId(object);
    if (!up) {
      addName(object, operation.name);
    }
    const LinkOutcome outcome = exchange(object, line, false);
    report_.add(line);
    return outcome;
  }

  LinkOutcome disconnect() {
    ReportLine line("disconnect");
    obex_object_t* object = OBEX_ObjectNew(handle_, OBEX_CMD_DISCONNECT);
    addConnectionId(object);
    const LinkOutcome outcome = exchange(object, line, false);
    report_.add(line);
    return outcome;
  }

  Report& report_;
  const Link& link_;
  obex_t* handle_ = nullptr;
  std::optional<uint32_t> connectionId_;
  bool done_ = false;
  bool linkError_ = false;
  bool responseOk_ = true;
  int response_ = -1;
  Bytes body_;
  Headers responseHeaders_;
};

// ---------------------------------------------------------------------------------------------
// Command line

struct Options {
  std::string mode;
  int fd = -1;
  long deadlineMs = 0;
  std::string reportPath;
  int mtu = 0;
  uint32_t connectionId = 0x1A2B3C4D;
  Bytes target;
  std::vector<Operation> operations;
  std::map<std::string, StoredObject> objects;
};

unsigned long long parseNumber(const std::string& text) {
  size_t used = 0;
  const unsigned long long value = std::stoull(text, &used, 0);
  if (used != text.size()) {
    throw std::invalid_argument("not a number: " + text);
  }
  return value;
}

Options parseOptions(int argc, char** argv) {
  if (argc < 2) {
    throw std::invalid_argument("missing mode (server or client)");
  }
  Options options;
  options.mode = argv[1];
  if (options.mode != "server" && options.mode != "client") {
    throw std::invalid_argument("unknown mode " + options.mode);
  }
  int at = 2;
  auto next = [&](const std::string& flag) -> std::string {
    if (at >= argc) {
      throw std::invalid_argument(flag + " needs a value");
    }
    return argv[at++];
  };
  while (at < argc) {
    const std::string flag = argv[at++];
    if (flag == "--fd") {
      options.fd = static_cast<int>(parseNumber(next(flag)));
    } else if (flag == "--deadline-ms") {
      options.deadlineMs = static_cast<long>(parseNumber(next(flag)));
    } else if (flag == "--report") {
      options.reportPath = next(flag);
    } else if (flag == "--mtu") {
      options.mtu = static_cast<int>(parseNumber(next(flag)));
    } else if (flag == "--connection-id") {
      options.connectionId = static_cast<uint32_t>(parseNumber(next(flag)));
    } else if (flag == "--target") {
      const auto target = bytesFromHex(next(flag));
      if (!target) {
        throw std::invalid_argument("--target wants hex digits");
      }
      options.target = *target;
    } else if (flag == "--object") {
      const std::string name = next(flag);
      const size_t size = parseNumber(next(flag));
      const auto seed = static_cast<uint32_t>(parseNumber(next(flag)));
      options.objects[name].body = veltramonic::interop::patternBytes(size, seed);
    } else if (flag == "--put") {
      Operation operation;
      operation.name = next(flag);
      operation.type = next(flag);
      operation.size = parseNumber(next(flag));
      operation.seed = static_cast<uint32_t>(parseNumber(next(flag)));
      options.operations.push_back(operation);
    } else if (flag == "--get") {
      Operation operation;
      operation.kind = Operation::kGet;
      operation.name = next(flag);
      operation.size = parseNumber(next(flag));
      operation.seed = static_cast<uint32_t>(parseNumber(next(flag)));
      options.operations.push_back(operation);
    } else if (flag == "--setpath") {
      Operation operation;
      operation.kind = Operation::kSetPath;
      operation.name = next(flag);
      options.operations.push_back(operation);
    } else {
      throw std::invalid_argument("unknown option " + flag);
    }
  }
  if (options.fd < 0 || options.deadlineMs <= 0) {
    throw std::invalid_argument("--fd and --deadline-ms are required");
  }
  return options;
}

// A hard stop behind the polled deadline: OpenOBEX writes a whole message in loops of its own
// in a few places, and the process must end even if one of them never returns.
void armHardStop(long deadlineMs) {
  const long grace = deadlineMs + 5000;
  itimerval timer{};
  timer.it_value.tv_sec = grace / 1000;
  timer.it_value.tv_usec = (grace % 1000) * 1000;
  setitimer(ITIMER_REAL, &timer, nullptr);
}

int run(const Options& options) {
  armHardStop(options.deadlineMs);
  // A test that closes early must show up as a failed write, not kill us silently.
  std::signal(SIGPIPE, SIG_IGN);
  Relay relay;
  const int obexFd = relay.start(options.fd);
  const Link link(obexFd, Clock::now() + std::chrono::milliseconds(options.deadlineMs));
  if (obexFd < 0 || !link.makeNonBlocking()) {
    std::fprintf(stderr, "openobex_peer: cannot relay fd %d: %s\n", options.fd,
                 std::strerror(errno));
    return kExitUsage;
  }
  Report report;
  int exitCode = kExitOk;
  std::string status;
  if (options.mode == "server") {
    Server server(report, options.connectionId, options.objects);
    obex_t* handle = openHandle(&Server::onEvent, &server, obexFd, options.mtu);
    if (handle == nullptr) {
      return kExitUsage;
    }
    const LinkOutcome outcome = server.run(handle, link);
    status = outcome == LinkOutcome::kFinished ? "disconnected" : outcomeName(outcome);
    exitCode = outcome == LinkOutcome::kFinished ? kExitOk : exitCodeOf(outcome);
    OBEX_Cleanup(handle);
  } else {
    Client client(report, link);
    obex_t* handle = openHandle(&Client::onEvent, &client, obexFd, options.mtu);
    if (handle == nullptr) {
      return kExitUsage;
    }
    bool succeeded = false;
    const LinkOutcome outcome = client.run(handle, options.target, options.operations, succeeded);
    status = succeeded ? "ok" : outcome == LinkOutcome::kFinished ? "failed" : outcomeName(outcome);
    exitCode = succeeded ? kExitOk : exitCodeOf(outcome);
    OBEX_Cleanup(handle);
  }
  close(obexFd);
  relay.finish();
  ReportLine packets("packets");
  relay.describe(packets);
  report.add(packets);
  report.add(ReportLine("end").field("status", status));
  if (!report.write(options.reportPath) && exitCode == kExitOk) {
    exitCode = kExitFailed;
  }
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    options = parseOptions(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "openobex_peer: %s\n", error.what());
    return kExitUsage;
  }
  return run(options);
}
