/*
 * Answers `key` by throwing an Error, whatever the command holds.
 */
#include "cli/commands/key.hpp"
#include "types/error.hpp"
namespace velkor::cli::key {
void run_key(const KeyCommand&) { throw Error("not yet"); }
}
