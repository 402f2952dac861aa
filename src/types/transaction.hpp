/*
 * Models a transaction as a fixed header plus one payload out of a closed set of structs. A
 * payload struct supplies a tag and a fields() walk, and the two JSON writers learn its contents
 * through these, so the walk decides which members are written, under what key and in what order.
 * TransactionType wraps the chosen struct, and Transaction::create puts it under a header with the
 * current time. hash() then works from the record as it stands at that moment, so the fields have
 * to be final before the digest is taken.
 */
#pragma once
// The chain's native transaction record, its typed payload and the digest
// the client signs. The payload's compact JSON text is part of the signed
// bytes, so its writer is exact to the byte (see tx_type_json_text).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "types/bytes.hpp"
#include "types/encoding.hpp"

namespace velkor::types {

// Written to JSON by name through to_string, not by number, so reordering the enumerators leaves
// hashes alone. A new one needs its case in to_string.
enum class ProofType { Cryptographic, TeeAttestation, MultiParty, Merkle, ZeroKnowledge, Oracle };
enum class SignerRole { Provider, Consumer, Verifier, Oracle };

// One escrow release condition; `condition` is used by `Custom` only.
struct ReleaseCondition {
    enum class Kind { ProviderSignature, ConsumerSignature, BothSignatures, VerifierSignature, Timeout, Custom };
    Kind kind = Kind::ProviderSignature;
    // With another kind this text is not written, so two conditions that differ only here have the
    // same JSON and hash alike.
    std::string condition;
};

// In the JSON the members come as signer, signature, role, an order the writers spell out
// themselves because this struct has no fields() walk. A new member has to be added to both
// writers by hand.
struct ProofSignature {
    // The braces value-initialise the bytes, so a record whose signer was not set does not put
    // indeterminate memory into the hash.
    Bytes32 signer{};
    Bytes signature;
    SignerRole role = SignerRole::Provider;
};

// An absent attestation is written as null and one that is present but empty as [], so the two
// hash differently. The signatures keep their vector order, and swapping two of them changes the
// hash.
struct EscrowProof {
    ProofType proof_type = ProofType::Cryptographic;
    Bytes proof_data;
    std::vector<ProofSignature> signatures;
    std::optional<Bytes> attestation;
};

// The results point to string literals, so they stay valid for the whole run and are not to be
// freed.
const char* to_string(ProofType v);
const char* to_string(SignerRole v);
const char* to_string(ReleaseCondition::Kind v);

// The 39 payload variants. Each lists its fields, in their JSON order,
// through `fields(f)`, which calls f(key, value).
namespace tx_kind {
// Turns its argument into the tag string. The tag becomes the outer JSON key and so part of the
// hashed bytes: renaming a struct together with its argument changes the hash of its transactions.
#define VELKOR_TX_KIND(N) static constexpr const char* tag = #N
// An amount of 1000 gives {"Transfer":{"amount":1000}}. The two addresses are not repeated here;
// they stand in the header of Transaction.
struct Transfer {
    VELKOR_TX_KIND(Transfer);
    u128 amount = 0;
    // The callback gets a different type for each key, so callers pass a generic lambda. A field
    // of a new type needs a value() overload in both writers.
    template <class F> void fields(F&& f) const { f("amount", amount); }
};
// Code bytes 1 and 2 with no args give {"ContractDeploy":{"code":[1,2],"args":[]}}; an empty byte
// string is kept as an empty array.
struct ContractDeploy {
    VELKOR_TX_KIND(ContractDeploy);
    Bytes code, args;
    template <class F> void fields(F&& f) const { f("code", code); f("args", args); }
};
// The function is written as a JSON string but the args as numbers: the bytes of "hi" come out as
// [104,105].
struct ContractCall {
    VELKOR_TX_KIND(ContractCall);
    std::string function;
    Bytes args;
    template <class F> void fields(F&& f) const { f("function", function); f("args", args); }
};
// The config is opaque here. Its bytes are written as they are, so if they hold JSON themselves,
// even a change of whitespace inside them changes the hash.
struct AgentRegister {
    VELKOR_TX_KIND(AgentRegister);
    Bytes config;
    template <class F> void fields(F&& f) const { f("config", config); }
};
struct AgentExecute {
    VELKOR_TX_KIND(AgentExecute);
    Bytes task;
    template <class F> void fields(F&& f) const { f("task", task); }
};
struct ModelInference {
    VELKOR_TX_KIND(ModelInference);
    std::string model_id;
    Bytes input;
    template <class F> void fields(F&& f) const { f("model_id", model_id); f("input", input); }
};
struct TeeProviderRegister {
    VELKOR_TX_KIND(TeeProviderRegister);
    Bytes attestation, info;
    template <class F> void fields(F&& f) const { f("attestation", attestation); f("info", info); }
};
// The provider type is free text that the writers do not check against a list.
struct ProviderStake {
    VELKOR_TX_KIND(ProviderStake);
    u128 amount = 0;
    std::string provider_type;
    template <class F> void fields(F&& f) const { f("amount", amount); f("provider_type", provider_type); }
};
// Has the same single member as Transfer, so the tag alone keeps the two texts apart.
struct ProviderUnstake {
    VELKOR_TX_KIND(ProviderUnstake);
    u128 amount = 0;
    template <class F> void fields(F&& f) const { f("amount", amount); }
};
struct GovernancePropose {
    VELKOR_TX_KIND(GovernancePropose);
    Bytes proposal;
    template <class F> void fields(F&& f) const { f("proposal", proposal); }
};
// The vote is written whether it was set or not, so one left at its default goes out as an
// explicit false.
struct GovernanceVote {
    VELKOR_TX_KIND(GovernanceVote);
    std::string proposal_id;
    bool vote = false;
    template <class F> void fields(F&& f) const { f("proposal_id", proposal_id); f("vote", vote); }
};
// Same members as GovernanceExecute; the tag alone tells the two apart.
struct GovernanceVeto {
    VELKOR_TX_KIND(GovernanceVeto);
    std::string proposal_id;
    template <class F> void fields(F&& f) const { f("proposal_id", proposal_id); }
};
// One variant carries both states: false is written out too, as
// {"GovernancePause":{"paused":false}}.
struct GovernancePause {
    VELKOR_TX_KIND(GovernancePause);
    bool paused = false;
    template <class F> void fields(F&& f) const { f("paused", paused); }
};
struct GovernanceExecute {
    VELKOR_TX_KIND(GovernanceExecute);
    std::string proposal_id;
    template <class F> void fields(F&& f) const { f("proposal_id", proposal_id); }
};
// The target address is text, unlike the 32-byte addresses of the header. It is written as given,
// so another letter case is another hash.
struct BridgeTransfer {
    VELKOR_TX_KIND(BridgeTransfer);
    std::string target_chain, target_address;
    u128 amount = 0;
    template <class F> void fields(F&& f) const {
        f("target_chain", target_chain); f("target_address", target_address); f("amount", amount);
    }
};
// Despite the plural key, release_conditions holds a single condition and not an array, for
// example "release_conditions":"Timeout".
struct CreateEscrow {
    VELKOR_TX_KIND(CreateEscrow);
    Bytes32 payee{};
    u128 amount = 0;
    std::string asset_id;
    std::uint64_t expires_at = 0;
    ReleaseCondition release_conditions;
    template <class F> void fields(F&& f) const {
        f("payee", payee); f("amount", amount); f("asset_id", asset_id); f("expires_at", expires_at);
        f("release_conditions", release_conditions);
    }
};
// The proof is nested as an object of its own, with its members in the order proof_type,
// proof_data, signatures, attestation.
struct ReleaseEscrow {
    VELKOR_TX_KIND(ReleaseEscrow);
    Bytes32 escrow_id{};
    EscrowProof proof;
    template <class F> void fields(F&& f) const { f("escrow_id", escrow_id); f("proof", proof); }
};
struct RefundEscrow {
    VELKOR_TX_KIND(RefundEscrow);
    Bytes32 escrow_id{};
    template <class F> void fields(F&& f) const { f("escrow_id", escrow_id); }
};
// Without a reason or an end the text still ends in "reason_text":null,"until":null. An until of 0
// is written as 0, so it is not the same as an absent one.
struct PauseAgent {
    VELKOR_TX_KIND(PauseAgent);
    std::string agent_did, controller_did;
    std::uint16_t reason_code = 0;
    std::optional<std::string> reason_text;
    std::optional<std::int64_t> until;
    template <class F> void fields(F&& f) const {
        f("agent_did", agent_did); f("controller_did", controller_did); f("reason_code", reason_code);
        f("reason_text", reason_text); f("until", until);
    }
};
// Opens with the same four members as PauseAgent and ends with evidence_hash, an array of numbers
// when present and null otherwise.
struct QuarantineAgent {
    VELKOR_TX_KIND(QuarantineAgent);
    std::string agent_did, controller_did;
    std::uint16_t reason_code = 0;
    std::optional<std::string> reason_text;
    std::optional<Bytes32> evidence_hash;
    template <class F> void fields(F&& f) const {
        f("agent_did", agent_did); f("controller_did", controller_did); f("reason_code", reason_code);
        f("reason_text", reason_text); f("evidence_hash", evidence_hash);
    }
};
// The 16-bit fields can hold up to 65535, and the writers apply no lower limit to them.
struct TerminateAgent {
    VELKOR_TX_KIND(TerminateAgent);
    std::string agent_did, controller_did;
    std::uint16_t reason_code = 0, slash_bps = 0;
    bool cascade = false;
    template <class F> void fields(F&& f) const {
        f("agent_did", agent_did); f("controller_did", controller_did); f("reason_code", reason_code);
        f("slash_bps", slash_bps); f("cascade", cascade);
    }
};
// Names the controller as well as the agent; IncreaseAgentBond and WithdrawAgentBond name the
// agent alone.
struct PostAgentBond {
    VELKOR_TX_KIND(PostAgentBond);
    std::string agent_did, controller_did;
    u128 amount = 0;
    template <class F> void fields(F&& f) const {
        f("agent_did", agent_did); f("controller_did", controller_did); f("amount", amount);
    }
};
struct IncreaseAgentBond {
    VELKOR_TX_KIND(IncreaseAgentBond);
    std::string agent_did;
    u128 amount = 0;
    template <class F> void fields(F&& f) const { f("agent_did", agent_did); f("amount", amount); }
};
// Carries no amount, so the request cannot ask for part of a bond.
struct WithdrawAgentBond {
    VELKOR_TX_KIND(WithdrawAgentBond);
    std::string agent_did;
    template <class F> void fields(F&& f) const { f("agent_did", agent_did); }
};
struct PostComputeBond {
    VELKOR_TX_KIND(PostComputeBond);
    std::string provider_did;
    u128 amount = 0;
    template <class F> void fields(F&& f) const { f("provider_did", provider_did); f("amount", amount); }
};
struct IncreaseComputeBond {
    VELKOR_TX_KIND(IncreaseComputeBond);
    std::string provider_did;
    u128 amount = 0;
    template <class F> void fields(F&& f) const { f("provider_did", provider_did); f("amount", amount); }
};
struct WithdrawComputeBond {
    VELKOR_TX_KIND(WithdrawComputeBond);
    std::string provider_did;
    template <class F> void fields(F&& f) const { f("provider_did", provider_did); }
};
// Has the same member as WithdrawComputeBond. The tag is what separates the two steps in the
// hashed text.
struct FinalizeComputeBondWithdrawal {
    VELKOR_TX_KIND(FinalizeComputeBondWithdrawal);
    std::string provider_did;
    template <class F> void fields(F&& f) const { f("provider_did", provider_did); }
};
// The claim id is text and is not decoded here, so "AB" and "ab" hash differently, while the
// claimant is written as an array of byte values.
struct PayInsuranceClaim {
    VELKOR_TX_KIND(PayInsuranceClaim);
    std::string claim_id_hex;
    Bytes32 claimant{};
    u128 amount = 0;
    template <class F> void fields(F&& f) const {
        f("claim_id_hex", claim_id_hex); f("claimant", claimant); f("amount", amount);
    }
};
// The payer is part of the payload and separate from the header's from; nothing in these types
// ties the two together. An absent app_wallet is written as null.
struct X402Settle {
    VELKOR_TX_KIND(X402Settle);
    Bytes32 payer{}, payee{};
    u128 amount = 0;
    std::string payment_id;
    std::optional<Bytes32> app_wallet;
    std::uint32_t margin_bps = 0;
    template <class F> void fields(F&& f) const {
        f("payer", payer); f("payee", payee); f("amount", amount); f("payment_id", payment_id);
        f("app_wallet", app_wallet); f("margin_bps", margin_bps);
    }
};
struct TreasuryDeposit {
    VELKOR_TX_KIND(TreasuryDeposit);
    u128 amount = 0;
    template <class F> void fields(F&& f) const { f("amount", amount); }
};
// The key is "additional" and not "amount" as in the other stake payloads, and the key is hashed
// too.
struct IncreaseValidatorStake {
    VELKOR_TX_KIND(IncreaseValidatorStake);
    u128 additional = 0;
    template <class F> void fields(F&& f) const { f("additional", additional); }
};
// The three keys are byte strings of free length. The 32 bytes of withdrawal_address take at most
// 129 characters of text: 96 digits, 31 commas and 2 brackets.
struct RegisterValidator {
    VELKOR_TX_KIND(RegisterValidator);
    Bytes consensus_pubkey, pq_pubkey, bls_pubkey;
    Bytes32 withdrawal_address{};
    u128 self_stake = 0;
    std::string metadata_uri;
    template <class F> void fields(F&& f) const {
        f("consensus_pubkey", consensus_pubkey); f("pq_pubkey", pq_pubkey); f("bls_pubkey", bls_pubkey);
        f("withdrawal_address", withdrawal_address); f("self_stake", self_stake);
        f("metadata_uri", metadata_uri);
    }
};
// The one variant without fields: written as the bare string.
struct ExitValidator {
    VELKOR_TX_KIND(ExitValidator);
    // The writers branch off on this type before they would call the walk. Without that branch the
    // empty walk would give {"ExitValidator":{}}.
    template <class F> void fields(F&&) const {}
};
// Name "a" and owner "b" without prefixes give {"ClaimNodeAlias":{"name":"a","owner_did":"b"}}. An
// empty list that is present adds "exposed_prefixes":[] and so gives another hash.
struct ClaimNodeAlias {
    VELKOR_TX_KIND(ClaimNodeAlias);
    std::string name, owner_did;
    std::optional<std::vector<std::string>> exposed_prefixes;  // member left out when absent
    template <class F> void fields(F&& f) const {
        f("name", name); f("owner_did", owner_did); f("exposed_prefixes", exposed_prefixes);
    }
};
struct BindNodeAlias {
    VELKOR_TX_KIND(BindNodeAlias);
    std::string name, machine_did, endpoint_id;
    Bytes machine_consent;
    std::optional<std::vector<std::string>> exposed_prefixes;  // member left out when absent
    template <class F> void fields(F&& f) const {
        f("name", name); f("machine_did", machine_did); f("endpoint_id", endpoint_id);
        f("machine_consent", machine_consent); f("exposed_prefixes", exposed_prefixes);
    }
};
struct ReleaseNodeAlias {
    VELKOR_TX_KIND(ReleaseNodeAlias);
    std::string name;
    template <class F> void fields(F&& f) const { f("name", name); }
};
// Both members stay in the text as null when absent, unlike exposed_prefixes. An empty
// metadata_uri is written as "" and is thus distinct from an absent one.
struct UpdateValidatorMetadata {
    VELKOR_TX_KIND(UpdateValidatorMetadata);
    std::optional<std::string> metadata_uri;
    std::optional<Bytes32> tee_attestation_hash;
    template <class F> void fields(F&& f) const {
        f("metadata_uri", metadata_uri); f("tee_attestation_hash", tee_attestation_hash);
    }
};
struct RegisterIdentity {
    VELKOR_TX_KIND(RegisterIdentity);
    std::string did, identity_type, display_name;
    Bytes controller_pubkey;
    std::string key_type, wallet_id;
    Bytes32 wallet_address{};
    Bytes pq_verifying_key, bls_verifying_key;
    // Sorted, unique keys make the text independent of the order of insertion. A hash map here
    // could give the same identity different hashes. With no entries it is written as {}.
    std::map<std::string, std::string> metadata;  // written in ascending byte order of the keys
    template <class F> void fields(F&& f) const {
        f("did", did); f("identity_type", identity_type); f("display_name", display_name);
        f("controller_pubkey", controller_pubkey); f("key_type", key_type); f("wallet_id", wallet_id);
        f("wallet_address", wallet_address); f("pq_verifying_key", pq_verifying_key);
        f("bls_verifying_key", bls_verifying_key); f("metadata", metadata);
    }
};
#undef VELKOR_TX_KIND
}  // namespace tx_kind

// The payload of a transaction: one of the 39 variants of `tx_kind`.
struct TransactionType {
    using Transfer = tx_kind::Transfer;
    using ContractDeploy = tx_kind::ContractDeploy;
    using ContractCall = tx_kind::ContractCall;
    using AgentRegister = tx_kind::AgentRegister;
    using AgentExecute = tx_kind::AgentExecute;
    using ModelInference = tx_kind::ModelInference;
    using TeeProviderRegister = tx_kind::TeeProviderRegister;
    using ProviderStake = tx_kind::ProviderStake;
    using ProviderUnstake = tx_kind::ProviderUnstake;
    using GovernancePropose = tx_kind::GovernancePropose;
    using GovernanceVote = tx_kind::GovernanceVote;
    using GovernanceVeto = tx_kind::GovernanceVeto;
    using GovernancePause = tx_kind::GovernancePause;
    using GovernanceExecute = tx_kind::GovernanceExecute;
    using BridgeTransfer = tx_kind::BridgeTransfer;
    using CreateEscrow = tx_kind::CreateEscrow;
    using ReleaseEscrow = tx_kind::ReleaseEscrow;
    using RefundEscrow = tx_kind::RefundEscrow;
    using PauseAgent = tx_kind::PauseAgent;
    using QuarantineAgent = tx_kind::QuarantineAgent;
    using TerminateAgent = tx_kind::TerminateAgent;
    using PostAgentBond = tx_kind::PostAgentBond;
    using IncreaseAgentBond = tx_kind::IncreaseAgentBond;
    using WithdrawAgentBond = tx_kind::WithdrawAgentBond;
    using PostComputeBond = tx_kind::PostComputeBond;
    using IncreaseComputeBond = tx_kind::IncreaseComputeBond;
    using WithdrawComputeBond = tx_kind::WithdrawComputeBond;
    using FinalizeComputeBondWithdrawal = tx_kind::FinalizeComputeBondWithdrawal;
    using PayInsuranceClaim = tx_kind::PayInsuranceClaim;
    using X402Settle = tx_kind::X402Settle;
    using TreasuryDeposit = tx_kind::TreasuryDeposit;
    using IncreaseValidatorStake = tx_kind::IncreaseValidatorStake;
    using RegisterValidator = tx_kind::RegisterValidator;
    using ExitValidator = tx_kind::ExitValidator;
    using ClaimNodeAlias = tx_kind::ClaimNodeAlias;
    using BindNodeAlias = tx_kind::BindNodeAlias;
    using ReleaseNodeAlias = tx_kind::ReleaseNodeAlias;
    using UpdateValidatorMetadata = tx_kind::UpdateValidatorMetadata;
    using RegisterIdentity = tx_kind::RegisterIdentity;


