// OBEX throughput over loopback TCP, through the library's client and futures as the sessions
// use it, and through OpenOBEX's client against the same phone for comparison. The phone is a
// child process, so the CPU time measured (user + system, all threads of this process) is the
// client's alone. After the runs a table puts both clients side by side with their ratio.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openobex/obex.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/make_shared.hpp>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "core/bt/obex/obex_constants.h"
#include "core/bt/obex/uwp_obex_client.h"
#include "platform/obex/obex_client.h"
#include "platform/obex/obex_packet.h"

namespace {

using namespace veltramonic;
namespace obex = platform::obex;
using Bytes = std::vector<uint8_t>;

// 10 MiB, the size of every GET body the phone serves and every PUT body the clients send.
constexpr size_t kObjectSize = 10 * 1024 * 1024;

// Loops over recv until exactly size bytes are in; end of stream or an error returns false with
// the buffer partly filled.
bool readExactly(int fd, uint8_t* data, size_t size) {
  for (size_t done = 0; done < size;) {
    const ssize_t got = ::recv(fd, data + done, size - done, 0);
    if (got <= 0) {
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

// An OBEX packet's bytes 1 and 2 give its big-endian total length, header included: 0x0010 means
// 16 bytes, 13 more to read; a length below 3 is rejected.
bool readPacket(int fd, Bytes& packet) {
  packet.resize(3);
  if (!readExactly(fd, packet.data(), 3)) {
    return false;
  }
  packet.resize((packet[1] << 8) | packet[2]);
  return packet.size() >= 3 && readExactly(fd, packet.data() + 3, packet.size() - 3);
}

// Used only by the phone process: any send failure ends that process at once with status 1.
void writeAll(int fd, const Bytes& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) {
      _exit(1);
    }
    done += static_cast<size_t>(sent);
  }
}

// A bare response with the final bit set and no headers.
platform::ObexPacket answer(uint8_t code) {
  platform::ObexPacket packet;
  packet.code = code | obex::kFinalBit;
  return packet;
}

// The phone: answers CONNECT with `packetLength`, serves GETs with a 10 MB body and takes PUTs.
void servePhone(int fd, uint16_t packetLength) {
  // getOffset carries a GET across its packets, since one request's body spans many responses.
  const Bytes object(kObjectSize, 0x5A);
  size_t getOffset = 0;
  Bytes packet;
  while (readPacket(fd, packet)) {
    const uint8_t opcode = packet[0];
    // The phone's maximum packet length is the benchmark's argument, which fixes how much body
    // each GET response can carry.
    if (opcode == obex::kOpConnect) {
      platform::ObexPacket reply = answer(obex::kRspSuccess);
      reply.connect = platform::ObexConnectFields{};
      reply.connect->maxPacketLength = packetLength;
      reply.headers.push_back(platform::ObexWireHeader::fromUint32(obex::kHdrConnectionId, 1));
      writeAll(fd, reply.encode());
    } else if ((opcode & ~obex::kFinalBit) == obex::kOpGet) {
      // Three bytes for the response header and three for the body header's id and length: at 4096
      // that leaves 4090 bytes, so 10 MiB takes 2564 responses, the last holding 3090 bytes as
      // End-of-Body with Success.
      const size_t room = packetLength - 3 - 3;
      const size_t chunk = std::min(room, kObjectSize - getOffset);
      const bool last = getOffset + chunk == kObjectSize;
      platform::ObexPacket reply = answer(last ? obex::kRspSuccess : obex::kRspContinue);
      reply.headers.push_back(platform::ObexWireHeader::fromBytes(
          last ? obex::kHdrEndOfBody : obex::kHdrBody,
          Bytes(object.begin() + getOffset, object.begin() + getOffset + chunk)));
      writeAll(fd, reply.encode());
      // Going back to zero after the last chunk lets the next GET start the object again.
      getOffset = last ? 0 : getOffset + chunk;
    } else if ((opcode & ~obex::kFinalBit) == obex::kOpPut) {
      // PUT bodies are ignored; each packet gets Continue until the one with the final bit, which
      // gets Success.
      const bool final = (opcode & obex::kFinalBit) != 0;
      writeAll(fd, answer(final ? obex::kRspSuccess : obex::kRspContinue).encode());
    } else {
      // Any other request, such as a disconnect, gets a bare Success.
      writeAll(fd, answer(obex::kRspSuccess).encode());
    }
  }
  // Reached when the client closes the connection or a read fails.
  _exit(0);
}

struct Phone {
  // Stays -1 when the listener could not be set up; the callers treat any pid of zero or below as
  // no phone.
  pid_t pid = -1;
  boost::asio::ip::tcp::endpoint endpoint;
};

// The child accepts one connection and serves it until it exits, never returning here; the parent
// closes its copy of the listener while the child's copy keeps the socket listening for the
// client.
Phone startPhone(uint16_t packetLength) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return {};
  }
  Phone phone;
  phone.endpoint = {boost::asio::ip::address_v4::loopback(), ntohs(address.sin_port)};
  phone.pid = ::fork();
  if (phone.pid == 0) {
    const int fd = ::accept(listener, nullptr, nullptr);
    servePhone(fd, packetLength);
  }
  ::close(listener);
  return phone;
}

