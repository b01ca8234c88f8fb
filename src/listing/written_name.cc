#include "listing/written_name.h"

#include "dos/cp437.h"

namespace klangix {

std::string inListEncoding(std::string_view cp437, ListEncoding encoding) {
  if (encoding == ListEncoding::kCp437 || isAscii(cp437)) return std::string(cp437);
  return cp437ToUtf8(cp437);
}

namespace {

// Characters that would break a line or a board's match of it, in any
// encoding; the C1 controls and the Unicode line breaks can only reach a
// UTF-8 list, code page 437 having no byte for them.
bool breaksLine(char32_t c) {
  return c < 0x20 || c == 0x7F || c == '"' || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

}  // namespace

std::optional<std::string> listedHostName(std::string_view hostName, ListEncoding encoding) {
  std::string out;
  out.reserve(hostName.size() + 2);
  bool blank = false;
  for (std::size_t i = 0; i < hostName.size();) {
    std::optional<Utf8Char> c = decodeUtf8(hostName.substr(i));
    if (!c || breaksLine(c->codePoint)) return std::nullopt;
    if (encoding == ListEncoding::kUtf8) {
      out.append(hostName.substr(i, c->length));
    } else {
      std::optional<unsigned char> byte = cp437FromCodePoint(c->codePoint);
      if (!byte) return std::nullopt;
      out.push_back(static_cast<char>(*byte));
    }
    blank = blank || c->codePoint == ' ';
    i += c->length;
  }
  if (out.empty()) return std::nullopt;
  if (blank) return '"' + out + '"';
  return out;
}

std::size_t listColumns(std::string_view listed, ListEncoding encoding) {
  if (encoding == ListEncoding::kCp437) return listed.size();
  std::size_t columns = 0;
  for (unsigned char byte : listed) columns += (byte & 0xC0) != 0x80;
  return columns;
}

}  // namespace klangix
