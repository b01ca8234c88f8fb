#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "collect/file_list.h"
#include "listing/written_name.h"
#include "platform/file_system.h"
#include "probe/module_info.h"
#include "probe/module_probe.h"

namespace klangix {

inline constexpr std::size_t kNameFieldWidth = 15;
inline constexpr int kListingCounterColumn = 39;

struct RecordOptions {
  bool omitChannels = false;
  bool avoidUmlauts = false;
  std::string_view channelSuffix;
  // Each line names its file as the host does (fileList.hostNames), not
  // by its 8.3 name.
  bool hostNames = false;
  ListEncoding encoding = ListEncoding::kCp437;
};

inline constexpr std::string_view kListingName = "FILES.BBS";

// targetDirectory + kListingName.
std::string listingPath(std::string_view targetDirectory);

// Writes FILES.BBS for the ordered names: one line per module, the counter
// at column 39 for every name, stopped by ESC after a written line. The
// list is written whole and then takes the place of the one set aside, if
// any (file_system.h); stopped by ESC, the lines so far do. Every file is
// closed when it returns; a failure leaves the old list and removes the
// new one.
// Modules whose host names the list cannot hold get no line; a last
// console line says how many.
// `jobs` probes run at once, ahead of the writer (read_ahead.h); the bytes
// written and every failure are the same for any number.
// `early` holds the probes reading the area made on the way, if any.
// A walk of a tree shows none of it on the console, and tests for keys
// only where they come from a terminal (`keyTests`).
// With `toStandardOutput` (--stdout) the list's bytes go to standard output
// instead, after `heading` (a walk's "==> PATH <==" line): nothing is
// created, replaced or removed in the area.
struct ListingConsole {
  bool shown = true;
  bool keyTests = true;
  bool toStandardOutput = false;
  std::string_view heading;
};
struct ListingWritten {
  std::size_t lines = 0;
  bool stopped = false;  // by ESC
  std::size_t notWritten = 0;  // modules whose host names the list cannot hold
  std::size_t removed = 0;  // merging: old blocks the new list no longer holds
  // With ListingWay::placeLater: the list, whole, still to be put in its
  // place (placeListing); none where it is in place already.
  std::shared_ptr<ListingToPlace> toPlace;
};
// "3 Dateinamen lassen sich in der Liste nicht schreiben.", as shown after
// a listing that left out `count` such modules.
std::string notWrittenText(std::size_t count);
// With `merge` (listing_merge.h) the new list begins with the old head and
// holds the old blocks where the plan puts them, each module's fresh line
// followed by the lines of the blocks that named it; stopped by ESC, it is
// removed and the old list stays as it was. A console shown then says how
// many old blocks the list no longer holds, where any.
class EarlyProbes;
struct ListingMerge;
struct ListingWay {
  RecordOptions options;
  Formats formats;
  int jobs = 1;
  const EarlyProbes* early = nullptr;
  ListingConsole console;
  const ListingMerge* merge = nullptr;
  // The list handed over complete, to be put in place by the caller, where
  // the file system can (a walk: the next directories go on meanwhile).
  bool placeLater = false;
};
ListingWritten writeListing(std::string_view targetDirectory, const FileList& fileList, const ListingWay& way);

// One line with its CR LF, and the old lines kept under it (`following`,
// with their line ends), handed to the file system in one write.
// `info.title` is the cleaned title; `name` is
// spelt as the list spells it (written_name.h), and fills the name field's
// 15 columns, or is followed by one blank where it takes 15 or more.
void writeRecord(FileHandle listing, std::string_view name, const ModuleInfo& info,
                 const RecordOptions& options, std::string_view following = {});
// The record's bytes, CR LF included.
std::string recordText(std::string_view name, const ModuleInfo& info, const RecordOptions& options);

}  // namespace klangix
