#include "listing/listing_writer.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ahead/ahead.h"
#include "base/texts.h"
#include "listing/early_probes.h"
#include "listing/listing_merge.h"
#include "listing/title_cleanup.h"
#include "platform/console.h"
#include "platform/test_point.h"
#include "base/locations.h"
#include "probe/module_probe.h"
#include "probe/packed_probe.h"

namespace klangix {

std::string notWrittenText(std::size_t count) {
  return std::to_string(count) + std::string(count == 1 ? texts::kNameNotWritten : texts::kNamesNotWritten);
}

std::string listingPath(std::string_view targetDirectory) {
  return std::string(targetDirectory) + std::string(kListingName);
}

namespace {

// The probes run ahead of the writer at most this many names: on a disk
// whose cache is cold or on a share every open and read waits, and the
// workers wait together instead of one after another.
constexpr std::size_t kProbesAhead = 256;
// A packed file may take a hundred times longer than the rest (a large
// module last in a solid archive, decoded to the archive's end): the
// workers go on past it this far, rather than wait behind it.
constexpr std::size_t kPackedProbesAhead = 4096;
constexpr std::size_t kProbesWakeStretch = 32;
// Below this many names per worker a worker costs more to start than it
// saves on names answered from the cache: a short list starts with none,
// and the writer probes alone until a probe shows that waiting is what
// they do. Nor does a long one start with more than a few: a few workers
// answered from the cache keep ahead of the writer (which does a job
// itself rather than wait), and more only meet at the engine's lock (a
// warm area of 5,000 names: 20 ms with these rules, 26 ms starting with
// one per processor). Where the writer finds a result not yet there
// (reads that wait, packed files to decode) more come at once.
constexpr std::size_t kNamesPerWorker = 128;
constexpr std::size_t kWorkersAtFirst = 4;
constexpr int kProbesJudgedEvery = 4;

using Probes = Ahead<std::optional<ModuleInfo>>;

Probes::Plan probesPlan(std::size_t probes, int jobs, bool packed) {
  Probes::Plan plan;
  plan.policy = Probes::Policy::kExact;
  plan.most = jobs;
  plan.startingDepth = static_cast<int>(std::min(probes / kNamesPerWorker, kWorkersAtFirst));
  // One job at a time, or one name: nothing to do beside the writer.
  plan.window = jobs <= 1 || probes <= 1 ? 0 : packed ? kPackedProbesAhead : kProbesAhead;
  plan.wakeStretch = kProbesWakeStretch;
  plan.judgedEvery = kProbesJudgedEvery;
  plan.consumerHelps = true;
  return plan;
}

std::string nameField(std::string_view name, ListEncoding encoding) {
  std::size_t columns = listColumns(name, encoding);
  std::string field(name);
  // The width is counted in columns, since a UTF-8 name can have more bytes than columns.
  // "SONG.XM" takes 7 of the 15 and gets 8 blanks.
  field.append(columns < kNameFieldWidth ? kNameFieldWidth - columns : 1, ' ');
  return field;
}

// Where a walk gathers a list's records before they go to its file.
constexpr std::size_t kGatheredAtMost = 64 * 1024;

// Where the list's bytes go: the new list in the area, or standard output.
// Where nothing on the screen follows the records (a walk), a file's
// records are gathered and written a piece at a time: on a share each
// write is a request the walk would wait for, and what the list holds in
// the end is the same, as is what ESC or a failure leaves (the new list
// goes, or takes its place with the lines written). While a run counts
// them on the screen they go one by one, as long as a write costs no wait:
// the first one that waited (a share) has the rest gathered too. Records
// to standard output always go one by one.
class ListingOutput {
 public:
  ListingOutput(std::optional<FileHandle> file, bool gathered) : file_(file), gathered_(file && gathered) {}
  void write(std::string_view bytes) {
    if (gathered_) {
      pending_ += bytes;
      if (pending_.size() >= kGatheredAtMost) flush();
    } else if (file_ && judged_ < kWritesJudged) {
      ++judged_;
      bool waited = false;
      timedRead(
          [&] {
            writeBytes(*file_, bytes, kLocationWriteRecord);
            return true;
          },
          waited);
      gathered_ = waited;
    } else if (file_) {
      writeBytes(*file_, bytes, kLocationWriteRecord);
    } else {
      writeListToStandardOutput(bytes, kLocationWriteRecord);
    }
  }
  // What was gathered, to the file.
  void flush() {
    if (pending_.empty()) return;
    writeBytes(*file_, pending_, kLocationWriteRecord);
    pending_.clear();
  }
  // The old bytes a merge puts into the list, each piece in one write as a
  // record is.
  void writeKept(std::string_view bytes) {
    if (bytes.empty()) return;
    holdInterrupts();
    write(bytes);
    releaseInterrupts();
  }

