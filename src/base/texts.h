#pragma once

#include <string_view>

#include "base/jobs.h"

// Every text the program shows or writes, in code page 437 (ä 0x84, ö 0x94,
// ü 0x81), defined here once and used from here, by the tests as well.
namespace klangix::texts {

inline constexpr std::string_view kBanner =
    "KLANGIX " KLANGIX_VERSION " - FILES.BBS-Listen f\x81r Musikmodule";  // ü

inline constexpr std::string_view kHelpScreen[] = {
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

// After the help screen, for --help (and -h) only: the options of today's
// tools, which a DOS tail cannot hold, under a heading of their own after
// an empty line.
inline constexpr std::string_view kLongOptionsHeading = "Weitere Optionen:";
inline constexpr std::string_view kLongOptionsHelp[] = {
    "  --more-formats Auch neuere Formate: IT, MED, OKT, FAR, PTM, AHX, HVL u. a.",
    "  --tree         Auch alle Unterverzeichnisse, jedes mit eigener Liste",
    "  --version      Zeigt die Versionsnummer an",
    "  --jobs=N       Liest bis zu N Dateien zugleich (1 bis " KLANGIX_SPELLED(KLANGIX_MOST_JOBS) ", Vorgabe " KLANGIX_SPELLED(
        KLANGIX_DEFAULT_JOBS) ")",
    "  --host-names   Dateinamen wie auf der Platte statt der 8.3-Namen",
    "  --utf8         Schreibt die Liste in UTF-8 statt in Codepage 437",
    "  --merge        Beh\x84lt die Zeilen anderer Dateien aus der alten Liste",  // ä
    "  --packed       Auch gepackte Module (ZIP, LHA, 7z, RAR, gz, xz, bz2, MDZ)",
    "  --stdout       Die Liste auf die Standardausgabe statt in FILES.BBS",
    "  --quiet        Zeigt nur Fragen, Fehler und nicht schreibbare Namen",
    "  --yes          Beantwortet jede Frage mit J, ohne sie zu zeigen",
};

inline constexpr std::string_view kJobsRefused =
    "klangix: --jobs braucht eine Zahl von 1 bis " KLANGIX_SPELLED(KLANGIX_MOST_JOBS);
// --packed where the program cannot read packed files.
inline constexpr std::string_view kPackedNeedsLibrary = "klangix: --packed braucht libarchive (Paket libarchive13)";
inline constexpr std::string_view kPackedNotBuilt = "klangix: --packed gibt es in dieser Ausgabe nicht";
// Around a word that looks like a long option and is none, as typed.
inline constexpr std::string_view kUnknownOption = "klangix: unbekannte Option ";
inline constexpr std::string_view kUnknownOptionEnd = " (klangix --help zeigt die Optionen)";

inline constexpr std::string_view kListingExists =
    "Die Datei FILES.BBS existiert bereits. Soll sie gel\x94scht werden? <J/n>";  // ö
inline constexpr std::string_view kScanning = "Die Dateiliste wird erstellt:";
inline constexpr std::string_view kTooManyFiles = "Zu viele Dateien!";
inline constexpr std::string_view kNothingFound = "Keine Datei gefunden.";
inline constexpr std::string_view kSorting = "Sortiere die Liste...";
inline constexpr std::string_view kWritingListing = "Dateiinformationen werden gespeichert:";
inline constexpr std::string_view kStopped = "Aktion wurde abgebrochen...";
// After the count of modules that got no line under --host-names: their
// names cannot be written in the list.
inline constexpr std::string_view kNameNotWritten = " Dateiname l\x84sst sich in der Liste nicht schreiben.";  // ä
inline constexpr std::string_view kNamesNotWritten = " Dateinamen lassen sich in der Liste nicht schreiben.";
// After the count of old descriptions a merge (--merge) left out: their
// files are gone.
inline constexpr std::string_view kDescriptionRemoved = " Beschreibung einer Datei, die es nicht mehr gibt, entfernt.";
inline constexpr std::string_view kDescriptionsRemoved =
    " Beschreibungen von Dateien, die es nicht mehr gibt, entfernt.";

// A walk of a tree (--tree). PATH stands for the directory as typed with
// the names below it; D, L and Z for the counts of directories, lists and
// lines. The status line on a terminal, "Verzeichnisse: D  Listen: L
// Zeilen: Z", in its pieces:
inline constexpr std::string_view kTreeDirectories = "Verzeichnisse: ";
inline constexpr std::string_view kTreeLists = "  Listen: ";
inline constexpr std::string_view kTreeLines = "  Zeilen: ";
// "Verzeichnis PATH", on the line before the question.
inline constexpr std::string_view kTreeAsking = "Verzeichnis ";
// "PATH: " and the outcome, one line per directory without a terminal:
// "Z Zeilen" ("1 Zeile"), "behalten", "keine Module", or the failure
// ("Error N at pgm-ctr: L"), which also shows on a terminal, as does
// kStopped.
inline constexpr std::string_view kTreePathEnd = ": ";
inline constexpr std::string_view kTreeLinesWritten = " Zeilen";
inline constexpr std::string_view kTreeLineWritten = " Zeile";
inline constexpr std::string_view kTreeKept = "behalten";
inline constexpr std::string_view kTreeNoModules = "keine Module";
// The last line without a terminal: "D Verzeichnisse, L Listen, Z Zeilen",
// each count of 1 with its word in the singular ("1 Verzeichnis, 1 Liste,
// 1 Zeile").
inline constexpr std::string_view kTreeSummaryDirectories = " Verzeichnisse, ";
inline constexpr std::string_view kTreeSummaryDirectory = " Verzeichnis, ";
inline constexpr std::string_view kTreeSummaryLists = " Listen, ";
inline constexpr std::string_view kTreeSummaryList = " Liste, ";
inline constexpr std::string_view kTreeSummaryLines = " Zeilen";
inline constexpr std::string_view kTreeSummaryLine = " Zeile";

// Before each directory's list on standard output (--stdout --tree):
// "==> PATH <==" and CR LF.
inline constexpr std::string_view kTreeListStart = "==> ";
inline constexpr std::string_view kTreeListEnd = " <==";

// After the title of a packed file's first module: " und 2 weitere", the
// count of its other modules.
inline constexpr std::string_view kOtherModulesStart = " und ";
inline constexpr std::string_view kOtherModulesEnd = " weitere";

// The end of a channel note: " (8" and this.
inline constexpr std::string_view kChannelSuffix = " Kan\x84le)";  // ä
inline constexpr std::string_view kChannelSuffixWithoutUmlauts = " Kanaele)";  // -U

}  // namespace klangix::texts
