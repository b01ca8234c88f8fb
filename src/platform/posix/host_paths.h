#pragma once

#include <string>
#include <string_view>

namespace klangix {

// A path as typed, in host bytes. Where it names existing host entries
// exactly, the run reaches exactly what was named (cb/mods beside cb/Mods):
// names in plain ASCII stay as typed, and the run reaches them by those
// names (reachAsTyped); any other such component becomes the 8.3 name of
// the entry typed where the case-blind DOS reading would reach a case twin
// instead. Otherwise it comes back unchanged. Only reads directories;
// never fails.
std::string spellExactly(std::string_view typed);

// Whether a path as typed, in host bytes, names a directory that the DOS
// reading of it reaches ("." and ".." and a "C:" in front as always).
bool namesDirectory(std::string_view typed);

// The directories both read, kept while the arguments are read, dropped.
void forgetSpellingViews();

}  // namespace klangix
