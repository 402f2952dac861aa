/*
 * Rejects each `pq-hybrid` command by throwing an Error at once.
 */
#include "cli/commands/pq_hybrid.hpp"
#include "types/error.hpp"
namespace velkor::cli::pq_hybrid {
void run_pq_hybrid(const PqHybridCommand&) { throw Error("not yet"); }
}
