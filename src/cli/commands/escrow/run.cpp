// `escrow`: the run operation. The three escrow transactions are native
// transactions that the node signs with the payer's key; everything else is
// one call to the node and a printout of its answer.
#include <array>
#include <string>
#include <vector>

#include "cli/commands/escrow/escrow.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "cli/rpc.hpp"
#include "cli/shared.hpp"
#include "types/case_map.hpp"
#include "types/encoding.hpp"
#include "types/error.hpp"

namespace velkor::cli::escrow {

namespace {

// ------------------------------------------------------------------ escrow ids and proofs

// Every leading "0x" removed, the rest decoded; `label` names the value in
// the decoder's complaint ("invalid escrow_id hex: Odd number of digits").
std::vector<std::uint8_t> decode_prefixed_hex(std::string_view text, std::string_view label) {
    // Repeated prefixes are harmless: `0x0xab` is decoded as the single byte ab. The decoder's
    // exception is turned into Error, the type run_escrow promises to its callers, and the label
    // tells which argument was wrong.
    try {
        return types::hex_decode(types::strip_all_0x(text));
    } catch (const types::DecodeError& e) {
        throw Error("invalid " + std::string(label) + " hex: " + e.message());
    }
}

// Two forms of one id. The release and refund transactions carry the bytes, while the read request
// and the printed lines use the text. Build it through parse_escrow_id, which derives the second
// from the first and so keeps them equal.
struct EscrowId {
    std::vector<std::uint8_t> bytes;  // 32 of them
    std::string canonical;            // "0x" and 64 lower-case digits
};

EscrowId parse_escrow_id(std::string_view text) {
    std::vector<std::uint8_t> bytes = decode_prefixed_hex(text, "escrow_id");
    // Counts decoded bytes, not characters: 64 digits pass with or without a prefix, while 62
    // digits give 31 bytes and are refused.
    if (bytes.size() != 32) {
        throw Error("escrow_id must be 32 bytes (64 hex chars), got " + std::to_string(bytes.size()));
    }
    // Encoded again from the bytes rather than copied from the input, so `AB...` and `0xab...`
    // print alike. It has to happen before the bytes are moved out on the next line.
    std::string canonical = "0x" + types::hex_encode(bytes);
    return {std::move(bytes), std::move(canonical)};
}

// The release condition a `--release` kind stands for.
ordered_json release_condition(std::string_view release) {
    // Makes the kind independent of case, so `Timeout` and `TIMEOUT` both match. The error below
    // therefore shows the lower-case form, not the text as typed.
    const std::string kind = types::unicode_lower(release);
    if (kind == "timeout") return "Timeout";
    if (kind == "provider") return "ProviderSignature";
    if (kind == "consumer") return "ConsumerSignature";
    if (kind == "both") return "BothSignatures";
    if (kind == "verifier") return "VerifierSignature";
    // The one kind that is an object: {"Custom":{"condition":""}}. The double braces matter,
    // because a single pair holding a name and a value would build a JSON array.
    if (kind == "custom") return ordered_json{{"Custom", {{"condition", ""}}}};
    throw Error("unsupported release condition kind '" + kind +
                "': use timeout|provider|consumer|both|verifier|custom");
}

// Sends one escrow transaction of kind `kind_name` for the node to sign
// with the payer's key; gives the transaction hash text.
std::string send_escrow_tx(std::string_view rpc, std::string_view payer, std::string_view to,
                           std::uint64_t gas_limit, std::string_view kind_name, ordered_json fields) {
    const RpcClient client = frame::client(rpc);
    // A named local, so the text stays alive until the send below has returned, even if the
    // message is held only as a view.
    const std::string signing = "Signing " + std::string(kind_name) + " transaction...";
    ordered_json tx_type = ordered_json::object();
    // The kind is the single key around its fields, as in {"RefundEscrow":{"escrow_id":...}}, so
    // `kind_name` is part of the request and not just a label for messages.
    tx_type[std::string(kind_name)] = std::move(fields);
    return frame::send_node_signed(
        client, {.from = payer, .to = to, .gas_limit = gas_limit, .tx_type = std::move(tx_type), .signing_message = signing});
}

void print_submitted(std::string_view kind_name) {
    print_success(std::string(kind_name) + " transaction submitted");
    write_stdout("\n");
}

void run(const EscrowCreateCmd& c) {
    print_header("Create Escrow");
    // Translated before anything is sent, so an unknown --release ends the command with no
    // transaction signed.
    ordered_json condition = release_condition(c.release);
    // Sent as decimal text because the JSON library has no 128-bit integer, and many JSON readers
    // lose digits above 2^53, which is less than 0.01 VLKR in wei. The same text is printed below,
    // so the user sees exactly what was sent.
    const std::string amount = u128_to_string(c.amount);
    // The payee appears twice: as the recipient of the transaction and inside its fields. Release
    // and refund name only the escrow and use the zero address as recipient.
    const std::string hash = send_escrow_tx(c.rpc, c.payer, c.payee, 75000, "CreateEscrow",
                                            frame::Params()
                                                .add("payee", c.payee)
                                                .add("amount", amount)
                                                .add("asset_id", c.asset)
                                                .add("expires_at", c.expires_at)
                                                .add("release_conditions", std::move(condition)));
    print_submitted("CreateEscrow");
    print_field("Payer", c.payer);
    print_field("Payee", c.payee);
    print_field("Amount (wei)", amount);
    print_field("Asset", c.asset);
    print_field("Expires at (ms)", std::to_string(c.expires_at));
    print_field("Release", c.release);
    print_field("Transaction Hash", hash);
    write_stdout("\n");
    // Only the transaction hash comes back from the send, so the id needed by get, release and
    // refund cannot be printed here.
    print_warning(
        "Use `velkor-cli escrow get <escrow_id>` once the tx finalizes \u2014 the escrow_id is logged by the VM "
        "(SHA-256 of payer || nonce_le).");
}

void run(const EscrowReleaseCmd& c) {
    print_header("Release Escrow");
    // The id and the proof are both decoded before the send, so bad hex in either one stops the
    // command with nothing signed.
    const EscrowId id = parse_escrow_id(c.escrow_id);
    // Stays empty without --proof, which gives an empty `proof_data`. The proof type below is
    // `Cryptographic` in that case too.
    std::vector<std::uint8_t> proof;
    if (c.proof) proof = decode_prefixed_hex(*c.proof, "--proof");
    ordered_json escrow_proof = ordered_json::object();
    escrow_proof["proof_type"] = "Cryptographic";
    escrow_proof["proof_data"] = json_byte_array(proof);
    escrow_proof["signatures"] = ordered_json::array();
    // Present with the value null instead of being left out, so the proof object has the same four
    // members on every release.
    escrow_proof["attestation"] = nullptr;
    const std::string hash =
        send_escrow_tx(c.rpc, c.payer, frame::kZeroAddress, 60000, "ReleaseEscrow",
                       frame::Params().add("escrow_id", json_byte_array(id.bytes)).add("proof", std::move(escrow_proof)));
    print_submitted("ReleaseEscrow");
    print_field("Escrow ID", id.canonical);
    print_field("Transaction Hash", hash);
}

void run(const EscrowRefundCmd& c) {
    print_header("Refund Escrow");
    // The id must be valid before the transaction is built. Its bytes go into the fields, and its
    // canonical text is what gets printed.
    const EscrowId id = parse_escrow_id(c.escrow_id);
    const std::string hash = send_escrow_tx(c.rpc, c.payer, frame::kZeroAddress, 50000, "RefundEscrow",
                                            frame::Params().add("escrow_id", json_byte_array(id.bytes)));
    print_submitted("RefundEscrow");
    print_field("Escrow ID", id.canonical);
    print_field("Transaction Hash", hash);
}

// Field lines of a read: an empty line, then every member of the answer.
void print_read_fields(const ordered_json& result) {
    write_stdout("\n");
    frame::print_member_lines(result);
}

void run(const EscrowGetCmd& c) {
    // Printed here rather than through the call's `header`, so that a malformed id is reported
    // under it.
    print_header("Escrow Details");
    const EscrowId id = parse_escrow_id(c.escrow_id);
    // This read takes the id as canonical hex text, whereas the release and refund transactions
    // take it as a byte array.
    frame::run(c.rpc, {.method = "velkor_getEscrow",
                       .params = frame::Params().add("escrow_id", id.canonical),
                       .print = print_read_fields});
}

// ------------------------------------------------------------------ channels, settlements, prepaid

// A field line for a text member of the answer, with a unit after it; left
// out when the member is missing or no text.
void print_text_with(const ordered_json& answer, std::string_view key, std::string_view label,
                     std::string_view unit = {}) {
    // The unit is added only when there is a value to show, so a missing member never leaves a
    // line with a bare unit.
    if (auto text = json_member_text(answer, key)) print_field(label, *text + std::string(unit));
}

// The call of an arm: header, spinner (when named), one call; on success the
// success line (when named) and an empty line before `print` runs.
void run_arm(std::string_view rpc, frame::Call call, std::string_view success,
             const std::function<void(const ordered_json&)>& print) {
    // Replaces any printer already set in `call`. `print` is captured by reference, and the
    // callers' lambdas refer to their command in the same way, so this relies on frame::run
    // calling the printer before it returns. Do not keep the call for later use.
    call.print = [success, &print](const ordered_json& answer) {
        if (!success.empty()) print_success(success);
        write_stdout("\n");
        print(answer);
    };
    frame::run(rpc, std::move(call));
}

// The counterparty is echoed from the command and the other lines come from the answer, so an
// answer without `status`, for example, just prints one line less.
void run(const ChannelOpenCmd& c) {
    run_arm(c.rpc,
            {.method = "velkor_openPaymentChannel",
             .params = frame::Params().add("counterparty", c.counterparty).add("deposit", c.deposit),
             .header = "Open Payment Channel",
             .spinner = "Opening channel..."},
            "Payment channel opened!", [&](const ordered_json& a) {
                print_text_with(a, "channel_id", "Channel ID");
                print_field("Counterparty", c.counterparty);
                print_text_with(a, "deposit", "Deposit", " VLKR");
                print_text_with(a, "status", "Status");
            });
}

void run(const ChannelCloseCmd& c) {
    run_arm(c.rpc,
            {.method = "velkor_closePaymentChannel",
             .params = frame::Params().add("channel_id", c.channel_id),
             .header = "Close Payment Channel",
             .spinner = "Closing channel..."},
            "Payment channel closing!", [&](const ordered_json& a) {
                print_field("Channel ID", c.channel_id);
                print_text_with(a, "status", "Status");
                const ordered_json* balances = json_member(a, "final_balances");
                // The final balances are optional: if they are missing or not an object, the
                // output ends after the status and the command still succeeds.
                if (balances == nullptr || !balances->is_object()) return;
                // These three amounts are labelled in wei, although the deposit was given in whole
                // VLKR when the channel was opened.
                print_text_with(*balances, "deposit", "Total Deposit", " wei");
                print_text_with(*balances, "spent", "Total Spent", " wei");
                print_text_with(*balances, "remaining", "Remaining", " wei");
            });
}

// `from` and `to` become `delegator` and `delegatee` in the request. The printed amount is the one
// asked for, not a figure confirmed by the node.
void run(const DelegateCmd& c) {
    run_arm(c.rpc,
            {.method = "velkor_delegateVotingPower",
             .params = frame::Params().add("delegator", c.from).add("delegatee", c.to).add("amount", c.amount),
             .header = "Delegate Voting Power",
             .spinner = "Delegating..."},
            "Voting power delegated!", [&](const ordered_json& a) {
                print_field("Delegator", c.from);
                print_field("Delegatee", c.to);
                print_field("Amount", std::to_string(c.amount) + " VLKR");
                print_text_with(a, "status", "Status");
            });
}

void run(const SettleCmd& c) {
    // in_array() makes the params a list holding the one object, [{"payer":...}], where the other
    // calls built here from named fields send the object itself.
    run_arm(c.rpc,
            {.method = "velkor_settle",
             .params = frame::Params()
                           .add("payer", c.payer)
                           .add("payee", c.payee)
                           .add("amount", c.amount)
                           .add("settlement_type", c.settlement_type)
                           .in_array(),
             .header = "Settle Payment",
             .spinner = "Settling payment..."},
            "Settlement completed!", [&](const ordered_json& a) {
                print_text_with(a, "settlement_id", "Settlement ID");
                print_field("Payer", c.payer);
                print_field("Payee", c.payee);
                print_field("Amount", std::to_string(c.amount) + " VLKR");
                print_text_with(a, "status", "Status");
                print_text_with(a, "transaction_hash", "Transaction Hash");
            });
}

void run(const GetSettlementCmd& c) {
    // The id is sent by position, as a list with one text and no member name. This goes straight
    // to frame::run because a read needs no success line, and print_read_fields shows whatever
    // members come back.
    frame::run(c.rpc, {.method = "velkor_getSettlement",
                       .params = frame::in_array(c.settlement_id),
                       .header = "Settlement Details",
                       .spinner = "Fetching settlement...",
                       .print = print_read_fields});
}

// Keeps the deposit and withdrawal requests alike, with the amount as decimal text for the full
// 128-bit range. Delegation and settlement send their 64-bit VLKR amounts as numbers.
ordered_json prepaid_params(std::string_view renter, const u128& amount, std::string_view asset) {
    return frame::Params().add("renter", renter).add("amount", u128_to_string(amount)).add("asset", asset);
}

void run(const PrepaidDepositCmd& c) {
    run_arm(c.rpc,
            {.method = "velkor_prepaidDeposit",
             .params = prepaid_params(c.renter, c.amount, c.asset),
             .header = "Prepaid Deposit"},
            "Prepaid balance funded", [&](const ordered_json& a) {
                print_field("Renter", c.renter);
                print_field("Asset", c.asset);
                // Echoes the requested amount, as a deposit's answer is read only for the new
                // balance.
                print_field("Deposited (wei)", u128_to_string(c.amount));
                print_text_with(a, "balance", "Balance (wei)");
            });
}

void run(const PrepaidWithdrawCmd& c) {
    run_arm(c.rpc,
            {.method = "velkor_prepaidWithdraw",
             .params = prepaid_params(c.renter, c.amount, c.asset),
             .header = "Prepaid Withdraw"},
            "Prepaid balance withdrawn", [&](const ordered_json& a) {
                print_field("Renter", c.renter);
                print_field("Asset", c.asset);
                // Taken from the answer, because a withdrawal is capped at the available balance:
                // asking for 500 wei with 300 available should show what was really withdrawn, not
                // 500.
                print_text_with(a, "withdrawn", "Withdrawn (wei)");
                print_text_with(a, "balance", "Balance (wei)");
            });
}

void run(const PrepaidBalanceCmd& c) {
    run_arm(c.rpc,
            {.method = "velkor_prepaidBalance",
             .params = frame::Params().add("renter", c.renter).add("asset", c.asset),
             .header = "Prepaid Balance"},
            {}, [&](const ordered_json& a) {
                print_field("Renter", c.renter);
                print_field("Asset", c.asset);
                print_text_with(a, "balance", "Balance (wei)");
            });
}

// ------------------------------------------------------------------ sagas and netting

// One call after the header; the success line (when named), an empty line
// and the whole answer as pretty JSON.
void run_json_arm(std::string_view rpc, std::string_view method, ordered_json params, std::string_view success) {
    // The call has no header because the callers have already printed theirs; setting one here
    // would show it twice.
    run_arm(rpc, {.method = method, .params = std::move(params)}, success, frame::print_json);
}

void run(const DvpOpenCmd& c) {
    print_header("Open DvP Saga");
    // Parsed after the header and before the call, so bad JSON is reported under the header with
    // nothing sent. The legs then travel as a JSON structure, not as quoted text.
    ordered_json legs = parse_json_option(c.legs, "invalid --legs JSON: ");
    run_json_arm(c.rpc, "velkor_dvpOpenSaga",
                 frame::Params()
                     .add("creator", c.creator)
                     .add("nonce", c.nonce)
                     .add("legs", std::move(legs))
                     .add("expires_at_ms", c.expires_at_ms),
                 "DvP saga opened");
}

void run(const DvpExecuteCmd& c) {
    print_header("Execute DvP Saga");
    // A named object instead of one chained expression, because `proofs` is added only when given.
    // Leaving the key out is different from sending it as null.
    frame::Params params;
    params.add("saga_id", c.saga_id);
    if (c.proofs) params.add("proofs", parse_json_option(*c.proofs, "invalid --proofs JSON: "));
    run_json_arm(c.rpc, "velkor_dvpExecuteSaga", params, "DvP saga executed");
}

void run(const DvpFinalizeCmd& c) {
    print_header("Finalize DvP Saga");
    run_json_arm(c.rpc, "velkor_dvpFinalizeSaga", frame::Params().add("saga_id", c.saga_id), "DvP saga finalized");
}

void run(const DvpGetCmd& c) {
    print_header("DvP Saga Details");
    run_json_arm(c.rpc, "velkor_dvpGetSaga", frame::Params().add("saga_id", c.saga_id), {});
}

void run(const DvpListCmd& c) {
    print_header("DvP Sagas by Creator");
    run_json_arm(c.rpc, "velkor_dvpListSagasByCreator", frame::Params().add("creator", c.creator), {});
}

void run(const NettingComputeCmd& c) {
    print_header("Compute Netting Batch");
    // As with the legs of a saga, a parse failure ends the command here, and the node receives
    // structured JSON.
    ordered_json obligations = parse_json_option(c.obligations, "invalid --obligations JSON: ");
    run_json_arm(c.rpc, "velkor_nettingCompute", frame::Params().add("obligations", std::move(obligations)),
                 "Netting batch computed");
}

void run(const NettingSettleCmd& c) {
    print_header("Settle Netting Batch");
    run_json_arm(c.rpc, "velkor_nettingSettle", frame::Params().add("batch_id", c.batch_id), "Netting batch settled");
}

void run(const NettingGetCmd& c) {
    print_header("Netting Batch Details");
    run_json_arm(c.rpc, "velkor_nettingGetBatch", frame::Params().add("batch_id", c.batch_id), {});
}

void run(const NettingListCmd& c) {
    print_header("Netting Batches");
    // There is nothing to filter by, so the params are an empty object, not null.
    run_json_arm(c.rpc, "velkor_nettingListBatches", ordered_json::object(), {});
}

// Second stage of the dispatch: run_escrow lands here for the `dvp` group, and this visits the
// inner record. Every alternative needs its own `run` overload declared above. Without one, the
// record would convert implicitly back to this variant and the function would call itself without
// end, and the build would not fail.
void run(const EscrowDvpCommand& c) {
    std::visit([](const auto& leaf) { run(leaf); }, c);
}

// The same second stage for `netting`, with the same need for an overload per alternative.
void run(const EscrowNettingCommand& c) {
    std::visit([](const auto& leaf) { run(leaf); }, c);
}

}  // namespace

// Single commands go straight to their own overload, and the two groups go through the variant
// overloads above. No exception is caught here, so an Error from parsing or from the call reaches
// the caller.
void run_escrow(const EscrowCommand& command) {
    std::visit([](const auto& c) { run(c); }, command);
}

}  // namespace velkor::cli::escrow
