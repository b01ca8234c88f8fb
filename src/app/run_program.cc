#include "app/run_program.h"

#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_line.h"
#include "collect/directory_scan.h"
#include "collect/listing_order.h"
#include "listing/listing_writer.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/failure.h"
#include "platform/file_system.h"
#include "platform/locations.h"
#include "platform/process.h"

namespace klangix {
namespace {

constexpr int kLightGreen = 10;
constexpr int kCyan = 3;
constexpr int kLightGrey = 7;
constexpr int kBlack = 0;

constexpr std::string_view kBanner =
    "KLANGIX " KLANGIX_VERSION " - FILES.BBS-Listen f\x81r Musikmodule";  // ü

constexpr std::string_view kHelpScreen[] = {
    "Erzeugt FILES.BBS Listendateien, aus denen der Titel und eventuell auch die",
    "Kanalanzahl aller durchsuchten Musikst\x81" "cke ablesbar sind. Unterst\x81tzt werden",  // ü
    "die Formate 669, DMF, MOD, MTM, NST, STM, S3M und XM.",
    "",
    "KLANGIX Verzeichnis[\\Dateimaske] [-E] [-K] [-U]",
    "  Verzeichnis  Das zu durchsuchende Verzeichnis",
    "  Dateimaske   Die zu suchenden Dateien",
    "  -E           Die Liste wird nach Dateiendung sortiert",
    "  -K           Es werden keine Angaben \x81" "ber die Kan\x84le abgespeichert",  // ü ä
    "  -U           Umlaute werden vermieden und durch 'ae', 'Oe' usw. ersetzt",
    "",
    "Beispiele: KLANGIX C:\\MUSIK",
    "           KLANGIX E:*.XM -K -U",
};

constexpr std::string_view kListingExists =
    "Die Datei FILES.BBS existiert bereits. Soll sie gel\x94scht werden? <J/n>";  // ö

[[noreturn]] void closeRun() {
  setColours(kLightGrey);
  printLineEnd();
  exitProcess(0);
}

[[noreturn]] void reportFailure(const Failure& failure) {
  // The console may be the very thing that failed; it then stays silent.
  try {
    setColours(kLightGrey, kBlack);
    printLineEnd();
    std::string report = "Error " + std::to_string(failure.failureNumber);
    if (failure.location != 0) report += " at pgm-ctr: " + std::to_string(failure.location);
    printText(report);
  } catch (const Failure&) {
  }
  closeAllFiles();
  exitProcess(failure.failureNumber);
}

void showHelp() {
  std::size_t lines = std::size(kHelpScreen);
  for (std::size_t i = 0; i < lines; ++i) {
    printText(kHelpScreen[i]);
    if (i + 1 < lines) printLineEnd();
  }
}

// An existing list goes only with the user's consent; "N" ends the run
// with nothing changed.
void dealWithExistingListing(const std::string& path) {
  if (!findFirst(path)) return;
  printText(kListingExists);
  printLineEnd();
  if (toUpperCp437(waitKey()) == 'N') closeRun();
  setAttributes(path, 0, kLocationClearListingAttributes);
  deleteFile(path, kLocationDeleteListing);
}

[[noreturn]] void run(int argc, char** argv) {
  ParsedCommandLine commandLine = parseCommandLine(readCommandTail(argc, argv));
  if (commandLine.versionRequested) {
    printText("klangix " KLANGIX_VERSION);
    printLineEnd();
    exitProcess(0);
  }
  setColours(kLightGreen, kBlack);
  printText(kBanner);
  printLineEnd();
  setColours(kCyan);
  if (commandLine.helpRequested) {
    showHelp();
    closeRun();
  }
  const RunSettings& settings = commandLine.settings;
  dealWithExistingListing(listingPath(settings.targetDirectory));

  printText("Die Dateiliste wird erstellt:");
  FileList fileList;
  scanDirectory(settings.targetDirectory, settings.fileMask, fileList);
  if (fileList.names.empty()) {
    printText("Keine Datei gefunden.");
    closeRun();
  }
  printText("Sortiere die Liste...");
  printLineEnd();
  orderFileList(fileList, settings.sortByExtension);
  writeListing(settings.targetDirectory, fileList,
               RecordOptions{settings.omitChannels, settings.avoidUmlauts, settings.channelSuffix});
  closeRun();
}

}  // namespace

void runProgram(int argc, char** argv) {
  startConsole();
  try {
    run(argc, argv);
  } catch (const Failure& failure) {
    reportFailure(failure);
  } catch (const std::bad_alloc&) {
    reportFailure(Failure{kFailureOutOfMemory, kLocationMemory});
  }
}

}  // namespace klangix
