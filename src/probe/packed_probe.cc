#include "probe/packed_probe.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "base/locations.h"
#include "dos/cp437.h"
#include "platform/packed_archive.h"
#include "probe/module_probe.h"

namespace klangix {

namespace {

constexpr std::array<std::string_view, 16> kPackedExtensions = {
    "ZIP", "LHA", "LZH", "7Z", "RAR", "TAR", "TGZ", "GZ", "XZ", "BZ2", "ZST", "MDZ", "S3Z", "XMZ", "ITZ", "MGZ"};

// The extensions of a single compressed stream's compressor.
constexpr std::array<std::string_view, 4> kCompressorExtensions = {"GZ", "XZ", "BZ2", "ZST"};

// What the zipped module forms stand for.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kZippedForms = {
    {{"MGZ", "MOD"}, {"MDZ", "MOD"}, {"S3Z", "S3M"}, {"XMZ", "XM"}, {"ITZ", "IT"}}};

std::string_view extensionOf(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

std::string upper(std::string_view text) { return toUpperCp437(text); }

std::string_view lastComponent(std::string_view path) {
  std::size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// "X." and the extension's first three bytes in upper case; empty where
// there is none.
std::string probeNameOf(std::string_view name) {
  std::string base = upper(lastComponent(name));
  if (base.starts_with("MOD.") && base.size() > 4) return "X.MOD";
  std::string_view extension = extensionOf(base);
  if (extension.empty()) return {};
  return "X." + std::string(extension.substr(0, 3));
}

// The bytes a member's header is read from: as far as the probe asks, and
// no further than the budget left.
class MemberBytes {
 public:
  MemberBytes(PackedArchive& archive, std::uint64_t budget) : archive_(archive), budget_(budget) {}

  std::string read(std::uint64_t offset, std::size_t count) {
    std::uint64_t wanted = std::min<std::uint64_t>(offset + count, budget_);
    while (!ended_ && bytes_.size() < wanted) {
      std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(wanted - bytes_.size(), 64 * 1024));
      std::optional<std::string> more = archive_.read(piece);
      if (!more) {
        damaged_ = true;
        ended_ = true;
        break;
      }
      if (more->empty()) ended_ = true;
      bytes_ += *more;
    }
    if (offset >= bytes_.size()) return {};
    return bytes_.substr(static_cast<std::size_t>(offset), count);
  }

  bool damaged() const { return damaged_; }
  std::uint64_t taken() const { return bytes_.size(); }

 private:
  PackedArchive& archive_;
  std::uint64_t budget_;
  std::string bytes_;
  bool ended_ = false;
  bool damaged_ = false;
};

// A multibyte integer of the xz format: seven bits a byte, low first.
std::optional<std::uint64_t> xzNumber(std::string_view bytes, std::size_t& at) {
  std::uint64_t value = 0;
  for (int shift = 0; shift < 63 && at < bytes.size(); shift += 7) {
    auto byte = static_cast<unsigned char>(bytes[at++]);
    value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return value;
  }
  return std::nullopt;
}

}  // namespace

bool asksForMoreMemory(std::string_view start, std::uint64_t most) {
  constexpr std::string_view kXzMagic("\xFD" "7zXZ\0", 6);
  constexpr std::size_t kStreamHeader = 12;
  constexpr std::uint64_t kLzma2 = 0x21;
  if (!start.starts_with(kXzMagic) || start.size() < kStreamHeader + 2) return false;
  std::size_t at = kStreamHeader;
  if (start[at] == 0) return false;  // no block: an empty stream
  auto flags = static_cast<unsigned char>(start[at + 1]);
  at += 2;
  int filters = (flags & 0x03) + 1;
  // The sizes the header may state before the filters.
  if ((flags & 0x40) && !xzNumber(start, at)) return false;
  if ((flags & 0x80) && !xzNumber(start, at)) return false;
  for (int i = 0; i < filters; ++i) {
    std::optional<std::uint64_t> id = xzNumber(start, at);
    std::optional<std::uint64_t> size = id ? xzNumber(start, at) : std::nullopt;
    if (!size || *size > start.size() - at) return false;
    if (*id == kLzma2 && *size == 1) {
      auto bits = static_cast<unsigned char>(start[at]);
      if (bits > 40) return true;  // no valid dictionary: nothing to read it with
      std::uint64_t dictionary = bits == 40 ? 0xFFFFFFFFu : (std::uint64_t{2} | (bits & 1u)) << (bits / 2 + 11);
      return dictionary > most;
    }
    at += static_cast<std::size_t>(*size);
  }
  return false;
}

bool isPackedCandidate(std::string_view name) {
  std::string extension = upper(extensionOf(name));
  return std::find(kPackedExtensions.begin(), kPackedExtensions.end(), extension) != kPackedExtensions.end();
}

std::string memberProbeName(std::string_view memberName, bool singleStream, std::string_view hostName) {
  if (!singleStream) return probeNameOf(memberName);
  std::string host = upper(lastComponent(hostName));
  std::string_view extension = extensionOf(host);
  if (std::find(kCompressorExtensions.begin(), kCompressorExtensions.end(), extension) != kCompressorExtensions.end()) {
    std::string inner = probeNameOf(std::string_view(host).substr(0, host.size() - extension.size() - 1));
    if (isModuleCandidate(inner, true)) return inner;
  }
  std::string stored = probeNameOf(memberName);
  if (isModuleCandidate(stored, true)) return stored;
  for (const auto& [form, format] : kZippedForms) {
    if (extension == form) return "X." + std::string(format);
  }
  return {};
}

std::optional<ModuleInfo> probePacked(const ModuleFile& file, std::string_view hostName, bool moreFormats) {
  // The file's first piece, read once: for the look at what its decoder
  // would need, and for libarchive's first read, which asks for it again.
  constexpr std::size_t kFirstPiece = 64 * 1024;
  const std::string start = file.read(0, kFirstPiece, kLocationProbeReadTitle);
  if (asksForMoreMemory(start, kMostDictionaryBytes)) return std::nullopt;
  std::unique_ptr<PackedArchive> archive = PackedArchive::open(
      [&file, &start](std::uint64_t offset, std::size_t count) {
        // A short first piece is the whole file.
        if (offset == 0 && (count <= start.size() || start.size() < kFirstPiece)) return start.substr(0, count);
        return file.read(offset, count, kLocationProbeReadTitle);
      },
      file.size(kLocationProbeReadTitle));
  if (!archive) return std::nullopt;
  std::optional<ModuleInfo> first;
  std::size_t others = 0;
  std::uint64_t read = 0;    // member bytes the probes took
  std::uint64_t passed = 0;  // member bytes a solid archive decompresses to go past
  for (std::size_t looked = 0; looked < kMostPackedMembers; ++looked) {
    // Skipping the member before decompressed it where the archive is
    // solid or compressed whole: counted before it is done.
    std::uint64_t spent = std::max(archive->streamBytes(), passed) + read;
    if (spent >= kMostPackedBytes) break;
    std::optional<PackedArchive::Member> member = archive->next();
    if (!member) {
      if (archive->failed()) return std::nullopt;
      break;
    }
    if (archive->skipsByDecompressing() && member->size > 0) {
      passed += static_cast<std::uint64_t>(member->size);
    }
    if (!member->regular || member->encrypted) continue;
    std::string name = memberProbeName(member->name, archive->singleStream(), hostName);
    if (name.empty() || !isModuleCandidate(name, moreFormats)) continue;
    MemberBytes bytes(*archive, kMostPackedBytes - spent);
    std::optional<ModuleInfo> info =
        probeHeader(name, moreFormats, [&bytes](std::uint64_t offset, std::size_t count, Location) {
          return bytes.read(offset, count);
        });
    read += bytes.taken();
    if (bytes.damaged()) return std::nullopt;
    if (!info) continue;
    if (first) {
      ++others;
    } else {
      first = std::move(info);
    }
  }
  if (first) first->otherModules = others;
  return first;
}

}  // namespace klangix
