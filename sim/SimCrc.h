// The CRC-32 that Ethernet frames and PNG chunks carry (reflected polynomial
// 0xEDB88320, all ones in, inverted out).
#ifndef SIM_CRC_H
#define SIM_CRC_H

#include <cstddef>
#include <cstdint>

inline uint32_t SimCrc32(const uint8_t* p, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

#endif
