#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// Archives and compressed files, read through libarchive (--packed). The
// system's library is loaded when a run first asks for it, or the one
// linked into the program is bound then: a run without --packed loads and
// costs nothing of it.
namespace klangix {

enum class PackedSupport {
  kLoaded,
  kLibraryMissing,  // no libarchive.so.13, or one that would start programs
  kNotBuilt,        // a build that neither loads nor links the library
};
// Binds the library once, on the run's own thread, before any worker
// starts; later calls only say how that went.
PackedSupport loadPackedSupport();

// For a test in a child of its own: the library is taken as missing.
// Nothing else sets it.
extern bool packedLibraryTakenAsMissing;

// One archive or compressed file being read, member after member, its
// bytes taken through `read` (a file's reader: offset, count) and nothing
// else: no path, no other file. Any thread, one archive per thread.
class PackedArchive {
 public:
  struct Member {
    std::string name;  // as the archive stores it
    bool regular = false;
    bool encrypted = false;
    std::int64_t size = -1;  // as its header says; -1 unknown
  };

  // None where libarchive takes the bytes for neither an archive nor a
  // compressed stream. A failing read of the file throws, as the reader
  // throws it.
  using FileReader = std::function<std::string(std::uint64_t offset, std::size_t count)>;
  static std::unique_ptr<PackedArchive> open(FileReader read, std::uint64_t fileSize);
  virtual ~PackedArchive() = default;

  // One compressed stream (gz, xz, bz2, zst) rather than an archive: its
  // one member is the whole stream, named as the compressor stored it, if
  // it did (else empty).
  virtual bool singleStream() const = 0;
  // Skipping a member decompresses it (7z, RAR, anything inside a
  // compressed stream), so that reaching a later one costs its bytes.
  virtual bool skipsByDecompressing() const = 0;
  // The next member; none at the end, and where the archive is damaged
  // (then failed() says so).
  virtual std::optional<Member> next() = 0;
  virtual bool failed() const = 0;
  // Up to `count` further bytes of the member's contents, fewer at its end;
  // none where they cannot be read (damaged, encrypted, a decoder refused).
  virtual std::optional<std::string> read(std::size_t count) = 0;
  // Bytes the compression around the whole archive has put out so far.
  virtual std::uint64_t streamBytes() const = 0;
};

}  // namespace klangix
