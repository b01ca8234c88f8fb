#include "platform/packed_archive.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "platform/archive_functions.h"

namespace klangix {

bool packedLibraryTakenAsMissing = false;

namespace {

ArchiveFunctions library;
PackedSupport support = PackedSupport::kLibraryMissing;
bool tried = false;

// The compressions and formats a packed file may be in; false where the
// library would read one of them through an outside program rather than
// its own decoder.
bool supportNamedForms(archive* a) {
  const ArchiveFunctions& l = library;
  for (int (*supportForm)(archive*) :
       {l.supportFilterGzip, l.supportFilterBzip2, l.supportFilterXz, l.supportFilterZstd, l.supportFormatZip,
        l.supportFormatLha, l.supportFormat7Zip, l.supportFormatRar, l.supportFormatRar5, l.supportFormatTar}) {
    if (supportForm(a) != kArchiveOk) return false;
  }
  // Last in every bid: taken only where no archive format knows the
  // bytes, and then only behind a compression (below).
  return l.supportFormatRaw(a) == kArchiveOk;
}

// The library, once it is bound, is used only where it reads every form
// itself: one that would start a decompressing program for some bytes an
// uploader chose counts as none.
bool loadLibrary() {
  if (!bindArchiveFunctions(library)) return false;
  archive* trial = library.readNew();
  if (trial == nullptr) throw std::bad_alloc();
  bool usable = supportNamedForms(trial);
  library.readFree(trial);
  return usable;
}

// Bytes in pieces of this size: a header needs the first one or two.
constexpr std::size_t kPiece = 64 * 1024;

class LibArchive final : public PackedArchive {
 public:
  LibArchive(FileReader read, std::uint64_t fileSize) : read_(std::move(read)), fileSize_(fileSize) {}
  ~LibArchive() override {
    if (archive_ != nullptr) library.readFree(archive_);
  }

  // False where the bytes are no archive and no compressed stream.
  bool start() {
    archive_ = library.readNew();
    if (archive_ == nullptr) throw std::bad_alloc();
    supportNamedForms(archive_);
    library.setReadCallback(archive_, &LibArchive::readCallback);
    library.setSeekCallback(archive_, &LibArchive::seekCallback);
    library.setSkipCallback(archive_, &LibArchive::skipCallback);
    library.setCallbackData(archive_, this);
    int status = library.open1(archive_);
    rethrow();
    if (status != kArchiveOk && status != kArchiveWarn) return false;
    // The first header tells the format (and for a single stream reads
    // the compressor's header); it is handed out by the first next().
    status = library.nextHeader(archive_, &pending_);
    rethrow();
    if (status != kArchiveOk && status != kArchiveWarn) return false;
    format_ = library.format(archive_) & kFormatBaseMask;
    filtered_ = library.filterCount(archive_) > 1;
    // Raw bytes with no compression around them: no packed file at all.
    return format_ != kFormatRaw || filtered_;
  }

  bool singleStream() const override { return format_ == kFormatRaw; }
  bool failed() const override { return failed_; }
  bool skipsByDecompressing() const override {
    return filtered_ || format_ == kFormat7Zip || format_ == kFormatRar || format_ == kFormatRar5;
  }

  std::optional<Member> next() override {
    archive_entry* entry = pending_;
    pending_ = nullptr;
    if (entry == nullptr) {
      if (ended_) return std::nullopt;
      int status = library.nextHeader(archive_, &entry);
      rethrow();
      if (status != kArchiveOk && status != kArchiveWarn) {
        ended_ = true;
        failed_ = status != kArchiveEof;
        return std::nullopt;
      }
    }
    Member member;
    if (const char* name = library.pathname(entry)) member.name = name;
    if (singleStream() && member.name == "data") member.name.clear();  // the raw format's name for "none stored"
    member.regular = (library.filetype(entry) & kFileTypeMask) == kRegularFile;
    member.encrypted = library.isEncrypted(entry) != 0;
    if (library.sizeIsSet(entry)) member.size = library.size(entry);
    return member;
  }

  std::optional<std::string> read(std::size_t count) override {
    std::string bytes(count, '\0');
    std::size_t got = 0;
    while (got < count) {
      ssize_t n = library.readData(archive_, bytes.data() + got, count - got);
      rethrow();
      if (n < 0) return std::nullopt;
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
  }

  std::uint64_t streamBytes() const override {
    if (!filtered_) return 0;
    std::int64_t bytes = library.filterBytes(archive_, 0);
    return bytes < 0 ? 0 : static_cast<std::uint64_t>(bytes);
  }

 private:
  // A failure of the file itself (not of its contents) leaves the library
  // as an error and is thrown again here, outside the library's C code.
  void rethrow() {
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

  static ssize_t readCallback(archive*, void* data, const void** buffer) {
    auto* self = static_cast<LibArchive*>(data);
    try {
      self->piece_ = self->read_(self->position_, kPiece);
    } catch (...) {
      self->failure_ = std::current_exception();
      return -1;
    }
    self->position_ += self->piece_.size();
    *buffer = self->piece_.data();
    return static_cast<ssize_t>(self->piece_.size());
  }

  static std::int64_t seekCallback(archive*, void* data, std::int64_t offset, int whence) {
    auto* self = static_cast<LibArchive*>(data);
    std::int64_t base = whence == SEEK_SET ? 0
                        : whence == SEEK_CUR ? static_cast<std::int64_t>(self->position_)
                                             : static_cast<std::int64_t>(self->fileSize_);
    std::int64_t to = base + offset;
    if (to < 0) return kArchiveFatal;
    self->position_ = static_cast<std::uint64_t>(to);
    return to;
  }

  static std::int64_t skipCallback(archive*, void* data, std::int64_t request) {
    auto* self = static_cast<LibArchive*>(data);
    if (request <= 0) return 0;
    std::uint64_t left = self->fileSize_ > self->position_ ? self->fileSize_ - self->position_ : 0;
    std::uint64_t skipped = std::min<std::uint64_t>(left, static_cast<std::uint64_t>(request));
    self->position_ += skipped;
    return static_cast<std::int64_t>(skipped);
  }

  FileReader read_;
  std::uint64_t fileSize_;
  std::uint64_t position_ = 0;
  std::string piece_;
  std::exception_ptr failure_;
  archive* archive_ = nullptr;
  archive_entry* pending_ = nullptr;
  bool ended_ = false;
  bool failed_ = false;
  int format_ = 0;
  bool filtered_ = false;
};

}  // namespace

PackedSupport loadPackedSupport() {
  if (packedLibraryTakenAsMissing) return PackedSupport::kLibraryMissing;
  if (!tried) {
    tried = true;
    support = loadLibrary() ? PackedSupport::kLoaded : PackedSupport::kLibraryMissing;
  }
  return support;
}

std::unique_ptr<PackedArchive> PackedArchive::open(FileReader read, std::uint64_t fileSize) {
  if (loadPackedSupport() != PackedSupport::kLoaded) return nullptr;
  auto archive = std::make_unique<LibArchive>(std::move(read), fileSize);
  if (!archive->start()) return nullptr;
  return archive;
}

}  // namespace klangix
