#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "probe/module_info.h"

// Modules inside archives and compressed files (--packed): what the file
// holds is decided by its content, never by its name; its members are
// probed as files of their formats are.
namespace klangix {

// How much one packed file may cost: members looked at, and bytes
// decompressed to reach the headers (what a solid archive or a compressed
// stream decompresses to skip a member counts too).
inline constexpr std::size_t kMostPackedMembers = 256;
inline constexpr std::uint64_t kMostPackedBytes = 8 * 1024 * 1024;

// Whether `name` (an 8.3 name) ends in an extension of the archives and
// compressed files looked into: ZIP, LHA, LZH, 7Z, RAR, TAR, TGZ, GZ, XZ,
// BZ2, ZST and the zipped module forms MDZ, S3Z, XMZ, ITZ, MGZ.
bool isPackedCandidate(std::string_view name);

// The name a member is probed under: "X." and the first three letters of
// its extension in upper case, as the 8.3 view spells a file's ("X.MOD"
// for the Amiga form "mod.name" too); empty where it names no extension.
// A single compressed stream is named by the file's host name without the
// compressor's extension (song.mod.gz), else by the name its compressor
// stored, else by the zipped module form its own extension stands for
// (MGZ and MDZ: MOD, S3Z: S3M, XMZ: XM, ITZ: IT).
std::string memberProbeName(std::string_view memberName, bool singleStream, std::string_view hostName);

// Decoders may use no more memory than this: libarchive takes no limit, so
// a file that asks for more is passed by before it is opened.
inline constexpr std::uint64_t kMostDictionaryBytes = 64 * 1024 * 1024;
// Whether `start`, the first bytes of a file, is an xz stream whose first
// block asks for a larger LZMA2 dictionary than `most` (a tar.xz too).
bool asksForMoreMemory(std::string_view start, std::uint64_t most);

// The first module `file` holds in its order, with the count of the other
// modules in otherModules; none where it holds no module, is damaged,
// encrypted where its modules are, or unknown to libarchive. Modules are
// those of the eight formats, with `moreFormats` of the further ones too.
// A failing read of the file itself throws, as a module's read does.
std::optional<ModuleInfo> probePacked(const ModuleFile& file, std::string_view hostName, bool moreFormats);

}  // namespace klangix
