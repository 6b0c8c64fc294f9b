/*
 * Hands the command line to the shell and returns its status.
 */
#include "lib/run.hpp"

int main(int argc, char** argv) { return zk::shell::run(argc, argv); }
