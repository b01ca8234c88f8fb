#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "platform/file_system.h"
#include "platform/host_file.h"

namespace klangix {
namespace {

struct OpenFile {
  std::optional<host::NativeFile> native;  // empty: the slot is free
};

// Handles are indexes into this table: the list, written on the run's own
// thread (module files are ModuleFiles of the thread that reads them).
class OpenFiles {
 public:
  // The lowest free slot is reused first: with 0 and 2 in use the next handle is 1, so a closed
  // handle's number can come to mean another file.
  FileHandle add(host::NativeFile native) {
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (!files_[i].native) {
        files_[i] = OpenFile{native};
        return static_cast<FileHandle>(i);
      }
    }
    files_.push_back(OpenFile{native});
    return static_cast<FileHandle>(files_.size() - 1);
  }
  // Throws for an index outside the table, but a free slot comes back with `native` empty.
  OpenFile& at(FileHandle file) { return files_.at(static_cast<std::size_t>(file)); }
  std::vector<OpenFile>& all() { return files_; }

 private:
  std::vector<OpenFile> files_;
};

OpenFiles openFiles;

}  // namespace

FileHandle adoptFile(host::NativeFile file) { return openFiles.add(file); }

std::string host::readWhole(NativeFile file, std::size_t most, Location location) {
  constexpr std::size_t kPiece = 64 * 1024;
  std::string bytes;
  for (;;) {
    std::size_t had = bytes.size();
    // One byte more than allowed tells a file of exactly `most` bytes from a
    // longer one, which may have grown since its size was looked at.
    std::size_t wanted = std::min(kPiece, most + 1 - had);
    bytes.resize(had + wanted);
    std::size_t got = readAt(file, bytes.data() + had, wanted, had, location);
    bytes.resize(had + got);
    if (got == 0) return bytes;
    if (bytes.size() > most) throw Failure{kFailureInvalidData, location};
  }
}

void writeBytes(FileHandle file, std::string_view bytes, Location location) {
  host::NativeFile native = *openFiles.at(file).native;
  while (!bytes.empty()) {
    std::size_t n = host::writeSome(native, bytes, location);
    // A file system that takes nothing is full.
    if (n == 0) throw Failure{kFailureDiskFull, location};
    bytes.remove_prefix(n);
  }
}

void closeFile(FileHandle file, Location location) {
  OpenFile& open = openFiles.at(file);
  host::NativeFile native = *open.native;
  // Freed before the host call, so that closeAllFiles() does not close it again when that throws.
  open = OpenFile{};
  host::close(native, location);
}

void closeAllFiles() {
  for (OpenFile& open : openFiles.all()) {
    if (open.native) host::closeQuietly(*open.native);
    open = OpenFile{};
  }
  abandonUnfinishedListing();
}

ModuleFile::~ModuleFile() {
  if (open_) host::closeQuietly(native_);
}

std::string ModuleFile::read(std::uint64_t offset, std::size_t count, Location location) const {
  // Where the size is known nothing is asked past it: that read would only
  // find the end.
  if (size_) count = offset < *size_ ? static_cast<std::size_t>(std::min<std::uint64_t>(count, *size_ - offset)) : 0;
  std::string bytes(count, '\0');
  std::size_t got = 0;
  if (std::exchange(headerFirst_, false) && count > 0 && offset <= static_cast<std::uint64_t>(INT64_MAX)) {
    got = host::readHeaderAt(native_, bytes.data(), count, offset, location);
    if (got == 0) count = 0;
  }
  while (got < count && offset + got <= static_cast<std::uint64_t>(INT64_MAX)) {
    std::size_t n = host::readAt(native_, bytes.data() + got, count - got, offset + got, location);
    if (n == 0) break;
    got += n;
  }
  bytes.resize(got);
  return bytes;
}

std::uint8_t ModuleFile::readByte(std::uint64_t offset, Location location) const {
  char byte = 0;
  if (offset > static_cast<std::uint64_t>(INT64_MAX) || (size_ && offset >= *size_)) return 0;
  return host::readAt(native_, &byte, 1, offset, location) == 1 ? static_cast<std::uint8_t>(byte) : 0;
}

std::uint64_t ModuleFile::size(Location location) const { return size_ ? *size_ : host::sizeOf(native_, location); }

void ModuleFile::close(Location location) {
  // Cleared first: the destructor must not close again if this throws.
  open_ = false;
  host::close(native_, location);
}

}  // namespace klangix
