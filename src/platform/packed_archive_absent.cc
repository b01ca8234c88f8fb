// A build that neither loads libarchive nor has it linked in (a static or
// Windows build without one): --packed is refused, and nothing of the
// library is linked or looked for.
#include "platform/packed_archive.h"

namespace klangix {

bool packedLibraryTakenAsMissing = false;

PackedSupport loadPackedSupport() { return PackedSupport::kNotBuilt; }

std::unique_ptr<PackedArchive> PackedArchive::open(FileReader, std::uint64_t) { return nullptr; }

}  // namespace klangix
