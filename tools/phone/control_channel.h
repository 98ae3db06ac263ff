#pragma once

// The phone's control channel: line-based text on standard input (commands from a test) and
// standard output (what the phone reports). A line is a kind word, then key=value words whose
// values escape every byte outside '!'..'~' and the bytes '%' and '=' as %XX, e.g.
//
//   pushed handle=0000000000020001 recipients=+15550001111 text=see%20you
//
// Commands are answered with "ok <command> ..." or "error <command> why=...". Every other line
// the phone writes reports something that happened (see the README under "The emulated phone").

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace veltramonic::phone {

class ControlLine {
 public:
  explicit ControlLine(std::string kind) : text_(std::move(kind)) {}
  ControlLine& field(const std::string& key, const std::string& value);
  ControlLine& number(const std::string& key, std::uint64_t value);
  ControlLine& hex(const std::string& key, std::uint64_t value, int width);
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// A received line taken apart: the kind and its fields, unescaped.
struct ControlCommand {
  std::string kind;
  std::map<std::string, std::string> fields;
  // Words without '=' after the kind, in order (e.g. "event new-message": "new-message").
  std::vector<std::string> words;

  static std::optional<ControlCommand> parse(const std::string& line);
  std::optional<std::string> get(const std::string& key) const;
};

// Writes whole lines to the channel's output, one at a time, flushed at once: the test reads
// them as they come, from any of the phone's threads.
class ControlOutput {
 public:
  explicit ControlOutput(std::FILE* out) : out_(out) {}
  void emit(const ControlLine& line);

 private:
  std::mutex mutex_;
  std::FILE* out_;
};

}  // namespace veltramonic::phone
