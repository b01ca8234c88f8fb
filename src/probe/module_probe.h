#pragma once

#include <optional>
#include <string_view>

#include "platform/file_system.h"
#include "probe/module_info.h"

namespace klangix {

// Opens targetDirectory + name, decides by the name's ending whether it is a
// module and reads its title (and for MOD and XM its channel count) from the
// header. None for a name that is no module, and for one that no longer
// stands for a plain file. The file is closed when it returns; a short file
// is no error, it just yields fewer bytes. With `moreFormats`, a name with
// an extension of the further formats (more_formats.h) is a module when its
// magic bytes say so.
std::optional<ModuleInfo> probeModule(std::string_view targetDirectory, std::string_view name,
                                      bool moreFormats = false);
// The same in a directory resolved once; any thread may call it.
std::optional<ModuleInfo> probeModule(const ProbeDirectory& directory, std::string_view name, bool moreFormats);

}  // namespace klangix
