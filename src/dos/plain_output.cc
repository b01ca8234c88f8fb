/*
 * Forms the bytes for an output that cannot move back, with the current column kept in
 * PlainOutput. plainCounter only stores its value, so a later counter replaces an earlier one
 * until the next text or line end writes it.
 */
#include "dos/plain_output.h"

#include "dos/cp437.h"

namespace klangix {
namespace {

std::string pendingCounter(PlainOutput& output) {
  if (!output.counterPending) return {};
  output.counterPending = false;
  // Padding comes first, as it sets the column the counter's width is added to: from column 39, "
  // 12 " ends at 43.
  std::string text = plainCursorColumn(output, output.counterColumn);
  std::string counter = counterText(output.counterValue);
  output.column += static_cast<int>(counter.size());
  return text + counter;
}

}  // namespace

std::string counterText(int value) { return " " + std::to_string(value) + " "; }

std::string plainText(PlainOutput& output, std::string_view text) {
  std::string bytes = pendingCounter(output);
  bytes += cp437ToUtf8(text);
  // Code page 437 has one byte per column, so the text's size counts here, not that of its UTF-8
  // form.
  output.column += static_cast<int>(text.size());
  return bytes;
}

std::string plainLineEnd(PlainOutput& output) {
  std::string bytes = pendingCounter(output);
  bytes += '\n';
  output.column = 1;
  return bytes;
}

std::string plainCursorColumn(PlainOutput& output, int column) {
  if (column <= output.column) return {};
  std::string blanks(static_cast<std::size_t>(column - output.column), ' ');
  output.column = column;
  return blanks;
}

void plainCounter(PlainOutput& output, int column, int value) {
  output.counterPending = true;
  output.counterColumn = column;
  output.counterValue = value;
}

}  // namespace klangix
