#pragma once

// The phone's message notification client: once a MAP client has switched notifications on,
// it connects to the PC's notification server (OBEX over TCP, Target = the MNS UUID) and sends
// each event report as a PUT of type x-bt/MAP-event-report. One thread of its own works
// through a queue, so the reports leave in the order they were raised and the message server
// never waits for the PC. A link the PC has closed is called again before the next report.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tools/phone/control_channel.h"

namespace veltramonic::phone {
class OpenObexClient;
}

namespace veltramonic::phone::map {

class MnsClient {
 public:
  MnsClient(std::uint8_t masInstanceId, std::chrono::milliseconds patience, ControlOutput& output);
  ~MnsClient();

  MnsClient(const MnsClient&) = delete;
  MnsClient& operator=(const MnsClient&) = delete;

  // Where the PC's notification server listens ("127.0.0.1:PORT"; empty: nowhere). Takes effect
  // at the next connect.
  void setEndpoint(const std::string& endpoint);
  std::string endpoint() const;

  // Queued: connect (if not connected), send one report, disconnect.
  void connect();
  void send(std::string type, std::string handle, std::string xml);
  void disconnect();

 private:
  struct Job {
    enum Kind { kConnect, kSend, kDisconnect } kind;
    std::string type;
    std::string handle;
    std::string xml;
  };
  void enqueue(Job job);
  void work();
  void doConnect();
  void doSend(const Job& job);
  void doDisconnect(const char* why);
  bool linkClosedByPeer() const;

  std::uint8_t masInstanceId_;
  std::chrono::milliseconds patience_;
  ControlOutput& output_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::string endpoint_;
  bool stopping_ = false;
  // Touched only by the worker thread.
  int fd_ = -1;
  std::unique_ptr<OpenObexClient> client_;
  std::thread worker_;
};

}  // namespace veltramonic::phone::map
