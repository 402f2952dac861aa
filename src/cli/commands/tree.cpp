#include "cli/commands/tree.hpp"

#include <utility>

#include "cli/commands/args.hpp"

namespace velkor::cli {

// Row order is a contract with the Commands variant: `train` is the 49th row and TrainCommand the
// 49th alternative, both at index 48. The static_assert in the header compares only the variant's
// size with kCommandCount, so two swapped rows still compile and would send a word to the wrong
// record. A row too many is a compile error, but a row too few leaves an empty name and about text
// at the end. To add a command, change the row, the alternative and the count together. The extern
// declaration in the header gives this constexpr array external linkage.
constexpr std::array<CommandRow, kCommandCount> kCommandRows = {{
    {"join", "Join the Velkor Network (one-click participate)"},
    {"setup", "Guided setup — join the network, provide, validate, or bootstrap a private network"},
    {"node", "Node management commands"},
    {"wallet", "Wallet management commands"},
    {"model", "Model management commands"},
    {"stake", "Staking commands"},
    {"governance", "Governance commands"},
    {"provider", "Provider management commands"},
    {"schedule", "Provider schedule management"},
    {"inference", "Inference commands"},
    {"identity", "Identity management commands (VDIP)"},
    {"payment", "Payment protocol commands (MPP / x402)"},
    {"agent", "AI agent management commands"},
    {"canton", "Canton/DAML integration commands"},
    {"escrow", "Escrow and payment channel commands"},
    {"task", "Task marketplace commands"},
    {"marketplace", "Agent marketplace commands"},
    {"shell", "Interactive access to rented hardware (service key + passkey sign-in)"},
    {"skill", "Skill registry commands"},
    {"tool", "Tool registry commands (MCP server management)"},
    {"mcp", "MCP plugin host — operator credential vault + subprocess control"},
    {"resources", "Unified resource discovery + invocation + child-agent spawn"},
    {"token", "Token management commands (create, query, cross-VM transfers)"},
    {"contract", "Contract deployment commands"},
    {"bridge", "Cross-chain bridge commands (quote, execute, status, routes)"},
    {"debridge", "deBridge cross-chain operations (search tokens, create tx, swap)"},
    {"lifi", "LI.FI cross-chain aggregator (chains, tokens, routes, quotes, status)"},
    {"nft", "NFT collection and token commands (ERC-721/1155)"},
    {"compliance", "ERC-3643 compliance commands (KYC, accreditation, freeze)"},
    {"crosschain", "ERC-7802 cross-chain token commands (mint/burn via authorized bridges)"},
    {"events", "Event streaming commands (subscribe, history, webhooks)"},
    {"crypto", "Cryptographic operations (sign, verify, encrypt, decrypt, hash, keygen)"},
    {"tee", "TEE operations (detect, attest, verify, seal, unseal, providers)"},
    {"zk", "Zero-knowledge proof operations (prove, verify, keygen, circuits)"},
    {"vrf", "VRF operations (prove, verify, keygen) — RFC 9381 ECVRF-EDWARDS25519-SHA512-TAI"},
    {"cortex", "Cortex recurrent-depth reasoning (register, list, reason) — priced, signed, settled"},
    {"custody", "Custody & wallet operations (create, export, import, limits, session)"},
    {"passkey", "Passkey-first wallet onboarding + custody (enrollment, recovery, session keys, hardware signers)"},
    {"app", "Application management (register, users, funding, sponsoring, stats)"},
    {"site", "Static-site hosting (deploy, get, list, remove, aliases)"},
    {"function", "Function hosting (deploy, get, list, remove) — wasi:http components"},
    {"machine", "Machine hosting (deploy, get, list, remove, status) — Firecracker microVMs"},
    {"lease", "Hosting leases (list, get) — on-ledger placement records with per-hour price"},
    {"ap2", "AP2 (Agent Payments Protocol): mandate verify, validate, info"},
    {"erc8004", "ERC-8004 Trustless Agents Registry: derive-id, encode-register, feedback, validation"},
    {"wormhole", "Wormhole cross-chain: chain-id, parse-vaa, bridge"},
    {"ccip", "Chainlink CCIP regulated rail: get-fee, send, track, lanes, token-pool, rate-limits, bridge"},
    {"cct", "VLKR CCT (Chainlink Cross-Chain Token) pool inspection: list-pools, get-pool"},
    {"train", "Velkor Train — decentralized verifiable foundation-model training"},
    {"media-gen", "Velkor Media Gen — decentralized generative image and video"},
    {"forecast", "Timeseries forecasting (TimesFM 2.5, TiRex)"},
    {"embed-text", "Text embeddings (Qwen3-Embedding, EmbeddingGemma, BGE-M3)"},
    {"embed-image", "Image embeddings (CLIP, SigLIP2, DINOv3)"},
    {"segment", "Image segmentation (SAM 2, EdgeSAM, MobileSAM)"},
    {"text-segment", "Open-vocabulary text-promptable segmentation (SAM 3, SAM 3.1)"},
    {"detect", "Object detection (RF-DETR, D-FINE)"},
    {"transcribe", "Audio transcription / ASR (Moonshine, Distil-Whisper, Parakeet, Canary)"},
    {"embed-video", "Video embeddings (catalog scaffolding for V-JEPA / VideoMAE)"},
    {"auth", "OAuth 2.1 + DPoP auth: refresh access tokens, link wallet for auth"},
    {"aap", "AAP (Agent Access Protocol) — alias for `auth`. AAP is the agent-facing layering on top of OAuth 2.1 + DPoP + RAR; the underlying RPCs are the same `velkor_*Token*` / wallet-link methods exposed by `auth`"},
    {"8004", "ERC-8004 Trustless Agents Registry — alias for `erc8004` with the canonical short name from EIP-8004"},
    {"x402", "x402 (Coinbase HTTP-402 micropayment protocol): list-schemes, pay"},
    {"reputation", "Provider reputation: get current score"},
    {"approval", "Pending approvals from delegated machines: list, get, decide"},
    {"dispute", "Channel-dispute inspection: status by id, list-by-channel"},
    {"interop", "Agent interop: saga workflows + DID envelope verification"},
    {"capital", "Capital Intent: agentic capital allocation over tokenized assets"},
    {"provenance", "C2PA-style content provenance manifests (EU AI Act §50(2))"},
    {"bond", "AgentBond surety primitive (Spec 9): post, increase, withdraw, get, list"},
    {"insurance", "Insurance claims (Spec 9): file, list, get, pool"},
    {"capability", "Agent capability registry: list, attestations, agent-attestations, best-agent"},
    {"validator", "Validator set (Dynamic Validator Set): register, exit, update-metadata, get, list"},
    {"memory", "Agent memory tier: grant, recall (vector / text / hybrid RRF k=60), archive, list"},
    {"da", "Committee data availability: challenge, challenges, availability, committee, blobs"},
    {"iroh", "Iroh content-addressed transport: info, endpoint-id, alpns, publish, fetch"},
    {"adaptive-burn", "Adaptive-burn governance dial: config, metrics, recommendation, proposals"},
    {"seed-agent", "SeedAgent treasury / charter / registry (Spec 10): earmark, charter(s), list, activity"},
    {"erc7683", "ERC-7683 cross-chain intent settler (Spec 4): get / list / record-fill / get-fill / list-fills"},
    {"erc7579", "ERC-7579 modular validator modules: install / uninstall / is-installed (smart account custody)"},
    {"pq-hybrid", "PQ-hybrid signing helpers: info / send / inspect (Ed25519 + ML-DSA-65 composite)"},
    {"admin", "Operator admin: api-key issuance / revocation / listing (`X-Velkor-Admin-Token`)"},
    {"treasury", "Treasury multisig withdrawals: add/remove withdrawer, threshold, approve, execute, pending"},
    {"key", "Self-managed API keys: list-mine / revoke-mine (subject-gated via `X-Velkor-Api-Key`)"},
    {"workflow", "Multi-party saga workflows: open / step / verify / compensate / finalize / mirror-to-canton / verify-did-envelope"},
    {"eip7702", "EIP-7702 (Set EOA Account Code) helpers: signing-hash / build-designator / parse-designator / protocol-info"},
    {"permit2", "Permit2 SignatureTransfer: domain-separator / digest / verify-and-consume / nonce-used"},
    {"secure-mint", "Secure-Mint registry: set-policy / get-policy / clear-policy / check / apply / record-burn"},
    {"stable-asset", "Stable-asset issuance: register / get / mint / redeem an issuer's stable unit"},
    {"urwa", "ERC-7943 (uRWA) tokenized RWA compliance: kill-switch / freeze / forced-transfer"},
    {"ivms101", "IVMS101 Travel Rule envelope: compute canonical SHA-256 binding hash"},
    {"attested-clock", "TEE-attested clock: AttestedTimestamp envelope for long-running workflows"},
    {"bridge-fee", "Bridge fee in VLKR: quote destination-native bridge fees in VLKR + list sponsorship pools"},
    {"wormhole-ntt", "Wormhole NTT (Native Token Transfers): list chain catalog"},
    {"hyperlane", "Hyperlane V3 messaging with sovereign Velkor-ISM: list-chains / dispatch / quote-dispatch / get-message"},
    {"axelar", "Axelar GMP cross-chain calls: list-chains / call-contract / pay-gas / get-message"},
    {"babylon", "Babylon Bitcoin staking finality providers: register / list / submit / total-stake / delegations"},
    {"caip", "CAIP discovery (`ChainAgnostic/namespaces#184`): caip2 / caip10 / caip19"},
    {"ibc-eureka", "IBC-Eureka light-client surface"},
    {"near-chain-sig", "NEAR Chain Signatures helpers"},
    {"bitvm2", "BitVM2 / Clementine v2 peg surface"},
    {"hyperbridge", "Hyperbridge ISMP surface"},
    {"stargate-v2", "Stargate V2 Hydra surface"},
    {"siwv", "Sign-In With Velkor (EIP-4361-shaped)"},
    {"keri", "KERI Key Event Log helpers"},
    {"institution", "Institution identity (`did:velkor:institution:<lei>:<uuid>`)"},
    {"global-supply", "Global supply accounting (precompile 0x1021)"},
    {"presign", "DKLS23 pre-signing pool + PKR scheduler observability"},
    {"moe", "Decentralized Mixture-of-Experts serving"},
    {"discover", "Local-network discovery: local peers, reachability, node profile"},
    {"cluster", "Local-network cluster planning"},
    {"database", "Distributed databases: create, query, scale, and issue connections"},
    {"device", "Devices bound to an identity, and machine ownership"},
    {"rails", "Settlement rails and micropayment routing"},
    {"interaction", "Interaction receipts: read and verify the accounting layer"},
    {"files", "Tenant object storage: upload, list, download, and delete files"},
    {"status", "Live resource and traffic status for this node"},
    {"rpc", "Discover and call any JSON-RPC method this node serves"},
    {"visibility", "Control what this node advertises to the network"},
    {"chat", "Interactive chat with AI models"},
    {"hardware", "Show hardware profile"},
    {"set-username", "Set your Velkor username"},
    {"faucet", "Request testnet VLKR tokens from faucet"},
    {"info", "Show network information"},
    {"version", "Show version information"},
}};

// These four records are declared beside the command set, so their argument tables live here too.
// The faucet address is bound with `pos` and is therefore given by position, without an option
// name, as in `faucet 0x...`. The info command starts from the shared rpc option and changes just
// its help text, so the binding stays the same as for other commands. `detailed` is a plain flag
// whose record field starts as false, which is the value when the flag is absent.
VELKOR_ARGS(HardwareCmd,
    args::format<&Self::format>())

VELKOR_ARGS(FaucetCmd,
    pos<&Self::address>("address").value_name("ADDRESS").help("Your wallet address (hex, e.g. 0x...)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(InfoCmd,
    args::rpc<&Self::rpc>().help("RPC endpoint to query"))

VELKOR_ARGS(VersionCmd,
    flag<&Self::detailed>("detailed", "detailed").help("Show detailed version information"))

// The command words and their about texts come from kCommandRows, so the
// table is written once.
VELKOR_GRAMMAR_FN(Commands) {
    using namespace grammar;
    // The lambda exists to obtain the index pack I = 0..123 from make_index_sequence and is called
    // on the spot. The array must be static because the spec below keeps a span over it: a span
    // owns nothing, and an automatic array would be gone once the function returned. Being
    // constexpr, the whole table is worked out at compile time, which is also why kCommandRows has
    // to be constexpr and defined above this point.
    static constexpr auto subs_ = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<SubSpec, kCommandCount>{
            SubSpec{kCommandRows[I].name, kCommandRows[I].about, {}, &spec_of<std::variant_alternative_t<I, Commands>>}...};
    }(std::make_index_sequence<kCommandCount>{});
    // The entries have to exist before this line, as the group is built over a view of them and
    // not from a list of its own. The order of the sub-commands is thus the order of the table.
    static constexpr CommandSpec spec_ = group<Commands>(std::span<const SubSpec>(subs_));
    return spec_;
}

// The verbose flag and the format option belong to the Cli record and are marked with glob(),
// while `command` names the field that receives the chosen alternative. Cli::format has no initial
// value in the record, so "text" comes from def() here when the option is not given; verbose needs
// no default because the record already starts it as false.
VELKOR_ARGS_WITH_SUB(Cli, command,
    flag<&Self::verbose>("verbose", "verbose").shrt('v').glob().help("Enable verbose logging"),
    opt<&Self::format>("format", "format").value_name("FORMAT").def("text").glob().help("Output format (text, json)"))

const grammar::ProgramSpec& program_spec() {
    // A function-local static is built once, on the first call, and that initialization is
    // thread-safe in C++11 and later. It also avoids depending on the order in which globals of
    // different source files are set up. The program stores the address of the Cli spec, so
    // command_spec must return a reference to an object that outlives this function. The
    // type_identity argument is an empty tag that picks the overload for Cli without creating a
    // Cli. Callers get a reference that stays valid until static objects are destroyed at exit.
    static const grammar::ProgramSpec program{
        "velkor", "0.2.0", "Velkor Network CLI \u2014 AI-Native, Agentic, Tokenized Settlement Layer",
        &command_spec(std::type_identity<Cli>{})};
    return program;
}

}  // namespace velkor::cli
