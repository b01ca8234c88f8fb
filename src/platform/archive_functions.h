#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// libarchive 3's C interface, the part of it --packed uses: opaque handles,
// the status codes and the format codes its documentation gives, and the
// functions as one table, bound once per run either to the system's
// library loaded at run time or to the one linked into the program.
struct archive;
struct archive_entry;

namespace klangix {

inline constexpr int kArchiveOk = 0;
inline constexpr int kArchiveEof = 1;
inline constexpr int kArchiveWarn = -20;
inline constexpr int kArchiveFatal = -30;
inline constexpr int kFormatBaseMask = 0xff0000;
inline constexpr int kFormatRaw = 0x90000;
inline constexpr int kFormatRar = 0xD0000;
inline constexpr int kFormat7Zip = 0xE0000;
inline constexpr int kFormatRar5 = 0x100000;
inline constexpr unsigned kRegularFile = 0100000;
inline constexpr unsigned kFileTypeMask = 0170000;

using ArchiveReadCallback = ssize_t(archive*, void*, const void**);
using ArchiveSeekCallback = std::int64_t(archive*, void*, std::int64_t, int);
using ArchiveSkipCallback = std::int64_t(archive*, void*, std::int64_t);

struct ArchiveFunctions {
  archive* (*readNew)();
  // The compressions and archive formats --packed names, each read by the
  // library's own code: where one of them would need an outside program
  // (the library's fallback when it was built without the decoder), it
  // says so by its status, and the library is not used.
  int (*supportFilterGzip)(archive*);
  int (*supportFilterBzip2)(archive*);
  int (*supportFilterXz)(archive*);
  int (*supportFilterZstd)(archive*);
  int (*supportFormatZip)(archive*);
  int (*supportFormatLha)(archive*);
  int (*supportFormat7Zip)(archive*);
  int (*supportFormatRar)(archive*);
  int (*supportFormatRar5)(archive*);
  int (*supportFormatTar)(archive*);
  int (*supportFormatRaw)(archive*);
  int (*setReadCallback)(archive*, ArchiveReadCallback*);
  int (*setSeekCallback)(archive*, ArchiveSeekCallback*);
  int (*setSkipCallback)(archive*, ArchiveSkipCallback*);
  int (*setCallbackData)(archive*, void*);
  int (*open1)(archive*);
  int (*nextHeader)(archive*, archive_entry**);
  ssize_t (*readData)(archive*, void*, std::size_t);
  int (*readFree)(archive*);
  int (*format)(archive*);
  int (*filterCount)(archive*);
  std::int64_t (*filterBytes)(archive*, int);
  const char* (*pathname)(archive_entry*);
  unsigned (*filetype)(archive_entry*);
  std::int64_t (*size)(archive_entry*);
  int (*sizeIsSet)(archive_entry*);
  int (*isEncrypted)(archive_entry*);
};

// False where the library cannot be had: a system without it, or one
// lacking a function of the table. Called once, on the run's own thread.
bool bindArchiveFunctions(ArchiveFunctions& functions);

}  // namespace klangix
