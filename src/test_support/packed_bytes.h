#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Archives whose members are stored uncompressed, written out field by
// field: a RAR of the 4.x format (Debian has no tool that makes one) and a
// ZIP, for the tests and the fuzz corpus.
namespace klangix::testing {

inline std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline std::string little(std::uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

inline std::uint32_t sizeOf(std::string_view bytes) { return static_cast<std::uint32_t>(bytes.size()); }

// A RAR block: the low half of the CRC-32 of the rest, then the rest.
inline std::string rarBlock(const std::string& rest) { return little(crc32(rest) & 0xFFFF, 2) + rest; }

inline std::string storedRar(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string archive("Rar!\x1a\x07\x00", 7);
  archive += rarBlock(std::string("\x73", 1) + little(0, 2) + little(13, 2) + little(0, 2) + little(0, 4));
  for (const auto& [name, data] : members) {
    // Flags 0x8000: the packed size follows; host 0; version 2.0, method
    // 0x30: stored; the archive attribute.
    std::string file = std::string("\x74", 1) + little(0x8000, 2) + little(32 + sizeOf(name), 2) +
                       little(sizeOf(data), 4) + little(sizeOf(data), 4) + std::string(1, '\0') +
                       little(crc32(data), 4) + little(0x5A210000, 4) + std::string("\x14\x30", 2) +
                       little(sizeOf(name), 2) + little(0x20, 4) + name;
    archive += rarBlock(file) + data;
  }
  archive += rarBlock(std::string("\x7b", 1) + little(0x4000, 2) + little(7, 2));
  return archive;
}

inline std::string storedZip(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string archive;
  std::string directory;
  for (const auto& [name, data] : members) {
    // Version 1.0, no flags, method 0: stored; a fixed DOS time and date.
    std::string fields = little(10, 2) + little(0, 2) + little(0, 2) + little(0, 2) + little(0x5A21, 2) +
                         little(crc32(data), 4) + little(sizeOf(data), 4) + little(sizeOf(data), 4) +
                         little(sizeOf(name), 2) + little(0, 2);
    directory += little(0x02014b50, 4) + little(20, 2) + fields + little(0, 2) + little(0, 2) + little(0, 2) +
                 little(0, 4) + little(sizeOf(archive), 4) + name;
    archive += little(0x04034b50, 4) + fields + name + data;
  }
  std::uint32_t at = sizeOf(archive);
  archive += directory;
  archive += little(0x06054b50, 4) + little(0, 2) + little(0, 2) + little(static_cast<std::uint32_t>(members.size()), 2) +
             little(static_cast<std::uint32_t>(members.size()), 2) + little(sizeOf(directory), 4) + little(at, 4) +
             little(0, 2);
  return archive;
}

}  // namespace klangix::testing
