// A packed file of any contents, as an uploader may make it: the probe
// reads it through libarchive within its budgets and either finds a module
// or nothing, never more members than it may look at, never a title longer
// than a module's. The first byte picks the name (what a single stream's
// format is told by) and whether the further formats count; the rest is
// the file, kept in a directory of this process as the probe target keeps
// its own.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "base/failure.h"
#include "platform/file_system.h"
#include "platform/packed_archive.h"
#include "probe/module_formats.h"
#include "probe/module_probe.h"
#include "probe/packed_probe.h"

namespace {

const char* const kNames[] = {"A.ZIP", "SONG.GZ", "A.7Z", "A.MGZ", "A.TGZ", "A.RAR", "A.LZH", "A.XMZ"};

std::string& directory() {
  static std::string path;
  return path;
}

void removeDirectory() {
  for (const char* name : kNames) unlink((directory() + "/" + name).c_str());
  rmdir(directory().c_str());
}

std::string makeDirectory() {
  const char* parent = std::getenv("KLANGIX_FUZZ_DIR");
  std::string pattern = parent != nullptr && *parent != '\0'
                            ? std::string(parent) + "/packed-XXXXXX"
                            : (access("/dev/shm", W_OK) == 0 ? "/dev/shm/klangix-packed-XXXXXX"
                                                             : "/tmp/klangix-packed-XXXXXX");
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  directory() = pattern;
  std::atexit(removeDirectory);
  return pattern;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool loaded = klangix::loadPackedSupport() == klangix::PackedSupport::kLoaded;
  if (!loaded) std::abort();  // nothing to fuzz without the library
  static const std::string host = makeDirectory();
  static const std::string dos = [] {
    std::string spelt = host;
    for (char& c : spelt) {
      if (c == '/') c = '\\';
    }
    return spelt + "\\";
  }();
  if (size < 1) return 0;
  const char* name = kNames[(data[0] >> 1) % std::size(kNames)];
  bool moreFormats = data[0] & 1;
  {
    std::ofstream out(host + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  try {
    klangix::forgetDirectoryViews();
    std::shared_ptr<const klangix::ProbeDirectory> probed =
        klangix::probeDirectory(dos, klangix::kLocationProbeDirectory);
    std::optional<klangix::ModuleInfo> info =
        klangix::probeModule(*probed, name, klangix::kNoEntry, klangix::Formats{moreFormats, true});
    if (info) {
      if (info->title.size() > klangix::kMaxTitleLength) std::abort();
      if (info->otherModules >= klangix::kMostPackedMembers) std::abort();
    }
  } catch (const klangix::Failure&) {
    // The file system's own answer (a read that failed), not a fault.
  }
  unlink((host + "/" + name).c_str());
  klangix::closeAllFiles();
  return 0;
}
