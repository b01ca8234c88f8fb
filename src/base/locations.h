#pragma once

// Where a run can fail, one number per call site, shown after "pgm-ctr:".
// Grouped by directory: 10s app, 20s collect, 30s probe, 40s listing,
// 50s and 60s platform. Numbers are never reused for another site.
namespace klangix {

// A type of its own, so that a location cannot stand where another number
// or another location was meant.
struct Location {
  constexpr explicit Location(int value) : number(value) {}
  friend constexpr bool operator==(Location, Location) = default;
  int number;
};

inline constexpr Location kNoLocation{0};  // not shown in the report

inline constexpr Location kLocationMemory{10};
inline constexpr Location kLocationClearListingAttributes{11};
inline constexpr Location kLocationDeleteListing{12};
inline constexpr Location kLocationLockArea{13};
inline constexpr Location kLocationFindListing{14};
// A walk of a tree (--tree): going into a directory below the one named,
// and reading which directories lie below one.
inline constexpr Location kLocationEnterDirectory{15};
inline constexpr Location kLocationReadSubdirectories{16};
// Reading the old list to merge it with the new one (--merge).
inline constexpr Location kLocationReadOldListing{17};

inline constexpr Location kLocationScan{21};

inline constexpr Location kLocationProbeOpen{31};
inline constexpr Location kLocationProbeReadTitle{32};
inline constexpr Location kLocationProbeReadSignature{33};
inline constexpr Location kLocationProbeReadChannelByte{34};
inline constexpr Location kLocationProbeClose{35};
// The area resolved again for a probe of a name given by path alone.
inline constexpr Location kLocationProbeDirectory{36};

inline constexpr Location kLocationCreateListing{41};
inline constexpr Location kLocationWriteRecord{42};
inline constexpr Location kLocationCloseListing{43};
inline constexpr Location kLocationListingTaken{44};
// The area resolved for the probes of the listing.
inline constexpr Location kLocationListingProbeDirectory{45};

inline constexpr Location kLocationConsoleWrite{51};

}  // namespace klangix