// Client CPU per MB of the last run of each case: (GET or PUT, packet size, client) -> ms/MB.
enum class Client { kVeltramonic, kOpenObex };
// Keyed by (PUT, packet length, client); a later run of the same case overwrites the earlier
// figure.
std::map<std::tuple<bool, int, Client>, double> gCpuPerMegabyte;

// RUSAGE_SELF sums user and system time of every thread of this process; the forked phone is not
// included.
double cpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

// Runs `once` (one whole transfer; false when it failed) for every iteration and records the
// client's CPU per MB.
template <class Once>
void measure(benchmark::State& state, bool put, Client client, Once once) {
  // CPU is sampled around the whole loop, so the framework's per-iteration work is included; for
  // example 3 iterations (30 MB) costing 1.5 s gives 50 ms/MB.
  const double cpuBefore = cpuSeconds();
  for (auto _ : state) {
    // A failed transfer stops the run before any counter is set, so this case is not recorded for
    // the comparison.
    if (!once()) {
      state.SkipWithError("transfer failed");
      return;
    }
  }
  const double megabytes = state.iterations() * (kObjectSize / (1024.0 * 1024.0));
  const double perMegabyte = (cpuSeconds() - cpuBefore) * 1000 / megabytes;
  state.counters["cpu_ms_per_MB"] = perMegabyte;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kObjectSize));
  gCpuPerMegabyte[{put, static_cast<int>(state.range(0)), client}] = perMegabyte;
}

// SIGTERM ends the phone even while it waits in recv; waitpid reaps it.
void stopPhone(const Phone& phone) {
  ::kill(phone.pid, SIGTERM);
  ::waitpid(phone.pid, nullptr, 0);
}

void transfer(benchmark::State& state, bool put) {
  const auto packetLength = static_cast<uint16_t>(state.range(0));
  Phone phone = startPhone(packetLength);
  if (phone.pid <= 0) {
    state.SkipWithError("no phone");
    return;
  }
  {
    uwp_osal::UwpObexClient client(platform::ObexClient::forTcp(phone.endpoint, {}));
    ObexResponseFuture connecting =
        client.connect({boost::make_shared<ObexTargetHeader>(kPbapPhonebookAccessTarget)});
    if (!client.tryGetObexResponse(connecting, 0)) {
      state.SkipWithError("connect failed");
    }
    // Shared with the transport: sent from this buffer, as a session holding its message does.
    const auto body = boost::make_shared<const Bytes>(kObjectSize, 0xA5);
    measure(state, put, Client::kVeltramonic, [&] {
      ObexHeaderList headers;
      if (put) {
        headers.push_back(boost::make_shared<ObexBodyHeader>(body));
      }
      ObexResponseFuture future =
          put ? client.put("object", headers, 0) : client.get("object", headers, 0);
      // A GET passes only when the whole object came back in the response body.
      ObexResponsePtr response = client.tryGetObexResponse(future, 0);
      return response && response->responseCode == 0x20 &&
             (put || (response->body && response->body->size() == kObjectSize));
    });
  }
  stopPhone(phone);
}

