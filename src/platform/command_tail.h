#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace klangix {

// The DOS command tail for arguments handed over one by one: joined by
// single blanks, UTF-8 turned into code page 437 ("?" for a character it
// lacks; an argument that is not UTF-8 is taken byte for byte), blanks in
// front removed. Host paths use "/", which would read as a switch ("/U" in
// /usr): every "/" becomes "\" except in the run of switches ("/E", "/K",
// "/U", "/?") that ends an argument.
std::string commandTailFromArguments(const std::vector<std::string_view>& arguments);

}  // namespace klangix
