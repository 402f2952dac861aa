// `eip7702`: grammar and run operation.
#include "cli/commands/eip7702/eip7702.hpp"

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"

namespace velkor::cli::eip7702 {

// Exposes the node's EIP-7702 helpers as sub-commands that each make one call. The options are
// parsed into a record, call_of copies its fields into params under the same names, and
// run_eip7702 passes the variant to frame::run_calls. No hashing or decoding happens here, and no
// call depends on an earlier one.
VELKOR_ARGS(SigningHashCmd,
    opt<&Self::chain_id>("chain_id", "chain-id"),
    opt<&Self::delegate_address>("delegate_address", "delegate-address"),
    opt<&Self::nonce>("nonce", "nonce"),
    args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(BuildDesignatorCmd,
    opt<&Self::delegate_address>("delegate_address", "delegate-address"),
    args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(ParseDesignatorCmd,
    opt<&Self::code>("code", "code").help("Account code (hex, with or without 0x prefix)"),
    args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(ProtocolInfoCmd, args::rpc_bare<&Self::rpc>())

VELKOR_SUBCOMMANDS(Eip7702Command,
    {"signing-hash", "Compute the secp256k1 signing hash for an authorization"},
    {"build-designator", "Build the 23-byte EIP-7702 designator"},
    {"parse-designator", "Decode an account's code; report the delegate if 7702"},
    {"protocol-info", "Static protocol metadata"})

frame::Call call_of(const SigningHashCmd& c) {
    // Chain id and nonce are 64-bit integers in the record and are added as such, while the
    // address stays text.
    return {.method = "velkor_eip7702SigningHash",
            .params = frame::Params()
                          .add("chain_id", c.chain_id)
                          .add("delegate_address", c.delegate_address)
                          .add("nonce", c.nonce),
            .header = "EIP-7702 \u2014 Signing Hash"};
}

// A designator is the three bytes 0xef0100 followed by the 20-byte delegate address, which gives
// the 23 bytes named in the help text.
frame::Call call_of(const BuildDesignatorCmd& c) {
    return {.method = "velkor_eip7702BuildDesignator",
            .params = frame::Params().add("delegate_address", c.delegate_address),
            .header = "EIP-7702 \u2014 Build Designator"};
}

// The code is passed on without touching a 0x prefix, so both accepted spellings reach the node as
// they were typed.
frame::Call call_of(const ParseDesignatorCmd& c) {
    return {.method = "velkor_eip7702ParseDesignator",
            .params = frame::Params().add("code", c.code),
            .header = "EIP-7702 \u2014 Parse Designator"};
}

frame::Call call_of(const ProtocolInfoCmd&) {
    return {.method = "velkor_eip7702ProtocolInfo", .header = "EIP-7702 \u2014 Protocol Info"};
}

void run_eip7702(const Eip7702Command& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(Eip7702Command, run_eip7702)

}  // namespace velkor::cli::eip7702
