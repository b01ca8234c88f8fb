/*
 * Takes DOS paths apart by their text alone, without asking the file system. Both splitDosPath and
 * directoryPartLength rely on drivePrefixLength to recognise a drive.
 */
#include "dos/dos_path.h"

#include "dos/cp437.h"

namespace klangix {

std::size_t drivePrefixLength(std::string_view path) { return path.size() >= 2 && path[1] == ':' ? 2 : 0; }

std::size_t directoryPartLength(std::string_view path) {
  std::size_t separator = path.find_last_of("\\/");
  if (separator != std::string_view::npos) return separator + 1;
  return drivePrefixLength(path);
}

DosPath splitDosPath(std::string_view path) {
  DosPath result;
  if (drivePrefixLength(path) != 0) {
    result.drive = static_cast<char>(toUpperCp437(static_cast<unsigned char>(path[0])));
    path.remove_prefix(2);
  }
  auto isSeparator = [](char c) { return c == '\\' || c == '/'; };
  result.fromRoot = !path.empty() && isSeparator(path[0]);
  std::string component;
  for (char c : path) {
    if (!isSeparator(c)) {
      component += c;
      continue;
    }
    // Doubled separators name no extra level.
    if (!component.empty()) result.directories.push_back(std::move(component));
    // A moved-from string has no specified content, so it is cleared before the next component
    // grows in it.
    component.clear();
  }
  // Text after the last separator is not a directory; "\srv\bbs\" therefore ends with an empty
  // last part.
  result.last = std::move(component);
  return result;
}

}  // namespace klangix
