#include "collect/listing_order.h"

#include <algorithm>
#include <cassert>

namespace klangix {

std::string extensionFirstKey(std::string_view name) {
  std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return "   " + std::string(name);
  std::string_view extension = name.substr(dot + 1);
  // The directory view never delivers a longer one; the key could not be
  // turned back.
  assert(extension.size() <= 3);
  std::string key(extension.substr(0, 3));
  key.resize(3, ' ');
  key.append(name.substr(0, dot));
  return key;
}

std::string nameFromExtensionFirstKey(std::string_view key) {
  std::string_view field = key.substr(0, 3);
  std::string name(key.substr(std::min<std::size_t>(3, key.size())));
  std::size_t end = field.find_last_not_of(' ');
  if (end == std::string_view::npos) return name;  // keyed without extension
  name += '.';
  name.append(field.substr(0, end + 1));
  return name;
}

void orderFileList(FileList& fileList, bool sortByExtension) {
  std::vector<std::string>& slots = fileList.names;
  if (sortByExtension) {
    for (std::string& slot : slots) slot = extensionFirstKey(slot);
  }
  // std::string compares through char_traits<char>, which orders bytes as
  // unsigned values, like memcmp.
  std::sort(slots.begin(), slots.end());
  if (sortByExtension) {
    for (std::string& slot : slots) slot = nameFromExtensionFirstKey(slot);
  }
}

}  // namespace klangix
