#pragma once

#include <string>
#include <string_view>

#include "collect/file_list.h"

namespace klangix {

// Sorts the names in place by unsigned byte order, or with sortByExtension
// by extension first and name part second.
void orderFileList(FileList& fileList, bool sortByExtension);

// The extension-first key: the extension blank-padded to 3 bytes, then the
// name part. A name without "." keys as three blanks and the name, ahead of
// every name with an extension.
std::string extensionFirstKey(std::string_view name);
std::string nameFromExtensionFirstKey(std::string_view key);

}  // namespace klangix
