#pragma once
// `nft`: NFT collections held by the node: create, mint one or a checked
// batch, transfer, owner and balance queries, collection details, listing,
// and cross-VM pointers.
#include <cstdint>
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::nft {

struct NftCreateCollectionCmd {
    std::string name;
    std::string symbol;
    std::string creator;
    std::string standard;
    std::string rpc;
};

struct NftMintCmd {
    std::string collection;
    std::string to;
    std::uint64_t token_id = 0;
    std::string uri;
    std::string rpc;
};

struct NftMintBatchCmd {
    std::string collection;
    std::string to;
    std::string token_ids;  // comma-separated
    std::string uris;       // comma-separated
    std::string rpc;
};

struct NftTransferCmd {
    std::string collection;
    std::string from;
    std::string to;
    std::uint64_t token_id = 0;
    std::string rpc;
};

struct NftOwnerCmd {
    std::string collection;
    std::uint64_t token_id = 0;
    std::string rpc;
};

struct NftBalanceCmd {
    std::string collection;
    std::string address;
    std::string rpc;
};

struct NftInfoCmd {
    std::string collection;
    std::string rpc;
};

struct NftListCmd {
    std::uint32_t limit = 50;
    std::string rpc;
};

struct NftRegisterPointerCmd {
    std::string collection;
    std::string vm;
    std::string address;
    std::string rpc;
};

using NftCommand = std::variant<NftCreateCollectionCmd, NftMintCmd, NftMintBatchCmd, NftTransferCmd, NftOwnerCmd,
                                NftBalanceCmd, NftInfoCmd, NftListCmd, NftRegisterPointerCmd>;

VELKOR_DECLARE_GRAMMAR(NftCommand);

// Runs one `nft` sub-command; failures are thrown as velkor::Error.
void run_nft(const NftCommand& command);

}  // namespace velkor::cli::nft
