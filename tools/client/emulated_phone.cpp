/*
 * Runs the emulated phone as a child process and exchanges lines with it. The constructor makes a
 * private temporary folder, spawns the program with stdin and stdout on pipes and stderr in a file
 * there, and reads until a line starting with "ready". readLine and readSome share pending_, so
 * output read while stopping stays for later readLine calls. stop closes the phone's input, drains
 * its output until it ends or the patience runs out, kills it if needed and reaps it. The
 * destructor then removes the folder.
 */
#include "tools/client/emulated_phone.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/client/exit_codes.h"

extern char** environ;

namespace veltramonic::client {
namespace {

namespace fs = std::filesystem;

std::string readWhole(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Trailing CR and LF go first, so "boom\nno map\n" gives "no map", not an empty line.
std::string lastLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  const size_t start = text.rfind('\n');
  return start == std::string::npos ? text : text.substr(start + 1);
}

// mkdtemp fills in the XXXXXX in place and creates the folder, so the pattern becomes the real
// path; an empty TMPDIR counts as unset.
std::string makeTemporaryFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/veltramonic-phone.XXXXXX";
  if (!mkdtemp(pattern.data())) {
    throw ClientError(ExitCode::PhoneNotStarted, "cannot make a folder for the emulated phone: " +
                                                     std::string(std::strerror(errno)));
  }
  return pattern;
}

}  // namespace

// The first executable candidate wins; without /proc/self/exe, only the environment variable can
// name the phone.
std::string EmulatedPhone::findProgram() {
  if (const char* named = std::getenv("VELTRAMONIC_PHONE_PROGRAM"); named && *named) {
    return named;
  }
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    for (const fs::path& candidate :
         {self.parent_path() / "veltramonic-phone",
          self.parent_path().parent_path() / "phone" / "veltramonic-phone"}) {
      if (access(candidate.c_str(), X_OK) == 0) {
        return candidate.string();
      }
    }
  }
  throw ClientError(ExitCode::PhoneNotStarted,
                    "the emulated phone (veltramonic-phone) is not beside the client; name it in "
                    "VELTRAMONIC_PHONE_PROGRAM");
}

EmulatedPhone::EmulatedPhone(const std::string& program, const std::vector<std::string>& arguments,
                             const std::string& peerMap, std::chrono::milliseconds patience)
    : folder_(makeTemporaryFolder()),
      peerMapPath_(peerMap.empty() ? folder_ + "/peers.map" : peerMap),
      patience_(patience) {
  // argv points into these strings, so words must live until posix_spawn returns; the caller's
  // arguments follow the map option.
  std::vector<std::string> words = {program, "--peer-map", peerMapPath_};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);

  const std::string errors = folder_ + "/phone.err";
  int toPhone[2];
  int fromPhone[2];
  // O_CLOEXEC keeps the client's pipe ends out of the phone; only the copies dup2 puts on stdin
  // and stdout survive. A phone holding the write end of its own input would never see that input
  // end, and stop could not end it.
  if (pipe2(toPhone, O_CLOEXEC) != 0) {
    throw ClientError(ExitCode::PhoneNotStarted, "pipe: " + std::string(std::strerror(errno)));
  }
  if (pipe2(fromPhone, O_CLOEXEC) != 0) {
    close(toPhone[0]);
    close(toPhone[1]);
    throw ClientError(ExitCode::PhoneNotStarted, "pipe: " + std::string(std::strerror(errno)));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toPhone[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromPhone[1], STDOUT_FILENO);
  // The phone's complaints go to a file: the client reports them in one line of its own.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // posix_spawn returns its error number rather than setting errno, hence strerror(spawned) below.
  const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Closing the phone's ends here lets the output pipe reach end of file once the phone exits,
  // which is how readSome sets ended_.
  close(toPhone[0]);
  close(fromPhone[1]);
  input_ = toPhone[1];
  output_ = fromPhone[0];
  // With pid_ at -1, stop only closes the two descriptors and waits for no process.
  if (spawned != 0) {
    pid_ = -1;
    stop();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
    throw ClientError(ExitCode::PhoneNotStarted,
                      "cannot start the emulated phone " + program + ": " + std::strerror(spawned));
  }

  // One deadline covers all lines before ready, and any other line is skipped. Once the time is
  // spent, readLine still polls once with zero wait.
  const auto deadline = Clock::now() + patience_;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const std::optional<std::string> line = readLine(std::max(left, std::chrono::milliseconds(0)));
    if (line && line->rfind("ready", 0) == 0) {
      return;
    }
    if (!line) {
      // ended_ is taken before stop, which drains the output and may set it. The message prefers
      // the phone's last stderr line, then whether it ended, then the timeout.
      const bool ended = ended_;
      stop();
      const std::string why = lastLine(readWhole(errors));
      std::error_code ignored;
      fs::remove_all(folder_, ignored);
      throw ClientError(ExitCode::PhoneNotStarted,
                        "the emulated phone did not start: " + (!why.empty() ? why
                                                                : ended      ? "it ended"
                                                                        : "no ready line in time"));
    }
  }
}

