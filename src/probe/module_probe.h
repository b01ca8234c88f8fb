#pragma once

#include <optional>
#include <string_view>

#include "platform/file_system.h"
#include "probe/header_reads.h"
#include "probe/module_info.h"

namespace klangix {

// Which files a run lists: those of the eight formats; with `more` those
// of the further ones (--more-formats); with `packed` also archives and
// compressed files holding modules (--packed).
struct Formats {
  bool more = false;
  bool packed = false;
};

// Opens targetDirectory + name, decides by the name's ending whether it is a
// module and reads its title (and for MOD and XM its channel count) from the
// header. None for a name that is no module, and for one that no longer
// stands for a plain file. The file is closed when it returns; a short file
// is no error, it just yields fewer bytes. With `moreFormats`, a name with
// an ending of a row told apart by its magic (module_formats.h) is a module
// when its magic bytes say so.
std::optional<ModuleInfo> probeModule(std::string_view targetDirectory, std::string_view name,
                                      bool moreFormats = false);
// The same in a directory resolved once; any thread may call it. `listed`
// is the entry the search gave with the name (openModule).
std::optional<ModuleInfo> probeModule(const ProbeDirectory& directory, std::string_view name, EntryIndex listed,
                                      bool moreFormats);
std::optional<ModuleInfo> probeModule(const ProbeDirectory& directory, std::string_view name, bool moreFormats);
// With `formats.packed`, a packed file's name (packed_probe.h) is probed
// for the modules inside it.
std::optional<ModuleInfo> probeModule(const ProbeDirectory& directory, std::string_view name, EntryIndex listed,
                                      Formats formats);

// Whether `name` is a candidate at all: its ending is one of a format's
// (the eight, or with `moreFormats` the further ones too). Reads nothing.
bool isModuleCandidate(std::string_view name, bool moreFormats);
// The same for the files a run lists, packed ones too where it does.
bool isListedCandidate(std::string_view name, Formats formats);

// The same on a header that `read` gives, from a file or from memory: the
// raw title bytes (for the rows told apart by their magic cut at
// kMaxTitleLength, and at the first zero byte where the row says so) and
// the channel count, 0 for none. A name that is no candidate is not read.
std::optional<ModuleInfo> probeHeader(std::string_view name, bool moreFormats,
                                      const HeaderReader& read);

}  // namespace klangix
