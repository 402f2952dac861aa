/*
 * Passes the process arguments to main_entry and returns its result.
 */
#include "cli/app.hpp"

int main(int argc, char** argv) { return velkor::cli::main_entry(argc, argv); }
