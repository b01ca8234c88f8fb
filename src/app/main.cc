/*
 * Passes the arguments to runProgram; should it return, main yields 0.
 */
#include "app/run_program.h"

int main(int argc, char** argv) { klangix::runProgram(argc, argv); }
