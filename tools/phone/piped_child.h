#pragma once

// Starts a program (the emulated phone, for a test or a soak) with its standard input and
// output on pipes to the caller, both ends close-on-exec in the caller; and talks to it.

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace veltramonic::phone {

struct PipedChild {
  pid_t pid = -1;
  int input = -1;   // the child's standard input, to write
  int output = -1;  // the child's standard output, to read
};

// `words[0]` is the program's path. Throws std::system_error when a pipe or the spawn fails
// (no descriptor is left open then).
inline PipedChild spawnPiped(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (auto& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  int toChild[2];
  int fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    const int error = errno;
    close(toChild[0]);
    close(toChild[1]);
    throw std::system_error(error, std::generic_category(), "pipe2");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
  PipedChild child;
  const int spawned = posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(toChild[0]);
  close(fromChild[1]);
  if (spawned != 0) {
    close(toChild[1]);
    close(fromChild[0]);
    throw std::system_error(spawned, std::generic_category(), "posix_spawn " + words[0]);
  }
  child.input = toChild[1];
  child.output = fromChild[0];
  return child;
}

// Writes all of `text` to `fd` (a child's input), going on after interruptions; false when the
// child is gone.
inline bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  return true;
}

// Reads `fd` (a child's output) until it ends, calling `onLine` with each whole line, without
// its newline. A last line without a newline is dropped.
inline void readLinesUntilEnd(int fd, const std::function<void(const std::string&)>& onLine) {
  std::string pending;
  char buffer[8192];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return;
    }
    pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      onLine(pending.substr(start, end - start));
    }
    pending.erase(0, start);
  }
}

}  // namespace veltramonic::phone
