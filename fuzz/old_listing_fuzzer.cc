// An old list as an uploader or a careless editor leaves it: the bytes after
// the first zero byte are the list, those before it the area's host names,
// split at "/". The list is either refused (a NUL in it) or read into a head
// and blocks that hold every byte, in order; the plan against the area puts
// each block in exactly one place, counts every file line it drops, and
// orders what it keeps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "collect/listing_order.h"
#include "dos/directory_view.h"
#include "listing/listing_merge.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t cut = input.find('\0');
  if (cut == std::string_view::npos) return 0;
  std::string_view names = input.substr(0, cut);
  std::string bytes(input.substr(cut + 1));

  std::set<std::string> hostNames;
  for (std::size_t at = 0; at <= names.size();) {
    std::size_t end = std::min(names.find('/', at), names.size());
    if (end > at) hostNames.emplace(names.substr(at, end - at));
    at = end + 1;
  }
  std::vector<klangix::HostEntry> entries;
  for (const std::string& name : hostNames) entries.push_back({name, klangix::EntryKind::kNormalFile, false, false, {}});
  klangix::DirectoryView view = klangix::buildDirectoryView(entries);

  std::optional<klangix::OldListing> old;
  try {
    old.emplace(bytes, klangix::Location{1});
  } catch (const klangix::Failure& failure) {
    if (failure.failureNumber != klangix::kFailureInvalidData || bytes.find('\0') == std::string::npos) std::abort();
    return 0;
  }
  if (bytes.find('\0') != std::string::npos) std::abort();

  std::string expected = bytes;
  bool marked = !expected.empty() && expected.back() == '\x1a';
  if (marked) expected.pop_back();
  if (!expected.empty() && expected.back() != '\n') expected += "\r\n";
  std::string rebuilt(old->head());
  for (std::size_t b = 0; b < old->blockCount(); ++b) {
    if (old->name(b).empty() || old->name(b).size() > 255) std::abort();
    if (!old->fileLine(b).ends_with('\n')) std::abort();
    rebuilt += old->fileLine(b);
    rebuilt += old->following(b);
  }
  if (rebuilt != expected || old->endMark() != (marked ? "\x1a" : "")) std::abort();

  for (bool hostOrder : {false, true}) {
    klangix::FileList fileList;
    for (const klangix::ViewEntry& entry : view.entries()) {
      fileList.names.emplace_back(view.dosName(entry), view.indexOf(entry));
      fileList.hostNames.emplace_back(view.hostName(entry));
    }
    if (hostOrder) {
      klangix::orderByHostNames(fileList, false);
    } else {
      klangix::orderFileList(fileList, true);
      fileList.hostNames.assign(fileList.names.size(), std::string());
    }
    klangix::MergePlan plan = klangix::planMerge(*old, view, fileList, hostOrder, !hostOrder);
    if (plan.ofSlot.size() != fileList.names.size()) std::abort();
    std::vector<int> placed(old->blockCount(), 0);
    std::size_t groups = 0;
    auto place = [&](const std::vector<std::uint32_t>& blocks) {
      if (blocks.empty()) return;
      ++groups;
      for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i] >= placed.size() || (i > 0 && blocks[i] <= blocks[i - 1])) std::abort();
        ++placed[blocks[i]];
      }
    };
    for (const auto& blocks : plan.ofSlot) place(blocks);
    std::size_t lastSlot = 0;
    for (const klangix::MergePlan::Kept& kept : plan.kept) {
      if (kept.blocks.empty() || kept.beforeSlot < lastSlot || kept.beforeSlot > fileList.names.size()) std::abort();
      lastSlot = kept.beforeSlot;
      place(kept.blocks);
    }
    std::size_t unplaced = 0;
    for (int count : placed) {
      if (count > 1) std::abort();
      if (count == 0) ++unplaced;
    }
    if (plan.removed != old->blockCount() - groups) std::abort();
    if (unplaced > plan.removed) std::abort();
  }
  return 0;
}
