// Probe, title clean-up and record writing on any file contents. The first
// byte picks the name, the second the options; the rest is the file. Where
// the options ask for names as the host spells them, the file's first bytes
// are that name too. Files
// live in a directory of this process under $KLANGIX_FUZZ_DIR when it is
// set (tools/fuzz gives each run its own, so that runs side by side never
// remove each other's files), else in a memory file system (/dev/shm) where
// there is one. A Failure is an outcome the program reports to its user
// (odd contents, a file system that refuses), not a fault: only the checks
// here and the sanitizers stop the fuzzer.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/texts.h"
#include "dos/cp437.h"
#include "listing/written_name.h"
#include "listing/listing_writer.h"
#include "listing/title_cleanup.h"
#include "base/failure.h"
#include "platform/file_system.h"
#include "base/locations.h"
#include "probe/module_formats.h"
#include "probe/module_probe.h"

namespace {

struct Names {
  std::vector<std::string> all;
  std::size_t knownByName = 0;  // the first ones, then the two that are no module
};

void addEndings(Names& names, bool byName) {
  for (const klangix::ModuleFormat& row : klangix::kModuleFormats) {
    if (klangix::knownByName(row) != byName) continue;
    for (std::string_view ending : row.nameEndings) {
      std::string name = "A" + std::string(ending);
      bool known = std::find(names.all.begin(), names.all.end(), name) != names.all.end();
      if (!ending.empty() && !known) names.all.push_back(name);
    }
  }
}

// One name for each ending of the table: those known by name, two names
// that are no module, then those the option probes by magic. Kept in this
// order, a corpus input picks the same name as the table grows at its end.
const Names& names() {
  static const Names names = [] {
    Names made;
    addEndings(made, true);
    made.knownByName = made.all.size();
    made.all.push_back("A.TXT");
    made.all.push_back("README");
    addEndings(made, false);
    return made;
  }();
  return names;
}

const char kListing[] = "FILES.BBS";

std::string& directory() {
  static std::string path;
  return path;
}

// An iteration stopped by an abort keeps its files; tools/fuzz removes the
// whole run's directory afterwards.
void removeDirectory() {
  for (const std::string& name : names().all) unlink((directory() + "/" + name).c_str());
  unlink((directory() + "/" + kListing).c_str());
  rmdir(directory().c_str());
}

std::string makeDirectory() {
  std::string pattern;
  const char* parent = std::getenv("KLANGIX_FUZZ_DIR");
  if (parent != nullptr && *parent != '\0') {
    pattern = std::string(parent) + "/probe-XXXXXX";
  } else {
    pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm/klangix-fuzz-XXXXXX" : "/tmp/klangix-fuzz-XXXXXX";
  }
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  directory() = pattern;
  // The names are made first, so that they are destroyed only after the
  // handler that removes their files has run.
  names();
  std::atexit(removeDirectory);
  return pattern;
}

std::string dosSpelling(std::string host) {
  for (char& c : host) {
    if (c == '/') c = '\\';
  }
  return host + "\\";
}

// Every iteration starts in an empty directory: the list is always made
// new, so one left behind would make every later iteration fail.
struct IterationFiles {
  std::string module;
  std::string listing;
  ~IterationFiles() {
    unlink(module.c_str());
    unlink(listing.c_str());
    klangix::closeAllFiles();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string host = makeDirectory();
  static const std::string dos = dosSpelling(host);
  if (size < 2) return 0;
  std::size_t selected = data[0] % names().all.size();
  std::string name = names().all[selected];
  bool further = selected >= names().knownByName + 2;
  bool omitChannels = data[1] & 1;
  bool avoidUmlauts = data[1] & 2;
  klangix::ListEncoding encoding = (data[1] & 4) ? klangix::ListEncoding::kUtf8 : klangix::ListEncoding::kCp437;
  bool hostNames = data[1] & 8;
  std::string contents(reinterpret_cast<const char*>(data + 2), size - 2);
  IterationFiles files{host + "/" + name, host + "/" + kListing};
  {
    std::ofstream out(files.module, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  }
  try {
    klangix::forgetDirectoryViews();
    // The option changes nothing for the eight formats and the others.
    std::optional<klangix::ModuleInfo> info = klangix::probeModule(dos, name, true);
    if (!further && klangix::probeModule(dos, name).has_value() != info.has_value()) std::abort();
    unlink(files.module.c_str());
    bool isModule = name != "A.TXT" && name != "README";
    if (!further && info.has_value() != isModule) std::abort();
    if (!info) return 0;
    std::size_t longest = klangix::kMaxTitleLength;
    if (!further) {
      const klangix::ModuleFormat* format = klangix::formatOfName(name);
      std::size_t from = std::min<std::size_t>(format->title.position, contents.size());
      if (info->title != contents.substr(from, format->title.length)) std::abort();
      longest = format->title.length;
    }
    if (info->title.size() > longest) std::abort();
    info->title = klangix::cleanTitle(info->title, avoidUmlauts);
    if (info->title.size() > 2 * longest) std::abort();  // "ae" for "ä" at the most
    for (char c : info->title) {
      if (c == '\r' || c == '\n' || c == '\x1b' || c == '\x1a') std::abort();
    }
    klangix::RecordOptions options{omitChannels, avoidUmlauts,
                                   avoidUmlauts ? klangix::texts::kChannelSuffixWithoutUmlauts : klangix::texts::kChannelSuffix,
                                   hostNames, encoding};
    if (hostNames) {
      std::optional<std::string> listed = klangix::listedHostName(contents.substr(0, 40), encoding);
      if (!listed) return 0;
      // A board splits the line at the first blank outside quotes, and
      // a line end inside a name would make two lines of one.
      std::size_t quote = listed->find('"', 1);
      if (listed->starts_with('"') ? quote != listed->size() - 1 : quote != std::string::npos) std::abort();
      if (!listed->starts_with('"') && listed->find(' ') != std::string::npos) std::abort();
      if (listed->find_first_of("\r\n") != std::string::npos) std::abort();
      name = *listed;
    } else {
      name = klangix::inListEncoding(name, encoding);
    }
    const klangix::ListingLocations at{.failed = klangix::kLocationCreateListing,
                                       .taken = klangix::kLocationListingTaken,
                                       .replaced = klangix::kLocationDeleteListing};
    klangix::FileHandle listing = klangix::createListing(dos + kListing, at);
    klangix::writeRecord(listing, name, *info, options);
    klangix::closeFile(listing, klangix::kLocationCloseListing);
    klangix::putListingInPlace(at);
  } catch (const klangix::Failure&) {
    return 0;
  }
  std::ifstream in(files.listing, std::ios::binary);
  std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (line.size() < name.size() + 2 || line.compare(0, name.size(), name) != 0) std::abort();
  if (line.find("\r\n") != line.size() - 2) std::abort();
  if (encoding == klangix::ListEncoding::kUtf8) {
    for (std::size_t i = 0; i < line.size();) {
      std::optional<klangix::Utf8Char> c = klangix::decodeUtf8(std::string_view(line).substr(i));
      if (!c) std::abort();
      i += c->length;
    }
  }
  return 0;
}
