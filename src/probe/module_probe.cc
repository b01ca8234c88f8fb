/*
 * Tells whether a name can stand for a module and reads the title and channel count from the
 * header. A name that formatOfName recognises is settled by its ending alone. Otherwise the ending
 * only picks candidate rows of kModuleFormats, and the first of them whose magic bytes match
 * describes the file. The overloads that take a directory open the file, pass its reads to the
 * header or packed probe, and close it afterwards.
 */
#include "probe/module_probe.h"

#include <algorithm>
#include <string>

#include "base/locations.h"
#include "platform/file_system.h"
#include "probe/module_formats.h"
#include "probe/packed_probe.h"

namespace klangix {
namespace {

// Leaves out rows known by name, since both users of the table try formatOfName before they come
// here.
bool isCandidate(const ModuleFormat& row, std::string_view name) {
  return !knownByName(row) && hasEnding(row, name);
}

// The fixed fields in one read; a row that walks takes a whole window at
// once, which in a small file is all of it.
constexpr std::size_t firstReadLength(const ModuleFormat& row) {
  return row.title.walks ? kMaxHeaderRead : static_cast<std::size_t>(fixedFieldsEnd(row));
}

// A blank test passes, so a row need not fill every magic slot. That early return also means bytes
// is not empty below, which back() relies on. A header too short for the test counts as a
// mismatch, not an error.
bool holds(const MagicTest& test, HeaderReads& header) {
  std::size_t length = static_cast<std::size_t>(test.length());
  if (length == 0) return true;
  std::optional<std::string_view> bytes =
      header.exactly(test.position, length, kLocationProbeReadTitle);
  if (!bytes) return false;
  return bytes->substr(0, test.text.size()) == test.text &&
         (test.oneOf.empty() || test.oneOf.find(bytes->back()) != std::string_view::npos);
}

bool magicHolds(const ModuleFormat& row, HeaderReads& header) {
  return std::all_of(std::begin(row.magic), std::end(row.magic),
                     [&](const MagicTest& test) { return holds(test, header); });
}

std::optional<ModuleInfo> probeByMagic(std::string_view name, const HeaderReader& read) {
  // Several rows can share an ending, so both values take the largest need among the candidates:
  // rows needing 40 and 600 bytes give one first read of 600.
  std::size_t firstRead = 0;
  int readLimit = 0;
  for (const ModuleFormat& row : kModuleFormats) {
    if (!isCandidate(row, name)) continue;
    firstRead = std::max(firstRead, firstReadLength(row));
    readLimit = std::max(readLimit, row.title.walks ? kMaxWalkReads : kMaxFixedReads);
  }
  if (readLimit == 0) return std::nullopt;
  HeaderReads header = HeaderReads::inWindows(read, readLimit);
  // What the candidate rows read at fixed positions, all in one read.
  header.bytes(0, firstRead, kLocationProbeReadTitle);
  // Table order decides when more than one row's magic would match.
  for (const ModuleFormat& row : kModuleFormats) {
    if (isCandidate(row, name) && magicHolds(row, header)) return infoOf(row, header);
  }
  return std::nullopt;
}

}  // namespace

bool isModuleCandidate(std::string_view name, bool moreFormats) {
  if (formatOfName(name) != nullptr) return true;
  if (!moreFormats) return false;
  return std::any_of(std::begin(kModuleFormats), std::end(kModuleFormats),
                     [&](const ModuleFormat& row) { return isCandidate(row, name); });
}

std::optional<ModuleInfo> probeHeader(std::string_view name, bool moreFormats,
                                      const HeaderReader& read) {
  // Checked before moreFormats, so these names are probed with either setting, and no magic test
  // is made for them here.
  if (const ModuleFormat* format = formatOfName(name)) {
    HeaderReads header = HeaderReads::fieldByField(read);
    return infoOf(*format, header);
  }
  if (!moreFormats) return std::nullopt;
  return probeByMagic(name, read);
}

std::optional<ModuleInfo> probeModule(const ProbeDirectory& directory, std::string_view name, EntryIndex listed,
                                      bool moreFormats) {
  // Every name is opened, module or not: an unreadable file ends the run
  // whatever it is called.
  std::optional<ModuleFile> file = openModule(directory, name, listed, kLocationProbeOpen);
  if (!file) return std::nullopt;
  std::optional<ModuleInfo> info =
      probeHeader(name, moreFormats, [&](std::uint64_t offset, std::size_t count, Location location) {
        return file->read(offset, count, location);
      });
  file->close(kLocationProbeClose);
  return info;
}

std::optional<ModuleInfo> probeModule(const ProbeDirectory& directory, std::string_view name, EntryIndex listed,
                                      Formats formats) {
  // Passing the bool formats.more picks the overload above, not this one again. A name that is
  // both a plain and a packed candidate takes the packed path when formats.packed is set.
  if (!formats.packed || !isPackedCandidate(name)) return probeModule(directory, name, listed, formats.more);
  std::optional<ModuleFile> file = openModule(directory, name, listed, kLocationProbeOpen);
  if (!file) return std::nullopt;
  std::optional<ModuleInfo> info = probePacked(*file, probedHostName(directory, name, listed), formats.more);
  file->close(kLocationProbeClose);
  return info;
}

bool isListedCandidate(std::string_view name, Formats formats) {
  return isModuleCandidate(name, formats.more) || (formats.packed && isPackedCandidate(name));
}

std::optional<ModuleInfo> probeModule(const ProbeDirectory& directory, std::string_view name, bool moreFormats) {
  return probeModule(directory, name, kNoEntry, moreFormats);
}

std::optional<ModuleInfo> probeModule(std::string_view targetDirectory, std::string_view name, bool moreFormats) {
  // Resolves the directory on every call, so for many names the overload taking a ProbeDirectory
  // saves repeated work. The temporary result lives until the probe has returned.
  return probeModule(*probeDirectory(targetDirectory, kLocationProbeDirectory), name, moreFormats);
}

}  // namespace klangix
