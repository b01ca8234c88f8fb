#pragma once

#include <string>
#include <string_view>

namespace klangix {

// Console output that goes to a file or a pipe: no control sequences, text
// in UTF-8, and a progress counter written once, with its last value, when
// its line ends, so that a log reads like the final screen. Each function
// returns the bytes to write.
struct PlainOutput {
  int column = 1;
  bool counterPending = false;
  int counterColumn = 0;
  int counterValue = 0;
};

std::string plainText(PlainOutput& output, std::string_view text);
std::string plainLineEnd(PlainOutput& output);
// Blanks up to the column; the output cannot move back.
std::string plainCursorColumn(PlainOutput& output, int column);
void plainCounter(PlainOutput& output, int column, int value);

// " 12 ": the counter as it shows.
std::string counterText(int value);

}  // namespace klangix
