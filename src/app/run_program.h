#pragma once

namespace klangix {

// The program as the user meets it: banner, help or the three working
// phases, the closing sequence or the failure report. Never returns; exit
// status 0 for every orderly end, the failure number after a failure.
[[noreturn]] void runProgram(int argc, char** argv);

}  // namespace klangix
