/*
 * Starts the emulated phone program as a child with its own peer-map path, then runs a reader
 * thread that parses each line the phone writes and appends it to a shared list under one mutex,
 * waking any waiter. Waits scan that list from the start for the first line not yet taken that
 * fits, then mark it taken, so two waits for the same kind return two successive lines. Commands
 * are written to the phone's input and answered through the same wait. The destructor closes the
 * input, waits for the output to end, reaps the child, and only then joins the reader and closes
 * the output.
 */
#include "tests/tools/phone/phone_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <system_error>

#include "tests/support/temp_dir.h"
#include "tools/phone/control_channel.h"
#include "tools/phone/piped_child.h"

#ifndef VLT_PHONE_PATH
#error "VLT_PHONE_PATH names the veltramonic-phone program (tests/CMakeLists.txt)"
#endif

namespace veltramonic::testing {
namespace {

// The placeholder returned after a failure has already been reported, so callers can keep reading
// fields (each gives "(absent)") without crashing.
PhoneLine none() {
  PhoneLine line;
  line.kind = "(none)";
  return line;
}

}  // namespace

// A missing key gives "(absent)" rather than an empty string, so failure output tells an empty
// value from a missing field.
std::string PhoneLine::operator[](const std::string& key) const {
  const auto found = fields.find(key);
  return found == fields.end() ? "(absent)" : found->second;
}

// A line the control parser rejects keeps its text but has an empty kind and no fields.
PhoneLine parsePhoneLine(const std::string& text) {
  PhoneLine line;
  line.text = text;
  if (const auto parsed = phone::ControlCommand::parse(text)) {
    line.kind = parsed->kind;
    line.fields = parsed->fields;
  }
  return line;
}

PhoneProcess::PhoneProcess(const std::vector<std::string>& arguments)
    : peerMapPath_(makeTempSubdir("phone") + "/peers.map") {
  // --peer-map and its path come first; the caller's arguments follow.
  std::vector<std::string> words = {VLT_PHONE_PATH, "--peer-map", peerMapPath_};
  words.insert(words.end(), arguments.begin(), arguments.end());
  const phone::PipedChild child = phone::spawnPiped(words);
  pid_ = child.pid;
  input_ = child.input;
  output_ = child.output;
  // The reader must run before waiting for ready, since every line, ready included, is only seen
  // through it.
  reader_ = std::thread([this] { readLines(); });

  // When ready never comes, waitFor has already failed the test and both ports stay 0.
  const PhoneLine ready = waitFor("ready");
  if (ready.kind == "ready") {
    mapPort_ = static_cast<std::uint16_t>(std::stoul(ready["map"]));
    pbapPort_ = static_cast<std::uint16_t>(std::stoul(ready["pbap"]));
  }
}

// Order matters: closing the input lets the phone end, its output then ends and the reader sets
// ended_; the reader is joined only once the child has been reaped, and the output is closed last
// because the reader reads from it.
PhoneProcess::~PhoneProcess() {
  if (input_ >= 0) {
    close(input_);
  }
  if (pid_ > 0) {
    // The phone ends on the end of its input, and its output ends with it; one that has not
    // ended within the bound is killed.
    bool ended = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ended = arrived_.wait_for(lock, kPhonePatience, [this] { return ended_; });
    }
    if (!ended) {
      ADD_FAILURE() << "the phone did not end with its control channel; killed";
      ::kill(pid_, SIGKILL);
    }
    int status = 0;
    // waitpid is retried when a signal interrupts it, so the child is always reaped before the
    // reader is joined.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (reader_.joinable()) {
    reader_.join();
  }
  if (output_ >= 0) {
    close(output_);
  }
}

void PhoneProcess::kill() {
  if (pid_ <= 0) {
    return;
  }
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // With the pid reset, the destructor skips its wait and kill; the input stays open until the
  // destructor closes it.
  pid_ = -1;
  if (reader_.joinable()) {
    reader_.join();  // the phone's output ends with it
  }
}

// Each line gets a matching false in taken_, keeping both vectors the same length, which waitFor's
// indexing relies on; ended_ lets waits stop early once no more lines can come.
void PhoneProcess::readLines() {
  phone::readLinesUntilEnd(output_, [this](const std::string& text) {
    PhoneLine line = parsePhoneLine(text);
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(line));
    taken_.push_back(false);
    arrived_.notify_all();
  });
  std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
  arrived_.notify_all();
}

// Skips blank lines and lines starting with '#'; empty when the file holds no other line.
std::string PhoneProcess::peerMapEntry() const {
  std::istringstream lines(readFile(peerMapPath_));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] != '#') {
      return line;
    }
  }
  return "";
}

boost::asio::ip::tcp::endpoint PhoneProcess::mapEndpoint() const {
  return {boost::asio::ip::address_v4::loopback(), mapPort_};
}

boost::asio::ip::tcp::endpoint PhoneProcess::pbapEndpoint() const {
  return {boost::asio::ip::address_v4::loopback(), pbapPort_};
}

PhoneLine PhoneProcess::command(const std::string& line) {
  // The first word of the command: "fault map:drop:2" waits for an ok or error line whose command
  // field is "fault".
  const std::string kind = line.substr(0, line.find(' '));
  if (!phone::writeAll(input_, line + "\n")) {
    ADD_FAILURE() << "cannot write to the phone: " << line;
    return none();
  }
  // An empty kind lets either answer kind through; the predicate alone picks the answer.
  return waitFor("", [&](const PhoneLine& answer) {
    return (answer.kind == "ok" || answer.kind == "error") && answer["command"] == kind;
  });
}

PhoneLine PhoneProcess::waitFor(const std::string& kind,
                                const std::function<bool(const PhoneLine&)>& match,
                                std::chrono::milliseconds patience) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::optional<std::size_t> found;
  // Rechecked on each notify; it is satisfied by a match or once ended_ is set, so a phone that
  // exits stops the wait at once instead of after the full patience.
  const auto look = [&] {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (!taken_[i] && (kind.empty() || lines_[i].kind == kind) && (!match || match(lines_[i]))) {
        found = i;
        return true;
      }
    }
    return ended_;
  };
  // The wait's result is ignored: found, not the return value, tells a match from a timeout or an
  // end.
  arrived_.wait_for(lock, patience, look);
  if (!found) {
    std::string seen;
    for (const auto& line : lines_) {
      seen += "  " + line.text + "\n";
    }
    ADD_FAILURE() << "the phone wrote no matching '" << kind << "' line"
                  << (ended_ ? " before it ended" : " in time") << "; it wrote:\n"
                  << seen;
    return none();
  }
  taken_[*found] = true;
  return lines_[*found];
}

// Unlike waitFor, lines already taken still count, and the kind must match exactly, so an empty
// kind finds only lines the parser rejected.
bool PhoneProcess::seen(const std::string& kind,
                        const std::function<bool(const PhoneLine&)>& match) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& line : lines_) {
    if (line.kind == kind && (!match || match(line))) {
      return true;
    }
  }
  return false;
}

std::string PhoneProcess::transcript() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string text;
  for (const auto& line : lines_) {
    text += line.text + "\n";
  }
  return text;
}

}  // namespace veltramonic::testing
