#pragma once

// How many module headers are read at once at most (--jobs=N). The numbers are
// macros as well, so that the texts that name them are formed from them.
#define KLANGIX_DEFAULT_JOBS 64
#define KLANGIX_MOST_JOBS 256
#define KLANGIX_SPELLED(number) KLANGIX_SPELLED_DIGITS(number)
#define KLANGIX_SPELLED_DIGITS(number) #number

namespace klangix {

inline constexpr int kDefaultJobs = KLANGIX_DEFAULT_JOBS;
inline constexpr int kMostJobs = KLANGIX_MOST_JOBS;

}  // namespace klangix