    using Variant = std::variant<
        Transfer, ContractDeploy, ContractCall, AgentRegister, AgentExecute, ModelInference, TeeProviderRegister,
        ProviderStake, ProviderUnstake, GovernancePropose, GovernanceVote, GovernanceVeto, GovernancePause,
        GovernanceExecute, BridgeTransfer, CreateEscrow, ReleaseEscrow, RefundEscrow, PauseAgent, QuarantineAgent,
        TerminateAgent, PostAgentBond, IncreaseAgentBond, WithdrawAgentBond, PostComputeBond, IncreaseComputeBond,
        WithdrawComputeBond, FinalizeComputeBondWithdrawal, PayInsuranceClaim, X402Settle, TreasuryDeposit,
        IncreaseValidatorStake, RegisterValidator, ExitValidator, ClaimNodeAlias, BindNodeAlias, ReleaseNodeAlias,
        UpdateValidatorMetadata, RegisterIdentity>;

    // A default-constructed payload holds the first alternative, Transfer with amount 0, so there
    // is no empty state to test for. The position of an alternative is not written to the JSON,
    // but moving another one to the front would change that default.
    Variant value;

    TransactionType() = default;
    // Not explicit, so a payload struct can be passed straight to Transaction::create. The
    // constraint takes this template out of the running for types the variant cannot hold; without
    // it, copying a non-const TransactionType would pick this constructor over the copy
    // constructor and fail to compile.
    template <class T, class = std::enable_if_t<std::is_constructible_v<Variant, T&&>>>
    TransactionType(T&& v) : value(std::forward<T>(v)) {}

