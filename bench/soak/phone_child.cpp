/*
 * Runs the emulated phone as a child process inside a fresh temporary folder, pointing it at a
 * peer map there, and reads everything it writes on a reader thread. Each line is parsed and only
 * counted: delivered and lost event reports and refusals go into atomic counters, and "ready" and
 * end-of-output are flagged under mutex_ so other threads can wait on changed_. The constructor
 * blocks until ready, until the child ends, or until patience runs out. shutDown then undoes
 * everything in order: it closes input, waits up to ten seconds for end of output, kills the child
 * if needed, reaps it, joins the reader, closes output and removes the files.
 */
#include "bench/soak/phone_child.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "tools/phone/control_channel.h"
#include "tools/phone/piped_child.h"

namespace veltramonic::soak {
namespace {

constexpr std::chrono::seconds kEndPatience{10};

}  // namespace

PhoneChild::PhoneChild(const std::string& program, const std::vector<std::string>& arguments,
                       std::chrono::milliseconds patience) {
  char folder[] = "/tmp/veltramonic-soak-XXXXXX";
  // mkdtemp fills in the XXXXXX of the writable array in place; on failure errno says why.
  if (mkdtemp(folder) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  folder_ = folder;
  peerMapPath_ = folder_ + "/peers.map";
  std::vector<std::string> words = {program, "--peer-map", peerMapPath_};
  words.insert(words.end(), arguments.begin(), arguments.end());
  const phone::PipedChild child = phone::spawnPiped(words);
  pid_ = child.pid;
  input_ = child.input;
  output_ = child.output;
  reader_ = std::thread([this] { readLines(); });

  std::unique_lock<std::mutex> lock(mutex_);
  // Ending before "ready" also stops the wait early. Both that case and a timeout shut down before
  // throwing, because no destructor runs for a constructor that throws.
  if (!changed_.wait_for(lock, patience, [this] { return ready_ || ended_; }) || !ready_) {
    lock.unlock();
    shutDown();
    throw std::runtime_error("the emulated phone did not report ready");
  }
}

PhoneChild::~PhoneChild() {
  shutDown();
}

// Every step clears the handle it released, so a second call finds nothing left to do.
void PhoneChild::shutDown() {
  if (input_ >= 0) {
    close(input_);
    input_ = -1;
  }
  if (pid_ > 0) {
    bool ended = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ended = changed_.wait_for(lock, kEndPatience, [this] { return ended_; });
    }
    if (!ended) {
      kill(pid_, SIGKILL);
    }
    int status = 0;
    // Retries only when a signal interrupts it, so the child is reaped.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  if (reader_.joinable()) {
    reader_.join();
  }
  if (output_ >= 0) {
    // Closed only after the join, so the reader thread never uses a closed descriptor.
    close(output_);
    output_ = -1;
  }
  if (!folder_.empty()) {
    std::remove(peerMapPath_.c_str());
    std::remove((peerMapPath_ + ".part").c_str());
    rmdir(folder_.c_str());
    folder_.clear();
  }
}

bool PhoneChild::send(const std::string& line) {
  return phone::writeAll(input_, line + "\n");
}

void PhoneChild::count(const std::string& text) {
  const auto line = phone::ControlCommand::parse(text);
  // A line that does not parse is ignored. Counters are atomics and need no lock; only "ready"
  // takes the mutex, because the constructor waits on it.
  if (!line) {
    return;
  }
  if (line->kind == "event-sent") {
    const bool delivered = line->get("outcome") == std::string("finished") &&
                           line->get("rsp") == std::string("20");  // Success, final bit stripped
    ++(delivered ? eventsDelivered_ : eventsLost_);
  } else if (line->kind == "event-dropped") {
    ++eventsLost_;
  } else if (line->kind == "error") {
    ++refusals_;
  } else if (line->kind == "ready") {
    std::lock_guard<std::mutex> lock(mutex_);
    ready_ = true;
    changed_.notify_all();
  }
}

void PhoneChild::readLines() {
  phone::readLinesUntilEnd(output_, [this](const std::string& line) { count(line); });
  std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

}  // namespace veltramonic::soak
