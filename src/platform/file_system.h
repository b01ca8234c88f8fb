#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Files as DOS presents them: paths with an optional drive, "\" or "/" as
// separator, 8.3 names compared case-blind. Every failing operation throws
// Failure with the caller's location; none returns an error code.
namespace klangix {

enum class FileHandle : int {};

// The directory search with the normal-files filter: 8.3 names of the files
// in the pattern's directory that match its mask, one per call, in the
// host's order. Hidden files, directories and everything that is not a
// plain file are never delivered. Every failure reads as "no entry".
std::optional<std::string> findFirst(std::string_view pattern);
std::optional<std::string> findNext();

// Attribute 0 gives the owner write permission. A symbolic link in that
// place is refused (75): the program never changes anything behind a link.
void setAttributes(std::string_view path, int attributes, int location);
void deleteFile(std::string_view path, int location);

// None when the name no longer stands for a plain file (vanished, or
// replaced by a FIFO, device or directory); never creates and never blocks.
std::optional<FileHandle> openForReading(std::string_view path, int location);
// Beyond the end is allowed; reads from there give no bytes.
void setPosition(FileHandle file, std::uint64_t offset);
// Up to `count` bytes from the position; fewer at the end of the file.
std::string readBytes(FileHandle file, std::size_t count, int location);
// 0 when the file has no byte at `offset`.
std::uint8_t readByteAt(FileHandle file, std::uint64_t offset, int location);
void closeFile(FileHandle file, int location);

// An existing file of that name is cut to length 0, otherwise one is made
// with ordinary attributes. Never writes through a symbolic link (75).
FileHandle createForWriting(std::string_view path, int location);
// All bytes go to the file system at once; a short write is failure 61 and
// leaves what was taken in the file.
void writeBytes(FileHandle file, std::string_view bytes, int location);
// Closes whatever is still open, quietly; adds no byte.
void closeAllFiles();

// Directories are read once and then seen as they were; this makes the
// next search or open read them afresh.
void forgetDirectoryViews();

}  // namespace klangix
