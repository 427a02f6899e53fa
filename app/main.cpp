/*
 * Hands the command line to the shell; main returns 0 implicitly.
 */
#include "shell/run.hpp"

int main(int argc, char** argv) { vorn::shell::run(argc, argv); }
