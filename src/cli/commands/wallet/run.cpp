#include "cli/commands/wallet/wallet.hpp"
#include "types/error.hpp"
namespace velkor::cli::wallet {
void run_wallet(const WalletCommand&) { throw Error("not yet"); }
}
