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
// still as typed.
using PathSpeller = std::function<std::string(std::string_view)>;
std::string commandTailFromArguments(const std::vector<std::string_view>& arguments,
                                     const PathSpeller& spell = {});

}  // namespace klangix
