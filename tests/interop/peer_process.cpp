/*
 * Starts the OpenOBEX peer as a child process and reads back what it reported. The constructor
 * builds the argument list, gives the child the test's socket at descriptor 3 and the write end of
 * a pipe at descriptor 4, and keeps only the pipe's read end. `wait` polls that read end, which
 * becomes readable once the peer has exited, bounded by `patience`. It then reaps the child and
 * parses the report file whose path was passed on the command line. `parseReport` turns each line
 * into a kind plus unescaped key=value fields, and `PeerResult::entries` picks them out by kind; a
 * peer may be waited for once.
 */
#include "tests/interop/peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "tests/support/temp_dir.h"

#ifndef VLT_OPENOBEX_PEER_PATH
#error "VLT_OPENOBEX_PEER_PATH names the openobex_peer program (tests/interop/CMakeLists.txt)"
#endif

namespace veltramonic::interop {
namespace {

// Where the peer finds its socket and where it holds the exit notice.
constexpr int kPeerSocketFd = 3;
constexpr int kPeerNoticeFd = 4;
// Above both, so that moving descriptors into place in the child never overwrites a source.
constexpr int kFirstSpareFd = 10;

// Replaces each '%' and the two characters after it with the byte they spell in hex, so "a%20b"
// becomes "a b". A '%' with fewer than two characters after it is kept as it stands.
std::string unescape(const std::string& value) {
  std::string text;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%' && i + 2 < value.size()) {
      text += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      text += value[i];
    }
  }
  return text;
}

// Copies fd to the lowest free descriptor at or above kFirstSpareFd, with close-on-exec set. The
// copy then can't be clobbered when the child dup2s onto 3 and 4, and it does not leak into other
// exec'd programs.
int spareCopy(int fd) {
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, kFirstSpareFd);
  if (copy < 0) {
    throw std::system_error(errno, std::generic_category(), "fcntl(F_DUPFD_CLOEXEC)");
  }
  return copy;
}

}  // namespace

// A missing key gives "(absent)", so an EXPECT_EQ failure shows the gap instead of an empty
// string.
std::string ReportEntry::operator[](const std::string& key) const {
  const auto found = fields.find(key);
  return found == fields.end() ? "(absent)" : found->second;
}

// Blank lines are skipped. A word without '=' is stored with an empty value, and a repeated key
// keeps its last value. For example, "put name=sent.bin size=5" gives kind "put" with two fields.
std::vector<ReportEntry> parseReport(const std::string& text) {
  std::vector<ReportEntry> entries;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    ReportEntry entry;
    if (!(words >> entry.kind)) {
      continue;
    }
    std::string word;
    while (words >> word) {
      const size_t equals = word.find('=');
      entry.fields[word.substr(0, equals)] =
          equals == std::string::npos ? "" : unescape(word.substr(equals + 1));
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Copies the matching entries in report order, so indexes such as gets[1] follow the order the
// peer wrote them.
std::vector<ReportEntry> PeerResult::entries(const std::string& kind) const {
  std::vector<ReportEntry> found;
  for (const auto& entry : report) {
    if (entry.kind == kind) {
      found.push_back(entry);
    }
  }
  return found;
}

std::string PeerResult::describe() const {
  std::ostringstream text;
  text << "peer " << (overran ? "overran its bound and was killed" : "ended") << ", exit code "
       << exitCode << ", signal " << signal << ", report:\n"
       << reportText;
  return text.str();
}

PeerProcess::PeerProcess(const std::string& mode, int fd, std::chrono::milliseconds peerDeadline,
                         const std::vector<std::string>& arguments)
    : reportPath_(testing::makeTempSubdir("openobex-peer") + "/report.txt") {
  // Everything the child needs is built before fork: between fork and exec a threaded parent's
  // child may only make async-signal-safe calls.
  std::vector<std::string> words = {VLT_OPENOBEX_PEER_PATH,
                                    mode,
                                    "--fd",
                                    std::to_string(kPeerSocketFd),
                                    "--deadline-ms",
                                    std::to_string(peerDeadline.count()),
                                    "--report",
                                    reportPath_};
  // The caller's arguments follow the fixed options, in the order given.
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) {
    // argv points into the strings in words. The forked child runs on its own copy of this memory,
    // so the pointers stay valid up to execv.
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);

  int notice[2];
  // Close-on-exec keeps the pipe out of any other program this process starts. Only the peer gets
  // the write end, through dup2, so the read end can see it exit.
  if (pipe2(notice, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  const int socketCopy = spareCopy(fd);
  const int noticeCopy = spareCopy(notice[1]);
  // The parent's own write end must go, or the pipe would never report the peer's exit; noticeCopy
  // is closed too once the fork is done.
  close(notice[1]);

  pid_ = fork();
  if (pid_ == 0) {
    // dup2 clears close-on-exec on the copies; everything else the test process holds (our
    // engine's sockets included) is closed, so that the peer sees the link end when we close it.
    if (dup2(socketCopy, kPeerSocketFd) < 0 || dup2(noticeCopy, kPeerNoticeFd) < 0) {
      // 126 marks a failure to place the descriptors, and 127 a failed exec, so either shows up as
      // exitCode in the result.
      _exit(126);
    }
    // Closes everything above the notice descriptor, including the spare copies and any sockets
    // the test process holds.
    close_range(kPeerNoticeFd + 1, ~0U, 0);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // Saved before the close calls below, which may change errno.
  const int forkError = errno;
  close(socketCopy);
  close(noticeCopy);
  if (pid_ < 0) {
    close(notice[0]);
    throw std::system_error(forkError, std::generic_category(), "fork");
  }
  exitNotice_ = notice[0];
}

// A peer that was never waited for is killed and reaped here, so no child outlives its
// PeerProcess.
PeerProcess::~PeerProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (exitNotice_ >= 0) {
    close(exitNotice_);
  }
}

PeerResult PeerProcess::wait(std::chrono::milliseconds patience) {
  PeerResult result;
  if (pid_ <= 0) {
    throw std::logic_error("the peer was already waited for");
  }
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Once patience is spent the peer is killed and marked overran. Control still falls through to
    // the reap and the report read, so describe() can show what it wrote.
    if (left.count() <= 0) {
      result.overran = true;
      kill(pid_, SIGKILL);
      break;
    }
    pollfd notice{exitNotice_, POLLIN, 0};
    // Waits only for the time left. An EINTR loops back and recomputes `left`, so interruptions
    // never stretch the bound.
    const int ready = poll(&notice, 1, static_cast<int>(left.count()));
    if (ready > 0) {
      break;  // the peer's end of the pipe closed: it has exited
    }
    if (ready < 0 && errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "poll");
    }
  }
  int status = 0;
  // Reaps the child, retrying on EINTR; after a SIGKILL this returns once the kernel has ended it.
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Marks the process reaped, so a second wait() throws and the destructor sends no kill.
  pid_ = -1;
  // exitCode stays -1 when a signal ended the peer, and signal stays 0 when it exited.
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  result.reportText = testing::readFile(reportPath_);
  result.report = parseReport(result.reportText);
  return result;
}

}  // namespace veltramonic::interop