 private:
  // A write to a disk's cache never waits; on a share the first does.
  static constexpr int kWritesJudged = 4;

  std::optional<FileHandle> file_;
  bool gathered_;
  int judged_ = 0;
  std::string pending_;
};

}  // namespace

// The whole record in one write: a run cut short at any moment, even by
// SIGKILL, leaves no part of a line behind, and a share sees one request
// per line.
void writeRecord(FileHandle listing, std::string_view name, const ModuleInfo& info,
                 const RecordOptions& options, std::string_view following) {
  writeBytes(listing, recordText(name, info, options) + std::string(following), kLocationWriteRecord);
  reachTestPoint(TestPoint::kRecordWritten);
}

std::string recordText(std::string_view name, const ModuleInfo& info, const RecordOptions& options) {
  const ListEncoding encoding = options.encoding;
  std::string record = nameField(name, encoding);
  if (options.omitChannels || info.channelCount == 0) {
    record += inListEncoding(info.title, encoding);
    record.erase(record.find_last_not_of(' ') + 1);
  } else {
    if (info.title.empty()) {
      record += "(";
    } else {
      record += inListEncoding(info.title, encoding);
      record += " (";
    }
    record += std::to_string(info.channelCount);
    record += inListEncoding(options.channelSuffix, encoding);
  }
  if (info.otherModules > 0) {
    record += texts::kOtherModulesStart;
    record += std::to_string(info.otherModules);
    record += texts::kOtherModulesEnd;
  }
  record += "\r\n";
  return record;
}

ListingWritten writeListing(std::string_view targetDirectory, const FileList& fileList, const ListingWay& way) {
  const RecordOptions& options = way.options;
  const Formats formats = way.formats;
  const int jobs = way.jobs;
  const EarlyProbes* early = way.early;
  const ListingConsole& console = way.console;
  const ListingMerge* merge = way.merge;
  if (console.shown) printText(texts::kWritingListing);
  const ListingLocations at{
      .failed = kLocationCreateListing, .taken = kLocationListingTaken, .replaced = kLocationDeleteListing};
  // Held back while the new list comes and goes, so that a signal never
  // finds it made and not yet known to be removed, or in its place and
  // still known as unfinished.
  std::optional<FileHandle> file;
  if (!console.toStandardOutput) {
    holdInterrupts();
    file = createListing(listingPath(targetDirectory), at);
    releaseInterrupts();
  }
  ListingOutput listing(file, !console.shown);
  listing.writeKept(console.heading);
  std::shared_ptr<const ProbeDirectory> directory = probeDirectory(
      targetDirectory, kLocationListingProbeDirectory, jobs > 1 ? ProbeReads::kHeadersOnly : ProbeReads::kAsTheSystemLikes);
  // Probed on the way already: taken as they are, by 8.3 name.
  auto heldEarly = [&](std::size_t i) -> std::optional<std::optional<ModuleInfo>> {
    if (!early) return std::nullopt;
    return early->find(fileList.names[i].view());
  };
  // The rest are the engine's jobs, in list order: where nothing was held,
  // job i is name i.
  std::optional<std::vector<std::uint32_t>> toProbe;
  if (early && early->holdsAny()) {
    toProbe.emplace();
    for (std::size_t i = 0; i < fileList.names.size(); ++i) {
      if (!heldEarly(i)) toProbe->push_back(static_cast<std::uint32_t>(i));
    }
  }
  const std::size_t probeCount = toProbe ? toProbe->size() : fileList.names.size();
  Probes probes(probesPlan(probeCount, jobs, formats.packed), [&](const Probes::Job& job, std::vector<Probes::Job>&) {
    const FileName& name = fileList.names[toProbe ? (*toProbe)[job.number] : job.number];
    return probeModule(*directory, name.view(), name.entry, formats);
  });
  probes.addNumbered(probeCount);
  const std::size_t n = fileList.names.size();
  ListingWritten written;
  std::size_t nextKept = 0;
  // The old blocks that go before slot `slot`, in one write: an area of
  // many described files and few modules takes few writes.
  auto writeKeptBefore = [&](std::size_t slot) {
    if (!merge) return;
    const std::vector<MergePlan::Kept>& kept = merge->plan.kept;
    std::string bytes;
    for (; nextKept < kept.size() && kept[nextKept].beforeSlot <= slot; ++nextKept) {
      const std::vector<std::uint32_t>& blocks = kept[nextKept].blocks;
      bytes += joinedBlocks(merge->old, blocks, merge->old.fileLine(blocks.front()));
    }
    listing.writeKept(bytes);
  };
  if (merge) listing.writeKept(merge->old.head());
  for (std::size_t i = 1; i <= n; ++i) {
    if (console.shown) printCounter(kListingCounterColumn, static_cast<int>(i));
    writeKeptBefore(i - 1);
    std::optional<ModuleInfo> info;
    if (std::optional<std::optional<ModuleInfo>> held = toProbe ? heldEarly(i - 1) : std::nullopt) {
      info = std::move(*held);
    } else {
      info = probes.takeNext();
    }
    std::optional<std::string> name;
    if (info) {
      name = options.hostNames ? listedHostName(fileList.hostNames[i - 1], options.encoding)
                               : inListEncoding(fileList.names[i - 1].view(), options.encoding);
      if (!name) ++written.notWritten;
    }
    const std::vector<std::uint32_t>* blocks = merge ? &merge->plan.ofSlot[i - 1] : nullptr;
    // What the operator wrote of an archive says more than the title of
    // its first module could.
    if (name && blocks && !blocks->empty() && formats.packed && isPackedCandidate(fileList.names[i - 1].view())) {
      name.reset();
    }
    if (!name) {
      // No module after all, or one the list cannot name: what the old list
      // said of the file stays as it was.
      if (blocks && !blocks->empty()) {
        listing.writeKept(joinedBlocks(merge->old, *blocks, merge->old.fileLine(blocks->front())));
      }
      continue;
    }
    info->title = cleanTitle(info->title, options.avoidUmlauts);
    holdInterrupts();
    listing.write(recordText(*name, *info, options) + (blocks ? joinedBlocks(merge->old, *blocks, {}) : std::string()));
    reachTestPoint(TestPoint::kRecordWritten);
    releaseInterrupts();
    ++written.lines;
    if (!console.keyTests) continue;
    std::string key = pollKey();
    if (key == "\x1b") {
      if (console.shown) {
        printLineEnd();
        printText(texts::kStopped);
      }
      written.stopped = true;
      break;
    }
  }
  if (merge && !written.stopped) {
    writeKeptBefore(n);
    listing.writeKept(merge->old.endMark());
  }
  if (file) {
    listing.flush();
    closeFile(*file, kLocationCloseListing);
  }
  if (file && merge && written.stopped) {
    // Stopped halfway, a merge would lose the blocks still to come: the old
    // list stays as it was.
    holdInterrupts();
    abandonUnfinishedListing();
    releaseInterrupts();
    written.lines = 0;
    return written;
  }
  // Said before the list takes its place: a console or memory that fails
  // meanwhile then leaves the old list, as any failure does.
  if (written.notWritten > 0 && console.shown) {
    // A line of its own: after what the screen shows, or alone in a quiet run.
    ShownAnyway shown;
    if (consoleIsQuiet()) {
      printText(notWrittenText(written.notWritten));
      printLineEnd();
    } else {
      printLineEnd();
      printText(notWrittenText(written.notWritten));
    }
  }
  if (merge) written.removed = merge->plan.removed;
  if (written.removed > 0 && console.shown) {
    printLineEnd();
    printText(removedText(written.removed));
  }
  if (file) {
    reachTestPoint(TestPoint::kListingComplete);
    holdInterrupts();
    if (way.placeLater) written.toPlace = handOverListing(at);
    if (!written.toPlace) putListingInPlace(at);
    releaseInterrupts();
  }
  return written;
}

}  // namespace klangix