// OpenOBEX's client on a descriptor of ours, driven the way its documentation shows: one
// request object per operation, OBEX_HandleInput until the request is done.
class OpenObexClient {
 public:
  // On any set-up failure handle_ stays null and connect() then returns false.
  OpenObexClient(int fd) : fd_(fd) {
    handle_ = OBEX_Init(OBEX_TRANS_FD, &OpenObexClient::onEvent, 0);
    if (handle_ == nullptr) {
      return;
    }
    OBEX_SetUserData(handle_, this);
    // Proposes the largest packet, as our client does; the phone's answer decides.
    if (OBEX_SetTransportMTU(handle_, OBEX_MAXIMUM_MTU, OBEX_MAXIMUM_MTU) < 0 ||
        FdOBEX_TransportSetup(handle_, fd_, fd_, 0) < 0) {
      OBEX_Cleanup(handle_);
      handle_ = nullptr;
    }
  }
  ~OpenObexClient() {
    if (handle_ != nullptr) {
      OBEX_Cleanup(handle_);
    }
  }

  // The connection id from the phone's reply is kept by onEvent and added to every later request.
  bool connect() {
    if (handle_ == nullptr) {
      return false;
    }
    obex_object_t* object = OBEX_ObjectNew(handle_, OBEX_CMD_CONNECT);
    const auto target = kPbapPhonebookAccessTarget.toWire();
    obex_headerdata_t value{};
    value.bs = target.data();
    OBEX_ObjectAddHeader(handle_, object, OBEX_HDR_TARGET, value,
                         static_cast<uint32_t>(target.size()), OBEX_FL_FIT_ONE_PACKET);
    return run(object);
  }

  bool get() {
    obex_object_t* object = request(OBEX_CMD_GET);
    return run(object) && bodySize_ == kObjectSize;
  }

  // The body is streamed from the caller's buffer, as our client sends from the caller's shared
  // buffer: a plain body header would copy the whole object into OpenOBEX first.
  bool put(const Bytes& body) {
    // The empty stream-start header makes OpenOBEX raise stream-empty events, which onEvent
    // answers from putBody_.
    obex_object_t* object = request(OBEX_CMD_PUT);
    obex_headerdata_t value{};
    OBEX_ObjectAddHeader(handle_, object, OBEX_HDR_BODY, value, 0, OBEX_FL_STREAM_START);
    putBody_ = &body;
    putBodyGiven_ = false;
    const bool ok = run(object);
    putBody_ = nullptr;
    return ok;
  }

 private:
  // Routes the library's callback to the instance registered as user data in the constructor.
  static void onEvent(obex_t* handle, obex_object_t* object, int, int event, int, int response) {
    static_cast<OpenObexClient*>(OBEX_GetUserData(handle))->onEvent(object, event, response);
  }

  void onEvent(obex_object_t* object, int event, int response) {
    if (event == OBEX_EV_STREAMEMPTY && putBody_ != nullptr) {
      // All of it at once; the next time OpenOBEX asks, the stream ends.
      obex_headerdata_t value{};
      value.bs = putBody_->data();
      // The first stream-empty event gets the whole body as stream data; the second gets zero
      // bytes flagged as the stream's end.
      const uint32_t size = putBodyGiven_ ? 0 : static_cast<uint32_t>(putBody_->size());
      OBEX_ObjectAddHeader(handle_, object, OBEX_HDR_BODY, value, size,
                           putBodyGiven_ ? OBEX_FL_STREAM_DATAEND : OBEX_FL_STREAM_DATA);
      putBodyGiven_ = true;
    } else if (event == OBEX_EV_REQDONE) {
      // The final bit is masked off before comparing with Success.
      ok_ = (response & ~OBEX_FINAL) == OBEX_RSP_SUCCESS;
      uint8_t id = 0;
      obex_headerdata_t value{};
      uint32_t size = 0;
      // Body sizes are summed from the finished object's headers, reset by run() for each request.
      while (OBEX_ObjectGetNextHeader(handle_, object, &id, &value, &size) > 0) {
        if (id == OBEX_HDR_CONNECTION) {
          connectionId_ = value.bq4;
        } else if (id == OBEX_HDR_BODY || id == OBEX_HDR_BODY_END) {
          bodySize_ += size;
        }
      }
      done_ = true;
    } else if (event == OBEX_EV_LINKERR || event == OBEX_EV_PARSEERR || event == OBEX_EV_ABORT) {
      done_ = true;
    }
  }

