#pragma once

// Runs tests/interop/openobex_peer as a child process on a socket the test opened, waits for it
// with a bound, and reads back its report.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace veltramonic::interop {

// One line of the peer's report: "kind key=value ...", values unescaped.
struct ReportEntry {
  std::string kind;
  std::map<std::string, std::string> fields;

  // The value of `key`, or "(absent)" so that a comparison shows what was missing.
  std::string operator[](const std::string& key) const;
  bool has(const std::string& key) const { return fields.count(key) != 0; }
};

struct PeerResult {
  bool overran = false;  // still running at the end of the wait, and killed
  int exitCode = -1;     // when it exited by itself; -1 when a signal ended it
  int signal = 0;
  std::string reportText;
  std::vector<ReportEntry> report;

  std::vector<ReportEntry> entries(const std::string& kind) const;
  // Everything a failed assertion should show.
  std::string describe() const;
};

std::vector<ReportEntry> parseReport(const std::string& text);

class PeerProcess {
 public:
  // Starts the peer in `mode` ("server" or "client") on a copy of `fd`; the caller may close its
  // own. The peer gives up by itself after `peerDeadline`; `arguments` follow the mode's options.
  PeerProcess(const std::string& mode, int fd, std::chrono::milliseconds peerDeadline,
              const std::vector<std::string>& arguments);
  ~PeerProcess();

  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Waits until the peer exits, for at most `patience`; a peer still running then is killed.
  PeerResult wait(std::chrono::milliseconds patience);

 private:
  pid_t pid_ = -1;
  int exitNotice_ = -1;  // read end of a pipe whose only writer is the peer: closes when it exits
  std::string reportPath_;
};

}  // namespace veltramonic::interop
