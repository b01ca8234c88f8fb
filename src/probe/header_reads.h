#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/locations.h"

namespace klangix {

// Up to `count` bytes of the file from `offset`: fewer at its end, none past
// it. A failing read throws at `location`; the probe lets that through to
// its caller. A file and bytes in memory look alike through it.
using HeaderReader =
    std::function<std::string(std::uint64_t offset, std::size_t count, Location location)>;

// What one probe asks of its reader at most. Formats whose fields sit at
// fixed positions need one read, so their limit is never reached; the
// others may follow offsets and chunks a few steps into the file.
inline constexpr std::size_t kMaxHeaderRead = 4096;
inline constexpr int kMaxFixedReads = 2;
inline constexpr int kMaxWalkReads = 4;

// The reads of one probe, each at the location its asker gives, in one of
// two ways. A format known by its name reads each field as it is asked
// for, as a file on disk is asked for it. Rows told apart by their magic
// share a first read and keep every read as a window, so later fields come
// from what was read, and from the end of the file once a read came back
// short: what the rows read at fixed positions then never needs a read of
// its own. Views it gives stay valid while it lives, as the windows never
// move.
class HeaderReads {
 public:
  static HeaderReads fieldByField(const HeaderReader& read) {
    return HeaderReads(read, kMaxFixedReads, false);
  }
  static HeaderReads inWindows(const HeaderReader& read, int readLimit) {
    return HeaderReads(read, readLimit, true);
  }

  // [offset, offset + count) as far as the file holds it, read as
  // [readStart, readStart + readLength) when it was not read before; none
  // when it was not and no read is left. The read range holds the asked one.
  std::optional<std::string_view> bytes(std::uint64_t offset, std::size_t count,
                                        std::uint64_t readStart, std::size_t readLength,
                                        Location location);
  std::optional<std::string_view> bytes(std::uint64_t offset, std::size_t count, Location location) {
    return bytes(offset, count, offset, count, location);
  }
  // Reads a whole window from `offset`, where more is likely to be needed.
  std::optional<std::string_view> window(std::uint64_t offset, std::size_t count, Location location) {
    return bytes(offset, count, offset, kMaxHeaderRead, location);
  }
  // Only when the file holds all `count` bytes.
  std::optional<std::string_view> exactly(std::uint64_t offset, std::size_t count, Location location);

 private:
  struct Window {
    std::uint64_t start = 0;
    std::string bytes;
  };

  HeaderReads(const HeaderReader& read, int readLimit, bool keepsWindows)
      : read_(read), readLimit_(readLimit), keepsWindows_(keepsWindows) {}

  std::optional<std::string_view> cached(std::uint64_t offset, std::size_t count) const;

  const HeaderReader& read_;
  int readLimit_;
  bool keepsWindows_;
  int reads_ = 0;
  std::array<Window, kMaxWalkReads> windows_;
  std::optional<std::uint64_t> end_;
};

}  // namespace klangix
