#pragma once

// Bodies and checksums shared by the OpenOBEX peer and the tests that drive it, so that both
// sides can build the same bytes from a size and a seed and compare what arrived by checksum.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace veltramonic::interop {

// A byte that depends on its whole index, not just the index modulo 256: a packet that is
// dropped, repeated or reordered changes the checksum even when its length is a multiple of 256.
inline uint8_t patternByte(uint64_t index, uint32_t seed) {
  uint64_t mixed = (index + seed) * 0x9E3779B97F4A7C15ull;
  mixed ^= mixed >> 29;
  return static_cast<uint8_t>(mixed >> 24);
}

inline std::vector<uint8_t> patternBytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = patternByte(i, seed);
  }
  return bytes;
}

// FNV-1a, 64 bits.
inline uint64_t checksum(const uint8_t* data, size_t size) {
  uint64_t hash = 0xCBF29CE484222325ull;
  for (size_t i = 0; i < size; ++i) {
    hash ^= data[i];
    hash *= 0x100000001B3ull;
  }
  return hash;
}

inline uint64_t checksum(const std::vector<uint8_t>& bytes) {
  return checksum(bytes.data(), bytes.size());
}

}  // namespace veltramonic::interop
