// OBEX throughput over loopback TCP, through the library's client and futures as the sessions
// use it. The phone is a child process, so the CPU time measured (user + system, all threads
// of this process) is the library's alone.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/make_shared.hpp>
#include <csignal>
#include <cstdint>
#include <vector>

#include "core/bt/obex/obex_constants.h"
#include "core/bt/obex/uwp_obex_client.h"
#include "platform/obex/obex_client.h"
#include "platform/obex/obex_packet.h"

namespace {

using namespace veltramonic;
namespace obex = platform::obex;
using Bytes = std::vector<uint8_t>;

constexpr size_t kObjectSize = 10 * 1024 * 1024;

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

bool readPacket(int fd, Bytes& packet) {
  packet.resize(3);
  if (!readExactly(fd, packet.data(), 3)) {
    return false;
  }
  packet.resize((packet[1] << 8) | packet[2]);
  return packet.size() >= 3 && readExactly(fd, packet.data() + 3, packet.size() - 3);
}

void writeAll(int fd, const Bytes& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) {
      _exit(1);
    }
    done += static_cast<size_t>(sent);
  }
}

platform::ObexPacket answer(uint8_t code) {
  platform::ObexPacket packet;
  packet.code = code | obex::kFinalBit;
  return packet;
}

// The phone: answers CONNECT with `packetLength`, serves GETs with a 10 MB body and takes PUTs.
void servePhone(int fd, uint16_t packetLength) {
  const Bytes object(kObjectSize, 0x5A);
  size_t getOffset = 0;
  Bytes packet;
  while (readPacket(fd, packet)) {
    const uint8_t opcode = packet[0];
    if (opcode == obex::kOpConnect) {
      platform::ObexPacket reply = answer(obex::kRspSuccess);
      reply.connect = platform::ObexConnectFields{};
      reply.connect->maxPacketLength = packetLength;
      reply.headers.push_back(platform::ObexWireHeader::fromUint32(obex::kHdrConnectionId, 1));
      writeAll(fd, reply.encode());
    } else if ((opcode & ~obex::kFinalBit) == obex::kOpGet) {
      const size_t room = packetLength - 3 - 3;
      const size_t chunk = std::min(room, kObjectSize - getOffset);
      const bool last = getOffset + chunk == kObjectSize;
      platform::ObexPacket reply = answer(last ? obex::kRspSuccess : obex::kRspContinue);
      reply.headers.push_back(platform::ObexWireHeader::fromBytes(
          last ? obex::kHdrEndOfBody : obex::kHdrBody,
          Bytes(object.begin() + getOffset, object.begin() + getOffset + chunk)));
      writeAll(fd, reply.encode());
      getOffset = last ? 0 : getOffset + chunk;
    } else if ((opcode & ~obex::kFinalBit) == obex::kOpPut) {
      const bool final = (opcode & obex::kFinalBit) != 0;
      writeAll(fd, answer(final ? obex::kRspSuccess : obex::kRspContinue).encode());
    } else {
      writeAll(fd, answer(obex::kRspSuccess).encode());
    }
  }
  _exit(0);
}

struct Phone {
  pid_t pid = -1;
  boost::asio::ip::tcp::endpoint endpoint;
};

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

double cpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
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
    const Bytes body(kObjectSize, 0xA5);
    const double cpuBefore = cpuSeconds();
    for (auto _ : state) {
      ObexWireHeaderList headers;
      if (put) {
        headers.push_back(boost::make_shared<ObexBodyHeader>(body.data(), body.size()));
      }
      ObexResponseFuture future =
          put ? client.put("object", headers, 0) : client.get("object", headers, 0);
      ObexResponsePtr response = client.tryGetObexResponse(future, 0);
      if (!response || response->responseCode != 0x20 ||
          (!put && (!response->body || response->body->size() != kObjectSize))) {
        state.SkipWithError("transfer failed");
        break;
      }
    }
    const double megabytes = state.iterations() * (kObjectSize / (1024.0 * 1024.0));
    state.counters["cpu_ms_per_MB"] = (cpuSeconds() - cpuBefore) * 1000 / megabytes;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kObjectSize));
  }
  ::kill(phone.pid, SIGTERM);
  ::waitpid(phone.pid, nullptr, 0);
}

void BM_ObexGet10MB(benchmark::State& state) {
  transfer(state, false);
}
void BM_ObexPut10MB(benchmark::State& state) {
  transfer(state, true);
}

// A phone that keeps packets small, and the largest packet OBEX allows.
BENCHMARK(BM_ObexGet10MB)->Arg(4096)->Arg(0xFFFF)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ObexPut10MB)->Arg(4096)->Arg(0xFFFF)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
