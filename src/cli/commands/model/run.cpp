/*
 * Forwards a parsed `model` sub-command to the shared call runner.
 */
#include "cli/commands/model/steps.hpp"

namespace velkor::cli::model {

void run_model(const ModelCommand& command) { frame::run_calls(command); }

}  // namespace velkor::cli::model
