#pragma once

// Where a run can fail, one number per call site, shown after "pgm-ctr:".
// Grouped by directory: 10s app, 20s collect, 30s probe, 40s listing,
// 50s and 60s platform. Numbers are never reused for another site.
namespace klangix {

inline constexpr int kLocationMemory = 10;
inline constexpr int kLocationClearListingAttributes = 11;
inline constexpr int kLocationDeleteListing = 12;
inline constexpr int kLocationLockArea = 13;
inline constexpr int kLocationFindListing = 14;

inline constexpr int kLocationScan = 21;

inline constexpr int kLocationProbeOpen = 31;
inline constexpr int kLocationProbeReadTitle = 32;
inline constexpr int kLocationProbeReadSignature = 33;
inline constexpr int kLocationProbeReadChannelByte = 34;
inline constexpr int kLocationProbeClose = 35;

inline constexpr int kLocationCreateListing = 41;
inline constexpr int kLocationWriteRecord = 42;
inline constexpr int kLocationCloseListing = 43;
inline constexpr int kLocationListingTaken = 44;

inline constexpr int kLocationConsoleWrite = 51;

}  // namespace klangix
