// A build without the loader (the static binaries, Windows): --packed is
// refused, and nothing of libarchive is linked or looked for.
#include "platform/packed_archive.h"

namespace klangix {

bool packedLibraryTakenAsMissing = false;

PackedSupport loadPackedSupport() { return PackedSupport::kNotBuilt; }

std::unique_ptr<PackedArchive> PackedArchive::open(FileReader, std::uint64_t) { return nullptr; }

}  // namespace klangix