// The default peer map goes with the folder; a map path the user named is outside it and stays.
EmulatedPhone::~EmulatedPhone() {
  stop();
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

// Returns the first line that is neither empty nor starts with '#', or an empty string when there
// is none.
std::string EmulatedPhone::peerMapEntry() const {
  std::istringstream lines(readWhole(peerMapPath_));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] != '#') {
      return line;
    }
  }
  return "";
}

// A line already in pending_ returns without a read, and a partial line waits for its newline. The
// deadline spans several reads. The newline is dropped but a carriage return is kept.
std::optional<std::string> EmulatedPhone::readLine(std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  for (;;) {
    if (const size_t end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    if (!readSome(deadline)) {
      return std::nullopt;
    }
  }
}

// Each call does one read of up to 4096 bytes. A timeout returns false but leaves ended_ unset,
// while end of file or a read error sets it for good. A negative remainder is clamped to zero,
// since a negative poll timeout waits forever.
bool EmulatedPhone::readSome(Clock::time_point deadline) {
  for (;;) {
    if (ended_ || output_ < 0) {
      return false;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd descriptor{output_, POLLIN, 0};
    const int ready = poll(&descriptor, 1, static_cast<int>(std::max<int64_t>(left, 0)));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      return false;
    }
    char buffer[4096];
    const ssize_t got = read(output_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      ended_ = true;
      return false;
    }
    pending_.append(buffer, static_cast<size_t>(got));
    return true;
  }
}

// Loops over short writes and retries EINTR. Returns false once input_ is closed or a write fails,
// such as EPIPE after the phone exits, since main ignores SIGPIPE.
bool EmulatedPhone::sendLine(const std::string& line) {
  const std::string text = line + "\n";
  size_t done = 0;
  while (input_ >= 0 && done < text.size()) {
    const ssize_t put = write(input_, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return input_ >= 0;
}

// A second call finds pid_ and both descriptors at -1 and does nothing.
void EmulatedPhone::stop() {
  if (input_ >= 0) {
    close(input_);
    input_ = -1;
  }
  if (pid_ > 0) {
    // The phone ends at the end of its control input, and its output with it; one that
    // overstays is killed.
    const auto deadline = Clock::now() + patience_;
    // What it writes meanwhile stays for readLine.
    while (!ended_ && output_ >= 0 && Clock::now() < deadline) {
      readSome(deadline);
    }
    // The phone is killed only if its output has not ended; waitpid reaps it either way, retrying
    // EINTR.
    if (!ended_) {
      kill(pid_, SIGKILL);
    }
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  if (output_ >= 0) {
    close(output_);
    output_ = -1;
  }
}

}  // namespace veltramonic::client
