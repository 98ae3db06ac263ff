// The peer map is text the host's operator writes: whatever it holds, reading it either gives
// a map or throws the map's own error, nothing else. A map read names every address its lines
// start with, and only the MNS listener may use port 0.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_text_checks.h"
#include "platform/peer_map.h"

namespace {

using veltramonic::fuzzing::check;
using veltramonic::platform::PeerEndpoints;
using veltramonic::platform::PeerMap;
using veltramonic::platform::PeerMapError;

// The first word of every line that has one, comments dropped, as the map's lines are read.
std::vector<std::string> addressWords(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    line.erase(std::min(line.find('#'), line.size()));
    std::istringstream fields(line);
    std::string word;
    if (fields >> word) {
      words.push_back(word);
    }
  }
  return words;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// "aa:bb:cc:dd:ee:ff", most significant byte first; the map accepted it, so it has that form.
std::uint64_t addressValue(const std::string& word) {
  check(word.size() == 17);
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 17; i += 3) {
    const int high = hexDigit(word[i]);
    const int low = hexDigit(word[i + 1]);
    check(high >= 0 && low >= 0 && (i == 15 || word[i + 2] == ':'));
    value = (value << 8) | static_cast<std::uint64_t>(high * 16 + low);
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const PeerMap map = PeerMap::parse(text, "fuzz");
    const std::vector<std::string> words = addressWords(text);
    check(map.empty() == words.empty());
    for (const std::string& word : words) {
      const PeerEndpoints* peer = map.find(addressValue(word));
      check(peer != nullptr);
      for (const auto* endpoint : {&peer->map, &peer->pbap, &peer->hid}) {
        check(!*endpoint || (*endpoint)->port() != 0);
      }
    }
  } catch (const PeerMapError& error) {
    check(error.code().value() != 0);
  } catch (...) {
    check(false);
  }
  return 0;
}
