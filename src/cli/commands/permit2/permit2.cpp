// `permit2`: grammar and run operation. No option carries a help text.
#include "cli/commands/permit2/permit2.hpp"

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"

namespace velkor::cli::permit2 {

// Binds the `permit2` options to their records and turns each parsed record into a single node
// call. The grammar macros fill one alternative of Permit2Command, run_permit2 hands it to
// frame::run_calls, and the call_of overload for that record supplies the method, params and
// header. The sub-command words name no record, so their order has to match the alternatives of
// the variant. The shared option macros rely on `Self`, so they expand only inside VELKOR_ARGS and
// are undefined after use.
VELKOR_ARGS(DomainSepCmd, opt<&Self::chain_id>("chain_id", "chain-id"), args::rpc_bare<&Self::rpc>())

#define VELKOR_PERMIT2_TRANSFER_ARGS                         \
    opt<&Self::chain_id>("chain_id", "chain-id"),            \
        opt<&Self::owner>("owner", "owner"),                 \
        opt<&Self::token>("token", "token"),                 \
        opt<&Self::amount>("amount", "amount"),              \
        opt<&Self::spender>("spender", "spender"),           \
        opt<&Self::nonce>("nonce", "nonce"),                 \
        opt<&Self::deadline>("deadline", "deadline")
#define VELKOR_PERMIT2_WITNESS_ARGS                \
    opt<&Self::witness>("witness", "witness"),     \
        opt<&Self::witness_type_string>("witness_type_string", "witness-type-string")

VELKOR_ARGS(DigestCmd, VELKOR_PERMIT2_TRANSFER_ARGS, VELKOR_PERMIT2_WITNESS_ARGS, args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(VerifyConsumeCmd,
    VELKOR_PERMIT2_TRANSFER_ARGS,
    opt<&Self::signature>("signature", "signature"),
    VELKOR_PERMIT2_WITNESS_ARGS,
    args::rpc_bare<&Self::rpc>())

#undef VELKOR_PERMIT2_TRANSFER_ARGS
#undef VELKOR_PERMIT2_WITNESS_ARGS

VELKOR_ARGS(NonceUsedCmd,
    opt<&Self::owner>("owner", "owner"),
    opt<&Self::nonce>("nonce", "nonce"),
    args::rpc_bare<&Self::rpc>())

VELKOR_SUBCOMMANDS(Permit2Command,
    {"domain-separator", "Read the EIP-712 domain separator for a chain id"},
    {"digest", "Compute the EIP-712 digest a user signs"},
    {"verify-and-consume", "Atomically verify a signed Permit2 message and consume the nonce"},
    {"nonce-used", "Check whether a (owner, nonce) slot has been consumed"})

namespace {

// The permit's fixed members, in wire order.
template <class Record>
frame::Params transfer_params(const Record& c) {
    // A template because DigestCmd and VerifyConsumeCmd have these seven members in common but no
    // base class. Amount and nonce are strings, as Permit2 defines both as 256-bit values, which a
    // uint64 could not hold.
    frame::Params p;
    p.add("chain_id", c.chain_id)
        .add("owner", c.owner)
        .add("token", c.token)
        .add("amount", c.amount)
        .add("spender", c.spender)
        .add("nonce", c.nonce)
        .add("deadline", c.deadline);
    return p;
}

}  // namespace

// The call_of overloads stay outside the unnamed namespace so that argument-dependent lookup can
// find them from frame.
frame::Call call_of(const DomainSepCmd& c) {
    return {.method = "velkor_permit2DomainSeparator",
            .params = frame::Params().add("chain_id", c.chain_id),
            .header = "Permit2 \u2014 Domain Separator"};
}

frame::Call call_of(const DigestCmd& c) {
    return {.method = "velkor_permit2Digest",
            .params = transfer_params(c).add_opt("witness", c.witness).add_opt("witness_type_string", c.witness_type_string),
            .header = "Permit2 \u2014 Digest"};
}

// The signature goes between the fixed members and the witness pair. This call uses up the nonce,
// so unlike the digest it is not a repeatable read.
frame::Call call_of(const VerifyConsumeCmd& c) {
    return {.method = "velkor_permit2VerifyAndConsume",
            .params = transfer_params(c)
                          .add("signature", c.signature)
                          .add_opt("witness", c.witness)
                          .add_opt("witness_type_string", c.witness_type_string),
            .header = "Permit2 \u2014 Verify & Consume"};
}

// Owner and nonce go together because a slot is identified by the pair.
frame::Call call_of(const NonceUsedCmd& c) {
    return {.method = "velkor_permit2NonceUsed",
            .params = frame::Params().add("owner", c.owner).add("nonce", c.nonce),
            .header = "Permit2 \u2014 Nonce Used"};
}

void run_permit2(const Permit2Command& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(Permit2Command, run_permit2)

}  // namespace velkor::cli::permit2