  obex_object_t* request(uint8_t command) {
    obex_object_t* object = OBEX_ObjectNew(handle_, command);
    obex_headerdata_t value{};
    value.bq4 = connectionId_;
    OBEX_ObjectAddHeader(handle_, object, OBEX_HDR_CONNECTION, value, 4, OBEX_FL_FIT_ONE_PACKET);
    // The name "object" as two-byte big-endian characters with a terminating zero pair, the same
    // name the library client requests.
    static const uint8_t kName[] = {0, 'o', 0, 'b', 0, 'j', 0, 'e', 0, 'c', 0, 't', 0, 0};
    value.bs = kName;
    OBEX_ObjectAddHeader(handle_, object, OBEX_HDR_NAME, value, sizeof(kName),
                         OBEX_FL_FIT_ONE_PACKET);
    return object;
  }

  // Resets the per-request state, then pumps input until onEvent marks the request done; a return
  // of zero or below from OBEX_HandleInput, timeout or error, abandons it.
  bool run(obex_object_t* object) {
    done_ = false;
    ok_ = false;
    bodySize_ = 0;
    if (OBEX_Request(handle_, object) < 0) {
      OBEX_ObjectDelete(handle_, object);
      return false;
    }
    while (!done_) {
      if (OBEX_HandleInput(handle_, 10) <= 0) {
        return false;
      }
    }
    return ok_;
  }

  int fd_;
  obex_t* handle_ = nullptr;
  uint32_t connectionId_ = 0;
  bool done_ = false;
  bool ok_ = false;
  size_t bodySize_ = 0;
  const Bytes* putBody_ = nullptr;
  bool putBodyGiven_ = false;
};

void transferOpenObex(benchmark::State& state, bool put) {
  const auto packetLength = static_cast<uint16_t>(state.range(0));
  Phone phone = startPhone(packetLength);
  if (phone.pid <= 0) {
    state.SkipWithError("no phone");
    return;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port comes from the phone's endpoint; TCP_NODELAY is set before connecting.
  address.sin_port = htons(phone.endpoint.port());
  const int noDelay = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    state.SkipWithError("no phone");
  } else {
    OpenObexClient client(fd);
    if (!client.connect()) {
      state.SkipWithError("connect failed");
    } else {
      // Allocated outside the measured loop, so only the transfer's own copying is counted.
      const Bytes body(kObjectSize, 0xA5);
      measure(state, put, Client::kOpenObex, [&] { return put ? client.put(body) : client.get(); });
    }
  }
  ::close(fd);
  stopPhone(phone);
}

// Prints a row only for cases both clients recorded; the ratio is the library's CPU over
// OpenOBEX's, so a value below 1 means the library client spent less.
void printComparison() {
  std::printf("\nClient CPU per MB (ms/MB, user + system), 10 MiB objects over loopback TCP\n");
  std::printf("%-4s %7s %12s %10s %7s\n", "op", "packet", "veltramonic", "OpenOBEX", "ratio");
  for (const bool put : {false, true}) {
    // These lengths must match the benchmarks' arguments or no row is found.
    for (const int packet : {4096, 0xFFFF}) {
      const auto ours = gCpuPerMegabyte.find({put, packet, Client::kVeltramonic});
      const auto theirs = gCpuPerMegabyte.find({put, packet, Client::kOpenObex});
      if (ours == gCpuPerMegabyte.end() || theirs == gCpuPerMegabyte.end()) {
        continue;
      }
      std::printf("%-4s %7d %12.3f %10.3f %7.2f\n", put ? "PUT" : "GET", packet, ours->second,
                  theirs->second, ours->second / theirs->second);
    }
  }
}

void BM_ObexGet10MB(benchmark::State& state) {
  transfer(state, false);
}
void BM_ObexPut10MB(benchmark::State& state) {
  transfer(state, true);
}

void BM_OpenObexGet10MB(benchmark::State& state) {
  transferOpenObex(state, false);
}
void BM_OpenObexPut10MB(benchmark::State& state) {
  transferOpenObex(state, true);
}

// A phone that keeps packets small, and the largest packet OBEX allows.
BENCHMARK(BM_ObexGet10MB)->Arg(4096)->Arg(0xFFFF)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenObexGet10MB)->Arg(4096)->Arg(0xFFFF)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ObexPut10MB)->Arg(4096)->Arg(0xFFFF)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenObexPut10MB)->Arg(4096)->Arg(0xFFFF)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  // Runs after all selected benchmarks so every recorded case is available; with a filter,
  // unmatched pairs are simply left out.
  printComparison();
  benchmark::Shutdown();
  return 0;
}
