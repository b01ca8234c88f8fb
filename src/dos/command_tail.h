#pragma once

#include <functional>
#include <optional>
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

// A long option of today's tools, a whole argument, case-sensitive: taken
// out of the arguments (every time it stands there) before they become the
// DOS tail, so that nothing else of the tail changes.
inline constexpr std::string_view kMoreFormatsOption = "--more-formats";
bool takeArgument(std::vector<std::string_view>& arguments, std::string_view option);
// The same for a command line typed as one text: the blank-separated word
// outside double quotes, with the blank in front of it (or behind it, when
// it comes first).
bool takeWord(std::string& typed, std::string_view word);
// Both for every argument or word that `is` holds for, in the order typed.
using OptionTest = std::function<bool(std::string_view)>;
std::vector<std::string> takeArguments(std::vector<std::string_view>& arguments, const OptionTest& is);
std::vector<std::string> takeWords(std::string& typed, const OptionTest& is);
// Every word of a typed line, in order, its quotes kept.
std::vector<std::string> typedWords(std::string_view typed);

// --jobs=N: how many module headers are read at once.
inline constexpr int kDefaultJobs = 16;
inline constexpr int kMostJobs = 256;
// "--jobs" alone or with "=" and anything behind it.
bool isJobsOption(std::string_view argument);
// N of "--jobs=N", or none unless N is decimal digits without sign or
// leading zero, from 1 to kMostJobs.
std::optional<int> jobsOf(std::string_view argument);

// The DOS command tail for a command line typed as one text (Windows), in
// UTF-8: double quotes, which no path can hold, are removed, each word
// (blanks inside quotes belong to it) gets the separator of a dotted
// directory as above, and the text is turned into code page 437.
std::string commandTailFromCommandLine(std::string_view typed, const DirectoryTest& isDirectory);

}  // namespace klangix
