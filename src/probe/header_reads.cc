/*
 * Answers requests for byte ranges of a file through a limited number of reads. With windows kept,
 * a request is first looked up in earlier reads, and only a miss spends a read; otherwise each
 * non-empty request spends one.
 */
#include "probe/header_reads.h"

#include <algorithm>

namespace klangix {

std::optional<std::string_view> HeaderReads::bytes(std::uint64_t offset, std::size_t count,
                                                   std::uint64_t readStart, std::size_t readLength,
                                                   Location location) {
  if (count == 0) return std::string_view();
  if (keepsWindows_) {
    if (std::optional<std::string_view> known = cached(offset, count)) return known;
  }
  // The limit also bounds the index into windows_, so it must not exceed kMaxWalkReads.
  if (reads_ == readLimit_) return std::nullopt;
  Window& window = windows_[reads_++];
  window.start = readStart;
  window.bytes = read_(readStart, readLength, location);
  if (!keepsWindows_) {
    std::string_view got = window.bytes;
    // Clamping keeps substr from throwing when the read stopped before offset.
    return got.substr(std::min<std::uint64_t>(offset - readStart, got.size()), count);
  }
  if (window.bytes.size() < readLength) {
    std::uint64_t end = readStart + window.bytes.size();
    // A read starting past the end returns nothing and puts the end too high, so the lowest value
    // wins.
    end_ = end_ ? std::min(*end_, end) : end;
  }
  return cached(offset, count);
}

std::optional<std::string_view> HeaderReads::exactly(std::uint64_t offset, std::size_t count,
                                                     Location location) {
  std::optional<std::string_view> got = bytes(offset, count, location);
  if (got && got->size() == count) return got;
  return std::nullopt;
}

std::optional<std::string_view> HeaderReads::cached(std::uint64_t offset, std::size_t count) const {
  if (end_ && offset >= *end_) return std::string_view();
  for (int i = 0; i < reads_; ++i) {
    const Window& window = windows_[i];
    if (offset < window.start || offset - window.start > window.bytes.size()) continue;
    std::string_view rest = std::string_view(window.bytes).substr(offset - window.start);
    if (rest.size() >= count) return rest.substr(0, count);
    // A window too short for the request answers it only where the file ends.
    if (end_ && window.start + window.bytes.size() == *end_) return rest;
  }
  return std::nullopt;
}

}  // namespace klangix
