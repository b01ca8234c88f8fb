#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace klangix {

// The DOS command tail for arguments handed over one by one: joined by
// single blanks, UTF-8 turned into code page 437 ("?" for a character it
// lacks; an argument that is not UTF-8 is taken byte for byte), blanks in
// front removed. Host paths use "/", which would read as a switch ("/U" in
// /usr): every "/" becomes "\" except in the run of switches ("/E", "/K",
// "/U", "/?") that ends an argument. `spell`, when given, may respell the
// path before those switches, in host bytes, while its letter case is
// still as typed. A path that holds a "." (and no typed wildcard) but no
// separator at its end, and that `isDirectory` says names a directory,
// gets a separator, so that it reads as that directory and not as a mask
// in the one above (`.`, `./mods`, `music.old`).
using PathSpeller = std::function<std::string(std::string_view)>;
using DirectoryTest = std::function<bool(std::string_view)>;
std::string commandTailFromArguments(const std::vector<std::string_view>& arguments,
                                     const PathSpeller& spell = {}, const DirectoryTest& isDirectory = {});

// Arguments or words of a typed line (blank-separated, blanks inside
// double quotes belong to the word) that `is` holds for, taken out in the
// order typed. A word goes with the blank in front of it (or behind it,
// when it comes first), so that nothing else of the line changes.
using WordTest = std::function<bool(std::string_view)>;
std::vector<std::string> takeArguments(std::vector<std::string_view>& arguments, const WordTest& is);
std::vector<std::string> takeWords(std::string& typed, const WordTest& is);
// Every word of a typed line, in order, its quotes kept.
std::vector<std::string> typedWords(std::string_view typed);

// The letters of the DOS switches ("-E", "/E" and the others); "?" asks
// for help.
inline constexpr std::string_view kSwitchLetters = "EKU";

// The DOS command tail for a command line typed as one text (Windows), in
// UTF-8: double quotes, which no path can hold, are removed, each word
// (blanks inside quotes belong to it) gets the separator of a dotted
// directory as above, and the text is turned into code page 437.
std::string commandTailFromCommandLine(std::string_view typed, const DirectoryTest& isDirectory);

}  // namespace klangix
