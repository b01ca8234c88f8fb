#include "probe/module_probe.h"

#include <string>

#include "platform/file_system.h"
#include "base/locations.h"
#include "probe/module_formats.h"
#include "probe/more_formats.h"
#include "probe/signature_channels.h"

namespace klangix {

const ModuleFormat* formatOfName(std::string_view name) {
  for (const ModuleFormat& format : kModuleFormats) {
    for (std::string_view ending : format.nameEndings) {
      if (!ending.empty() && name.ends_with(ending)) return &format;
    }
  }
  return nullptr;
}

namespace {

std::uint8_t channelCountOf(const ModuleFile& file, ChannelRule rule) {
  switch (rule) {
    case ChannelRule::kNone:
      return 0;
    case ChannelRule::kSignature: {
      int value = signatureChannels(file.read(kModSignaturePosition, kModSignatureLength, kLocationProbeReadSignature));
      // A signature like "-3" reads as a negative count: no channel note.
      return value >= 0 && value <= 255 ? static_cast<std::uint8_t>(value) : 0;
    }
    case ChannelRule::kHeaderByte:
      return file.readByte(kXmChannelPosition, kLocationProbeReadChannelByte);
  }
  return 0;
}

}  // namespace

std::optional<ModuleInfo> probeModule(const ProbeDirectory& directory, std::string_view name, bool moreFormats) {
  // Every name is opened, module or not: an unreadable file ends the run
  // whatever it is called.
  std::optional<ModuleFile> file = openModule(directory, name, kLocationProbeOpen);
  if (!file) return std::nullopt;
  const ModuleFormat* format = formatOfName(name);
  if (format == nullptr) {
    std::optional<ModuleInfo> info;
    std::size_t dot = name.rfind('.');
    if (moreFormats && dot != std::string_view::npos) {
      info = probeMoreFormats(name.substr(dot), [&](std::uint64_t offset, std::size_t count) {
        return file->read(offset, count, kLocationProbeReadTitle);
      });
    }
    file->close(kLocationProbeClose);
    return info;
  }
  ModuleInfo info;
  info.title = file->read(format->titlePosition, format->titleLength, kLocationProbeReadTitle);
  info.channelCount = channelCountOf(*file, format->channelRule);
  file->close(kLocationProbeClose);
  return info;
}

std::optional<ModuleInfo> probeModule(std::string_view targetDirectory, std::string_view name, bool moreFormats) {
  return probeModule(*probeDirectory(targetDirectory, kLocationProbeOpen), name, moreFormats);
}

}  // namespace klangix
