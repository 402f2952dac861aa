#pragma once
// Hands a parsed command to its module's run operation.
#include "cli/commands/tree.hpp"

namespace velkor::cli {

// Runs the command; a failure is thrown as velkor::Error.
void dispatch(Commands& command);

// The menu shown when the program starts on a console without arguments.
void run_interactive_menu();

}  // namespace velkor::cli
