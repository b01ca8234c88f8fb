#pragma once

// Moments inside the console and the listing at which a test, running the
// program in a child of its own, acts exactly then: raises a signal, types
// a key. The races these moments close are a few microseconds wide and
// cannot be hit on purpose from outside. Nothing but such a test sets the
// hook.
namespace klangix {

enum class TestPoint {
  kRecordWritten,       // a record went to the new FILES.BBS
  kListingComplete,     // the new list is whole and closed, not yet in its place
  kQuestionShown,       // the question and its line end are on the screen
  kStopNoticed,         // a SIGTSTP waits, still blocked
  kStopping,            // its terminal given back, before the stop
  kTerminalGivenBack,   // the exit path gave the terminal back
  kListingBegunAhead,   // a list begun ahead exists, on any thread
};

extern void (*testPointReached)(TestPoint);

inline void reachTestPoint(TestPoint point) {
  if (testPointReached != nullptr) testPointReached(point);
}

}  // namespace klangix
