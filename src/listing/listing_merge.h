#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/locations.h"
#include "collect/file_list.h"
#include "dos/directory_view.h"

// A list rebuilt with what the operator wrote about other files kept
// (--merge): the old list is read by the shape of its lines, its blocks are
// matched with the entries of the area, and the new list is the old head,
// then the blocks and the fresh module lines in the listing's order.
namespace klangix {

// Larger old lists are refused rather than read into memory.
inline constexpr std::size_t kMostOldListingBytes = 16 * 1024 * 1024;

// An old list by the shape of its lines, never by what exists. A file line
// starts with a byte other than a blank, a tab, "|" or ";", and its first
// word (up to a blank or a tab), or a name in double quotes, is a file name:
// 1 to 255 bytes, no control byte, a letter or a digit among them. The lines
// after it up to the next file line (continuation lines, comments,
// separators, empty lines) go with it: its block. The lines before the first
// file line are the head. Every byte is kept as found, but a last line
// without a line end gets CR LF, and a DOS end-of-file mark (Ctrl-Z) at the
// very end is held apart, so that the merged list ends with it and a board
// reading up to it still reads every line.
class OldListing {
 public:
  // Throws 13 at `location` where the bytes hold a NUL: no text file.
  OldListing(std::string bytes, Location location);

  std::string_view head() const;
  std::size_t blockCount() const { return blocks_.size(); }
  // As written, without the quotes.
  std::string_view name(std::size_t block) const;
  // With its line end.
  std::string_view fileLine(std::size_t block) const;
  // The lines after the file line that go with it, with their line ends.
  std::string_view following(std::size_t block) const;
  std::string_view endMark() const { return endMark_ ? std::string_view("\x1a") : std::string_view(); }

 private:
  struct Block {
    std::uint32_t begin;      // of its file line
    std::uint32_t following;  // the line after the file line; the block ends where the next begins
    std::uint32_t nameBegin;
    std::uint32_t nameSize;
  };
  std::uint32_t endOf(std::size_t block) const;

  std::string bytes_;
  std::vector<Block> blocks_;
  bool endMark_ = false;
};

// Which old blocks go where in the new list. A block names an entry of the
// area (any entry: files outside the mask, directories, hidden files) whose
// 8.3 name it names case-blind or whose host name it names exactly, either
// in the spelling of code page 437 or of UTF-8.
struct MergePlan {
  // By slot of the file list: the blocks that name it, in their old order.
  // A module that gets its line keeps their following lines under it.
  std::vector<std::vector<std::uint32_t>> ofSlot;
  // The blocks of each other entry that exists, joined, in listing order by
  // the name the first of them carries; each goes before slot `beforeSlot`
  // (the file list's size: after the last).
  struct Kept {
    std::size_t beforeSlot;
    std::vector<std::uint32_t> blocks;
  };
  std::vector<Kept> kept;
  // Blocks naming nothing that exists, and the file lines of blocks joined
  // under another block's line: what the new list no longer holds.
  std::size_t removed = 0;
};

// `fileList` in listing order, its names those of `view`; `hostNames` and
// `sortByExtension` as the list was ordered.
MergePlan planMerge(const OldListing& old, const DirectoryView& view, const FileList& fileList, bool hostNames,
                    bool sortByExtension);

// Blocks joined under `fileLine` (a fresh line with its line end, or the
// first block's own): the line, then what follows each block.
std::string joinedBlocks(const OldListing& old, std::span<const std::uint32_t> blocks, std::string_view fileLine);

// What a merging writer works from.
struct ListingMerge {
  OldListing old;
  MergePlan plan;
};

// The list set aside in `directory` read (13 at 17 where it is larger than
// kMostOldListingBytes or holds a NUL; 75 where it is no plain file now)
// and planned against `fileList`, ordered as the options say.
ListingMerge mergeWithListingSetAside(std::string_view directory, const FileList& fileList, bool hostNames,
                                      bool sortByExtension);

// "3 Beschreibungen von Dateien, die es nicht mehr gibt, entfernt." for
// `count` blocks no longer in the list.
std::string removedText(std::size_t count);

}  // namespace klangix
