// The libarchive linked into the program (the static programs,
// klangix.exe, the fuzz target), built from its sources with only the
// formats and compressions --packed reads. Each entry goes through the
// library's own declaration, so the compiler checks the table against it.
#ifdef _WIN32
#define LIBARCHIVE_STATIC
#endif
#include <archive.h>
#include <archive_entry.h>

#include "platform/archive_functions.h"

namespace klangix {

// Fills the caller's table with lambdas that capture nothing, so each converts to the plain
// function pointer its member holds and passes its arguments on unchanged. No handle is made here:
// the table's user gets one from readNew, hands it to the other calls and gives it back through
// readFree. Every member is assigned, so one added to the struct needs its line here too, or it
// keeps whatever the caller's table held.
bool bindArchiveFunctions(ArchiveFunctions& f) {
  f.readNew = [] { return archive_read_new(); };
  f.supportFilterGzip = [](archive* a) { return archive_read_support_filter_gzip(a); };
  f.supportFilterBzip2 = [](archive* a) { return archive_read_support_filter_bzip2(a); };
  f.supportFilterXz = [](archive* a) { return archive_read_support_filter_xz(a); };
  f.supportFilterZstd = [](archive* a) { return archive_read_support_filter_zstd(a); };
  f.supportFormatZip = [](archive* a) { return archive_read_support_format_zip(a); };
  f.supportFormatLha = [](archive* a) { return archive_read_support_format_lha(a); };
  f.supportFormat7Zip = [](archive* a) { return archive_read_support_format_7zip(a); };
  f.supportFormatRar = [](archive* a) { return archive_read_support_format_rar(a); };
  f.supportFormatRar5 = [](archive* a) { return archive_read_support_format_rar5(a); };
  f.supportFormatTar = [](archive* a) { return archive_read_support_format_tar(a); };
  f.supportFormatRaw = [](archive* a) { return archive_read_support_format_raw(a); };
  f.setReadCallback = [](archive* a, ArchiveReadCallback* c) { return archive_read_set_read_callback(a, c); };
  f.setSeekCallback = [](archive* a, ArchiveSeekCallback* c) { return archive_read_set_seek_callback(a, c); };
  f.setSkipCallback = [](archive* a, ArchiveSkipCallback* c) { return archive_read_set_skip_callback(a, c); };
  f.setCallbackData = [](archive* a, void* data) { return archive_read_set_callback_data(a, data); };
  // Opens with the callbacks and data set beforehand, so the setters above must have run on this
  // handle first.
  f.open1 = [](archive* a) { return archive_read_open1(a); };
  f.nextHeader = [](archive* a, archive_entry** entry) { return archive_read_next_header(a, entry); };
  // The return type is spelt out because a lambda converts to a function pointer only when the
  // types match exactly, and the library's own typedef may differ from ssize_t.
  f.readData = [](archive* a, void* into, std::size_t count) -> ssize_t { return archive_read_data(a, into, count); };
  f.readFree = [](archive* a) { return archive_read_free(a); };
  f.format = [](archive* a) { return archive_format(a); };
  f.filterCount = [](archive* a) { return archive_filter_count(a); };
  f.filterBytes = [](archive* a, int n) -> std::int64_t { return archive_filter_bytes(a, n); };
  // The text belongs to the entry, so it must be copied if needed after the next header is read.
  f.pathname = [](archive_entry* e) { return archive_entry_pathname(e); };
  f.filetype = [](archive_entry* e) -> unsigned { return archive_entry_filetype(e); };
  f.size = [](archive_entry* e) -> std::int64_t { return archive_entry_size(e); };
  // Tells an unknown size from a true 0, as size gives 0 for both.
  f.sizeIsSet = [](archive_entry* e) { return archive_entry_size_is_set(e); };
  f.isEncrypted = [](archive_entry* e) { return archive_entry_is_encrypted(e); };
  return true;
}

}  // namespace klangix
