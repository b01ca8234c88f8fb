#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace klangix {

// How the list spells things: code page 437, as the boards of old read
// it, or UTF-8 for boards that store their descriptions so.
enum class ListEncoding { kCp437, kUtf8 };

// A code page 437 text (a title, a channel note, an 8.3 name) in the
// list's encoding.
std::string inListEncoding(std::string_view cp437, ListEncoding encoding);

// A name as the host lists it (UTF-8), spelt for the list: in double
// quotes where it holds a blank, as description files of today quote such
// names. None where a board could not match the line to the file: bytes
// that are not UTF-8, a double quote or a control character in the name, or
// in code page 437 a character it has no byte for. Names are taken as the
// host spells them, not normalised.
std::optional<std::string> listedHostName(std::string_view hostName, ListEncoding encoding);

// The columns a name takes on a board's screen: bytes in code page 437,
// code points in UTF-8.
std::size_t listColumns(std::string_view listed, ListEncoding encoding);

}  // namespace klangix
