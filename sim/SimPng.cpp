// PNG without a compression library (guide in SimPng.h).
#include "SimPng.h"

#include <algorithm>

#include "SimCrc.h"

namespace {

constexpr size_t STORED_MAX = 65535;  // bytes in one stored deflate block

// Both sums are reduced at each byte, so they can't overflow. The single byte 0x61 gives a = b =
// 98, hence 0x00620062.
uint32_t Adler(const std::string& bytes) {
  uint32_t a = 1, b = 0;
  for (unsigned char x : bytes) {
    a = (a + x) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

void Big32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += char(v >> shift);
}

void Chunk(std::string& png, const char* type, const std::string& data) {
  std::string body = std::string(type) + data;
  // The length counts the data alone, while the CRC below also covers the type.
  Big32(png, uint32_t(data.size()));
  png += body;
  Big32(png, SimCrc32(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
}

// A zlib stream of stored blocks.
std::string Zlib(const std::string& raw) {
  std::string z = "\x78\x01";
  size_t at = 0;
  // The body runs once even for empty input, since the stream needs a final block. 70000 bytes
  // make a block of 65535 and a last one of 4465.
  do {
    size_t n = std::min(STORED_MAX, raw.size() - at);
    bool last = at + n == raw.size();
    z += char(last ? 1 : 0);
    z += char(n & 0xFF);
    z += char(n >> 8);
    z += char(~n & 0xFF);
    z += char((~n >> 8) & 0xFF);
    z.append(raw, at, n);
    at += n;
  } while (at < raw.size());
  // The checksum covers the raw bytes without block headers, high byte first, unlike the block
  // lengths.
  Big32(z, Adler(raw));
  return z;
}

}  // namespace

std::string SimPng(const uint8_t* rgb, uint32_t width, uint32_t height) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  Big32(header, width);
  Big32(header, height);
  // The explicit length keeps the zero bytes, at which a plain C string would end.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
  Chunk(png, "IHDR", header);
  std::string raw;
  for (uint32_t y = 0; y < height; ++y) {
    raw += char(0);  // filter: none
    // Widening before multiplying keeps large pictures from wrapping at 32 bits.
    raw.append(reinterpret_cast<const char*>(rgb + size_t(y) * width * 3), size_t(width) * 3);
  }
  Chunk(png, "IDAT", Zlib(raw));
  Chunk(png, "IEND", "");
  return png;
}