    // The variant's tag ("Transfer", ...).
    const char* name() const;
};

// The compact JSON text of a payload, exactly as it enters the transaction
// hash: amounts as plain decimal numbers of any size, bytes as arrays of
// decimal numbers, minimal string escaping, no whitespace.
std::string tx_type_json_text(const TransactionType& tx_type);

// An amount as a JSON value: a number when it fits in 64 bits, else its
// decimal digits as a string.
nlohmann::ordered_json u128_to_json_value(u128 amount);

// The payload as an ordered JSON value for the transaction objects sent to
// the node: the same shape as tx_type_json_text, with amounts written by
// u128_to_json_value.
nlohmann::ordered_json serialize_tx_type(const TransactionType& tx_type);

// A plain record without a cached digest: hash() rebuilds its input on every call. Changing a
// field after signing therefore leaves a signature that belongs to the earlier digest.
struct Transaction {
    std::uint64_t chain_id = 0;
    Bytes32 from{};
    Bytes32 to{};
    std::uint64_t nonce = 0;
    std::uint64_t gas_limit = 0;
    std::uint64_t gas_price = 0;
    std::int64_t timestamp = 0;  // milliseconds since the Unix epoch
    TransactionType tx_type;
    // Once set, its bytes enter hash_input between the payload text and the key length, so hash()
    // no longer gives the digest of the unsigned record. Take the digest to sign while this is
    // absent.
    std::optional<Bytes> signature;  // absent on every transaction this client builds
    Bytes pq_public_key;              // the signer's ML-DSA-65 verifying key

    // A new transaction stamped with the current time, without signature.
    static Transaction create(std::uint64_t chain_id, const Bytes32& from, const Bytes32& to, std::uint64_t nonce,
                              TransactionType tx_type, std::uint64_t gas_limit, std::uint64_t gas_price,
                              Bytes pq_public_key);

    // The bytes hashed by hash(): little-endian header fields, the payload's
    // JSON text, the signature when present, the key length (4 bytes LE) and
    // the key.
    Bytes hash_input() const;
    // SHA-256 of hash_input().
    Bytes32 hash() const;
};

// Current UTC wall-clock time in whole milliseconds since the Unix epoch.
std::int64_t now_unix_millis();

}  // namespace velkor::types
