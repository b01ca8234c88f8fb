// Probe, title clean-up and record writing on any file contents. The first
// byte picks the name, the second the options; the rest is the file. Files
// live in a memory file system (/dev/shm) where there is one.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "listing/listing_writer.h"
#include "listing/title_cleanup.h"
#include "platform/file_system.h"
#include "probe/module_formats.h"
#include "probe/module_probe.h"

namespace {

const char* const kNames[] = {"A.669", "A.DMF", "A.MOD", "A.MTM", "A.NST", "A.STM", "A.S3M", "A.XM",
                              "A.TXT", "README"};

std::string makeDirectory() {
  char pattern[] = "/dev/shm/klangix-fuzz-XXXXXX";
  char fallback[] = "/tmp/klangix-fuzz-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) made = mkdtemp(fallback);
  if (made == nullptr) std::abort();
  return made;
}

std::string dosSpelling(std::string host) {
  for (char& c : host) {
    if (c == '/') c = '\\';
  }
  return host + "\\";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string host = makeDirectory();
  static const std::string dos = dosSpelling(host);
  if (size < 2) return 0;
  std::string name = kNames[data[0] % (sizeof kNames / sizeof kNames[0])];
  bool omitChannels = data[1] & 1;
  bool avoidUmlauts = data[1] & 2;
  std::string contents(reinterpret_cast<const char*>(data + 2), size - 2);
  {
    std::ofstream out(host + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  }
  klangix::forgetDirectoryViews();
  std::optional<klangix::ModuleInfo> info = klangix::probeModule(dos, name);
  unlink((host + "/" + name).c_str());
  bool isModule = name != "A.TXT" && name != "README";
  if (info.has_value() != isModule) std::abort();
  if (!info) return 0;
  const klangix::ModuleFormat* format = klangix::formatOfName(name);
  std::size_t from = std::min<std::size_t>(format->titlePosition, contents.size());
  if (info->title != contents.substr(from, format->titleLength)) std::abort();
  info->title = klangix::cleanTitle(info->title, avoidUmlauts);
  if (info->title.size() > 72) std::abort();
  for (char c : info->title) {
    if (c == '\r' || c == '\n' || c == '\x1b' || c == '\x1a') std::abort();
  }
  klangix::RecordOptions options{omitChannels, avoidUmlauts, avoidUmlauts ? " Kanaele)" : " Kan\x84le)"};
  klangix::FileHandle listing = klangix::createForWriting(dos + "FILES.BBS", 1);
  klangix::writeRecord(listing, name, *info, options);
  klangix::closeFile(listing, 1);
  std::ifstream in(host + "/FILES.BBS", std::ios::binary);
  std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (line.size() < name.size() + 2 || line.compare(0, name.size(), name) != 0) std::abort();
  if (line.find("\r\n") != line.size() - 2) std::abort();
  return 0;
}
