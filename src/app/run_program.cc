#include "app/run_program.h"

#include <algorithm>
#include <charconv>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_line.h"
#include "app/list_directory.h"
#include "app/memory_reserve.h"
#include "app/tree_walk.h"
#include "base/texts.h"
#include "listing/listing_writer.h"
#include "platform/console.h"
#include "base/failure.h"
#include "platform/file_system.h"
#include "platform/packed_archive.h"
#include "base/locations.h"
#include "platform/process.h"

namespace klangix {
namespace {

constexpr int kLightGreen = 10;
constexpr int kCyan = 3;
constexpr int kLightGrey = 7;
constexpr int kBlack = 0;

using texts::kBanner;
using texts::kHelpScreen;

[[noreturn]] void closeRunAndExit(int exitStatus = 0) {
  setColours(kLightGrey);
  printLineEnd();
  exitProcess(exitStatus);
}

// The report of a failure, formed without allocating: it may be memory
// that ran out.
struct FailureReport {
  char text[48];
  std::size_t size = 0;

  void append(std::string_view piece) {
    std::size_t n = std::min(piece.size(), sizeof text - size);
    piece.copy(text + size, n);
    size += n;
  }
  void appendNumber(int value) {
    char digits[12];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }
};

FailureReport reportOf(Failure failure) {
  FailureReport report;
  report.append("Error ");
  report.appendNumber(failure.failureNumber);
  if (failure.location != kNoLocation) {
    report.append(" at pgm-ctr: ");
    report.appendNumber(failure.location.number);
  }
  return report;
}

[[noreturn]] void reportFailureAndExit(Failure failure) {
  // A second attempt, when the first ran out of memory, finds the console
  // with nothing left to allocate for.
  for (int attempt = 0; attempt < 2; ++attempt) {
    FailureReport report = reportOf(failure);
    try {
      ShownAnyway shown;
      setColours(kLightGrey, kBlack);
      // A quiet run has shown nothing that the report would end.
      if (!consoleIsQuiet()) printLineEnd();
      printText(std::string_view(report.text, report.size));
      // In a log the next run's first line starts on a line of its own;
      // the screen shows the report as it always has.
      if (!outputIsTerminal()) printLineEnd();
      break;
    } catch (const Failure&) {
      break;  // the console may be the very thing that failed; it stays silent
    } catch (const std::bad_alloc&) {
      failure = Failure{kFailureOutOfMemory, kLocationMemory};
    }
  }
  FailureReport report = reportOf(failure);
  echoToStandardError(std::string_view(report.text, report.size));
  closeAllFiles();
  exitProcess(failure.failureNumber);
}

// Each line but the last is followed by a line end: the closing sequence
// changes the colour before the last one.
void showHelp(bool withLongOptions) {
  std::size_t lines = std::size(kHelpScreen);
  for (std::size_t i = 0; i < lines; ++i) {
    if (i > 0) printLineEnd();
    printText(kHelpScreen[i]);
  }
  if (!withLongOptions) return;
  printLineEnd();
  printLineEnd();
  printText(texts::kLongOptionsHeading);
  for (std::string_view line : texts::kLongOptionsHelp) {
    printLineEnd();
    printText(line);
  }
}

// Keys from wherever the input is, as always; with --yes only from a
// terminal, and with the list on standard output from nowhere.
ListingConsole singleRunConsole(const RunSettings& settings) {
  bool keyTests = !settings.toStandardOutput && (!settings.yes || inputIsTerminal());
  return ListingConsole{.shown = true, .keyTests = keyTests, .toStandardOutput = settings.toStandardOutput, .heading = {}};
}

[[noreturn]] void run(int argc, char** argv) {
  ParsedCommandLine commandLine = readCommandLine(hostCommandLine(argc, argv), commandTailOf);
  if (commandLine.refusal) exitRefusingCommandLine(*commandLine.refusal);
  // Loaded here, before the banner and before any worker: a run that
  // cannot read packed files does nothing at all.
  if (commandLine.settings.packed) {
    switch (loadPackedSupport()) {
      case PackedSupport::kLoaded:
        break;
      case PackedSupport::kLibraryMissing:
        exitRefusingCommandLine(texts::kPackedNeedsLibrary);
      case PackedSupport::kNotBuilt:
        exitRefusingCommandLine(texts::kPackedNotBuilt);
    }
  }
  if (commandLine.versionRequested) {
    printText("klangix " KLANGIX_VERSION);
    printLineEnd();
    exitProcess(0);
  }
  const RunSettings& settings = commandLine.settings;
  if (settings.quiet) quietenConsole();
  setColours(kLightGreen, kBlack);
  printText(kBanner);
  printLineEnd();
  setColours(kCyan);
  if (commandLine.helpRequested) {
    // Asked for, so shown also to a quiet run.
    ShownAnyway shown;
    showHelp(commandLine.longOptionsShown);
    closeRunAndExit();
  }
  // Reached by the names as typed: a parent of many names is then never
  // read on the way.
  reachAsTyped(settings.targetDirectory, settings.typedDirectory);
  if (settings.tree) closeRunAndExit(walkTree(settings));
  DirectoryToList request{.settings = settings,
                          .directory = settings.targetDirectory,
                          .onlyWhereCandidates = false,
                          .probedAhead = nullptr,
                          .screen = ListingScreen{.scanning = [] { printText(texts::kScanning); },
                                                  .nothingFound = [] { printText(texts::kNothingFound); },
                                                  .sorting =
                                                      [] {
                                                        printText(texts::kSorting);
                                                        printLineEnd();
                                                      },
                                                  .asking = {}},
                          .console = singleRunConsole(settings),
                          .placeLater = false};
  DirectoryListed listed = listDirectory(request);
  // "n" changes nothing; a scheduler must tell a mistyped or vanished area
  // from an empty one.
  if (listed.ending == ListingEnding::kNothingFound) closeRunAndExit(listed.absentDirectory);
  closeRunAndExit();
}

// Whether the command line asks for the list on standard output: the screen
// must move to standard error before the console starts. Allocates nothing.
bool asksForStandardOutput(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--stdout") return true;
  }
  return false;
}

}  // namespace

void runProgram(int argc, char** argv) {
  try {
    if (asksForStandardOutput(argc, argv)) putScreenOnStandardError();
    startConsole();
    if (!takeMemoryReserve()) reportFailureAndExit(Failure{kFailureOutOfMemory, kLocationMemory});
    run(argc, argv);
  } catch (const Failure& failure) {
    reportFailureAndExit(failure);
  } catch (const std::bad_alloc&) {
    reportFailureAndExit(Failure{kFailureOutOfMemory, kLocationMemory});
  }
}

}  // namespace klangix
