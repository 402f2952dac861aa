// `zk`: one node call per sub-command; proving, verifying and adjudicating
// happen on the node.
#include "cli/commands/proofs/zk.hpp"

#include <functional>
#include <string>

#include "cli/frame.hpp"
#include "cli/json.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "types/error.hpp"

namespace velkor::cli::zk {

namespace {

// Header and spinner first, then the params (whose reading may fail with the
// spinner still drawn), then the call.
ordered_json call_with_params(std::string_view rpc, std::string_view header, std::string_view spinner,
                              std::string_view method, const std::function<ordered_json()>& params,
                              CallKind kind = CallKind::Query) {
    print_header(header);
    frame::Waiting waiting(spinner);
    ordered_json built = params();
    const RpcClient client = frame::client(rpc, kind);
    ordered_json answer = frame::send(client, method, std::move(built));
    waiting.clear();
    return answer;
}

void run(const ZkProveCmd& c) {
    const ordered_json answer =
        call_with_params(c.rpc, "Create ZK Proof", "Generating proof...", "velkor_createZkProof", [&] {
            ordered_json witness = parse_json(c.witness);
            if (!witness.is_object()) throw Error("--witness must be a JSON object");
            // Replaced in place when the witness names it, else added last.
            witness["circuit_id"] = c.circuit_id;
            return witness;
        }, CallKind::Work);
    print_success("Proof generated!");
    print_field("Circuit", c.circuit_id);
    print_field("Proof", shorten_hex(text_or(answer, "proof")));
    if (auto size = json_member_u64(answer, "proof_size_bytes")) print_field("Size (bytes)", std::to_string(*size));
}

void run(const ZkVerifyCmd& c) {
    const ordered_json answer =
        call_with_params(c.rpc, "Verify ZK Proof", "Verifying...", "velkor_verifyZkProof", [&] {
            return frame::Params()
                .add("proof", c.proof)
                .add("circuit_id", c.circuit_id)
                .add("public_inputs", parse_json(c.inputs))
                .take();
        });
    if (json_member_bool(answer, "valid") == true) {
        print_success("Proof is valid!");
        if (auto commitment = json_member_text(answer, "commitment_hex")) print_field("Commitment", *commitment);
        print_field("Attested", json_member_bool(answer, "newly_attested") == true
                                    ? "yes (2f+1 quorum reached)"
                                    : "not yet (quorum still collecting across the validator set)");
    } else {
        print_error("Proof verification failed.");
        if (auto error = json_member_text(answer, "error")) print_field("Error", *error);
    }
}

void run(const ZkCircuitsCmd& c) {
    frame::run(c.rpc, {.method = "velkor_listZkCircuits",
                       .params = ordered_json::array(),
                       .header = "Available ZK Circuits",
                       .print = [](const ordered_json& answer) {
                           if (!answer.is_array()) return frame::print_json(answer);
                           if (answer.empty()) return print_info("No circuits available.");
                           for (const ordered_json& circuit : answer)
                               print_field(text_or(circuit, "name", "?"), text_or(circuit, "description"));
                       }});
}

void run(const ZkFileFraudProofCmd& c) {
    frame::run(c.rpc, {.method = "velkor_fileZkFraudProof",
                       .params = frame::Params().add("commitment", c.commitment),
                       .header = "File ZK Fraud Proof",
                       .spinner = "Re-verifying proof...",
                       .print = [](const ordered_json& answer) {
                           if (json_member_bool(answer, "upheld") == true)
                               print_success("Fraud proof upheld \u2014 commitment retracted, co-signers slashed.");
                           else
                               print_info("Fraud proof unfounded \u2014 commitment re-verified and stands.");
                           if (auto note = json_member_text(answer, "note")) print_field("Note", *note);
                       }});
}

void print_attestation(const ordered_json& answer) {
    const auto yes_no = [&](std::string_view key) { return json_member_bool(answer, key) == true ? "yes" : "no"; };
    if (!answer.is_object() || !answer.contains("circuit_id")) {
        print_info("No open fraud window for this commitment.");
        print_field("On-chain attested", yes_no("on_chain_attested"));
        return;
    }
    using K = frame::Labelled::Kind;
    frame::print_labelled(answer, {{"circuit_id", "Circuit"},
                                   {"voting_power", "Voting power"},
                                   {"attested_at_height", "Attested at height", K::Unsigned},
                                   {"fraud_window_closes_at", "Fraud window closes at", K::Unsigned}});
    print_field("Fraud window", json_member_bool(answer, "fraud_window_open") == true ? "open" : "closed");
    frame::print_labelled(answer, {{"proof_locator", "Proof locator"}});
    print_field("On-chain attested", yes_no("on_chain_attested"));
}

void run(const ZkAttestationCmd& c) {
    frame::run(c.rpc, {.method = "velkor_getZkAttestation",
                       .params = frame::Params().add("commitment", c.commitment),
                       .header = "ZK Attestation",
                       .print = print_attestation});
}

}  // namespace

void run_zk(const ZkCommand& command) {
    std::visit([](const auto& c) { run(c); }, command);
}

}  // namespace velkor::cli::zk
