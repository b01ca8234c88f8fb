#pragma once

#include <string>
#include <string_view>

#include "collect/file_list.h"

namespace klangix {

// Sorts the names in place by unsigned byte order, or with sortByExtension
// by extension first and name part second.
void orderFileList(FileList& fileList, bool sortByExtension);

// The same order for a list that names files as the host does: by the host
// names upper-cased as code page 437 upper-cases (with sortByExtension by
// what follows the last "." first), a character code page 437 has no byte
// for after every one it has; ties, names that differ only in case, by the
// host names' bytes. fileList.hostNames holds every slot's host name.
void orderByHostNames(FileList& fileList, bool sortByExtension);

// Where any name stands in the listing's order, also one that is no name
// of the area (a list merged with an old one orders the names that list
// carries): names compare by their keys, and names of equal keys by their
// bytes. For the area's own names (8.3 names, or with `hostNames` host
// names) the order is exactly that of orderFileList or orderByHostNames;
// other names are taken in code page 437 upper case, as any host name is.
std::u32string listingOrderKey(std::string_view name, bool hostNames, bool sortByExtension);

// The extension-first key: the extension blank-padded to 3 bytes, then the
// name part. A name without "." keys as three blanks and the name, ahead of
// every name with an extension.
std::string extensionFirstKey(std::string_view name);
std::string nameFromExtensionFirstKey(std::string_view key);

}  // namespace klangix
