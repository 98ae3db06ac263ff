/*
 * Builds and parses the control channel's text lines. ControlLine appends escaped key=value words
 * to a kind. ControlCommand::parse splits a received line into its kind, fields and bare words.
 * ControlOutput writes one whole line at a time under a lock.
 */
#include "tools/phone/control_channel.h"

#include <sstream>

#include "tools/phone/wire_text.h"

namespace veltramonic::phone {

ControlLine& ControlLine::field(const std::string& key, const std::string& value) {
  // Only the value is escaped; the key is written as is and must contain no space or '='.
  text_ += " " + key + "=" + escapeValue(value);
  return *this;
}

ControlLine& ControlLine::number(const std::string& key, std::uint64_t value) {
  return field(key, std::to_string(value));
}

ControlLine& ControlLine::hex(const std::string& key, std::uint64_t value, int width) {
  char text[24];
  // The value is zero-padded lowercase hex of at least `width` digits. For example, value 1 with
  // width 2 gives "01"; wider values are not cut.
  std::snprintf(text, sizeof text, "%0*llx", width, static_cast<unsigned long long>(value));
  return field(key, text);
}

std::optional<ControlCommand> ControlCommand::parse(const std::string& line) {
  std::istringstream words(line);
  ControlCommand command;
  // A blank line has no kind and yields nothing.
  if (!(words >> command.kind)) {
    return std::nullopt;
  }
  for (std::string word; words >> word;) {
    const std::size_t equals = word.find('=');
    if (equals == std::string::npos) {
      command.words.push_back(unescapeValue(word));
    } else {
      // The split is at the first '='. A repeated key keeps its last value.
      command.fields[word.substr(0, equals)] = unescapeValue(word.substr(equals + 1));
    }
  }
  return command;
}

std::optional<std::string> ControlCommand::get(const std::string& key) const {
  const auto found = fields.find(key);
  if (found == fields.end()) {
    return std::nullopt;
  }
  return found->second;
}

void ControlOutput::emit(const ControlLine& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The lock keeps lines written by different threads from interleaving.
  std::fprintf(out_, "%s\n", line.text().c_str());
  std::fflush(out_);
}

}  // namespace veltramonic::phone
