// The system's libarchive, loaded the first time a run asks for --packed
// (the Debian package, a development build): a run without the option
// loads and costs nothing of it.
#include <dlfcn.h>

#include "platform/archive_functions.h"

namespace klangix {

namespace {

template <typename Function>
bool lookUp(void* handle, const char* name, Function*& into) {
  into = reinterpret_cast<Function*>(dlsym(handle, name));
  return into != nullptr;
}

}  // namespace

bool bindArchiveFunctions(ArchiveFunctions& f) {
  // The name of the library is the program's own: nothing from outside
  // chooses what is loaded. Kept for the whole run: the functions are used
  // until its end.
  void* handle = dlopen("libarchive.so.13", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return false;
  bool all = lookUp(handle, "archive_read_new", f.readNew) &&
             lookUp(handle, "archive_read_support_filter_gzip", f.supportFilterGzip) &&
             lookUp(handle, "archive_read_support_filter_bzip2", f.supportFilterBzip2) &&
             lookUp(handle, "archive_read_support_filter_xz", f.supportFilterXz) &&
             lookUp(handle, "archive_read_support_filter_zstd", f.supportFilterZstd) &&
             lookUp(handle, "archive_read_support_format_zip", f.supportFormatZip) &&
             lookUp(handle, "archive_read_support_format_lha", f.supportFormatLha) &&
             lookUp(handle, "archive_read_support_format_7zip", f.supportFormat7Zip) &&
             lookUp(handle, "archive_read_support_format_rar", f.supportFormatRar) &&
             lookUp(handle, "archive_read_support_format_rar5", f.supportFormatRar5) &&
             lookUp(handle, "archive_read_support_format_tar", f.supportFormatTar) &&
             lookUp(handle, "archive_read_support_format_raw", f.supportFormatRaw) &&
             lookUp(handle, "archive_read_set_read_callback", f.setReadCallback) &&
             lookUp(handle, "archive_read_set_seek_callback", f.setSeekCallback) &&
             lookUp(handle, "archive_read_set_skip_callback", f.setSkipCallback) &&
             lookUp(handle, "archive_read_set_callback_data", f.setCallbackData) &&
             lookUp(handle, "archive_read_open1", f.open1) &&
             lookUp(handle, "archive_read_next_header", f.nextHeader) &&
             lookUp(handle, "archive_read_data", f.readData) && lookUp(handle, "archive_read_free", f.readFree) &&
             lookUp(handle, "archive_format", f.format) && lookUp(handle, "archive_filter_count", f.filterCount) &&
             lookUp(handle, "archive_filter_bytes", f.filterBytes) &&
             lookUp(handle, "archive_entry_pathname", f.pathname) &&
             lookUp(handle, "archive_entry_filetype", f.filetype) && lookUp(handle, "archive_entry_size", f.size) &&
             lookUp(handle, "archive_entry_size_is_set", f.sizeIsSet) &&
             lookUp(handle, "archive_entry_is_encrypted", f.isEncrypted);
  if (!all) dlclose(handle);
  return all;
}

}  // namespace klangix
