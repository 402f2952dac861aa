/*
 * Ties the command words of the CLI to the code behind them. A table holds one row per word with
 * its help text and two function pointers, one giving the word's grammar and one running it. The
 * root grammar is generated from that table, so the words the parser knows and the words the
 * lookup finds cannot drift apart. A caller parses against program_spec, then uses
 * find_command_word to get from a name to its row and so to its runner. The tables are
 * compile-time constants that are never changed, so they need no setup call and no locking.
 */
#include "cli/commands/words.hpp"

#include <algorithm>

// Each word defines these two in its own translation unit (VELKOR_COMMAND_WORD).
#define VELKOR_WORD_ENTRY(ns)                                                                   \
    namespace velkor::cli::ns {                                                                 \
    const grammar::CommandSpec& word_grammar();                                                 \
    void run_word(grammar::Matches& matches, const std::function<void()>& ready);              \
    }
// Each use opens velkor::cli::<ns> by itself, so the list has to stand at file scope; inside
// namespace velkor::cli it would declare velkor::cli::velkor::cli::join and the table would not
// find it. These are declarations only. A word used in the table but not declared here fails to
// compile, and one declared and used but defined nowhere fails at link time, because the table
// takes its address. A new word therefore needs a line here, a row in the table and its own
// definitions.
VELKOR_WORD_ENTRY(join)
VELKOR_WORD_ENTRY(setup)
VELKOR_WORD_ENTRY(node)
VELKOR_WORD_ENTRY(wallet)
VELKOR_WORD_ENTRY(model)
VELKOR_WORD_ENTRY(stake)
VELKOR_WORD_ENTRY(governance)
VELKOR_WORD_ENTRY(provider)
VELKOR_WORD_ENTRY(schedule)
VELKOR_WORD_ENTRY(inference)
VELKOR_WORD_ENTRY(identity)
VELKOR_WORD_ENTRY(payment)
VELKOR_WORD_ENTRY(agent)
VELKOR_WORD_ENTRY(canton)
VELKOR_WORD_ENTRY(escrow)
VELKOR_WORD_ENTRY(task)
VELKOR_WORD_ENTRY(marketplace)
VELKOR_WORD_ENTRY(shell)
VELKOR_WORD_ENTRY(skill)
VELKOR_WORD_ENTRY(tool)
VELKOR_WORD_ENTRY(mcp)
VELKOR_WORD_ENTRY(resources)
VELKOR_WORD_ENTRY(token)
VELKOR_WORD_ENTRY(contract)
VELKOR_WORD_ENTRY(bridge)
VELKOR_WORD_ENTRY(debridge)
VELKOR_WORD_ENTRY(lifi)
VELKOR_WORD_ENTRY(nft)
VELKOR_WORD_ENTRY(compliance)
VELKOR_WORD_ENTRY(crosschain)
VELKOR_WORD_ENTRY(events)
VELKOR_WORD_ENTRY(crypto_cmd)
VELKOR_WORD_ENTRY(tee)
VELKOR_WORD_ENTRY(zk)
VELKOR_WORD_ENTRY(vrf)
VELKOR_WORD_ENTRY(cortex)
VELKOR_WORD_ENTRY(custody)
VELKOR_WORD_ENTRY(passkey)
VELKOR_WORD_ENTRY(app)
VELKOR_WORD_ENTRY(site)
VELKOR_WORD_ENTRY(function)
VELKOR_WORD_ENTRY(machine)
VELKOR_WORD_ENTRY(lease)
VELKOR_WORD_ENTRY(ap2)
VELKOR_WORD_ENTRY(erc8004)
VELKOR_WORD_ENTRY(wormhole)
VELKOR_WORD_ENTRY(ccip)
VELKOR_WORD_ENTRY(cct)
VELKOR_WORD_ENTRY(train)
VELKOR_WORD_ENTRY(media_gen)
VELKOR_WORD_ENTRY(forecast)
VELKOR_WORD_ENTRY(embed_text)
VELKOR_WORD_ENTRY(embed_image)
VELKOR_WORD_ENTRY(segment)
VELKOR_WORD_ENTRY(text_segment)
VELKOR_WORD_ENTRY(detect)
VELKOR_WORD_ENTRY(transcribe)
VELKOR_WORD_ENTRY(embed_video)
VELKOR_WORD_ENTRY(auth)
VELKOR_WORD_ENTRY(x402)
VELKOR_WORD_ENTRY(reputation)
VELKOR_WORD_ENTRY(approval)
VELKOR_WORD_ENTRY(dispute)
VELKOR_WORD_ENTRY(interop)
VELKOR_WORD_ENTRY(capital)
VELKOR_WORD_ENTRY(provenance)
VELKOR_WORD_ENTRY(bond)
VELKOR_WORD_ENTRY(insurance)
VELKOR_WORD_ENTRY(capability)
VELKOR_WORD_ENTRY(validator)
VELKOR_WORD_ENTRY(memory)
VELKOR_WORD_ENTRY(da)
VELKOR_WORD_ENTRY(iroh)
VELKOR_WORD_ENTRY(adaptive_burn)
VELKOR_WORD_ENTRY(seed_agent)
VELKOR_WORD_ENTRY(erc7683)
VELKOR_WORD_ENTRY(erc7579)
VELKOR_WORD_ENTRY(pq_hybrid)
VELKOR_WORD_ENTRY(admin)
VELKOR_WORD_ENTRY(treasury)
VELKOR_WORD_ENTRY(key)
VELKOR_WORD_ENTRY(workflow)
VELKOR_WORD_ENTRY(eip7702)
VELKOR_WORD_ENTRY(permit2)
VELKOR_WORD_ENTRY(secure_mint)
VELKOR_WORD_ENTRY(stable_asset)
VELKOR_WORD_ENTRY(urwa)
VELKOR_WORD_ENTRY(ivms101)
VELKOR_WORD_ENTRY(attested_clock)
VELKOR_WORD_ENTRY(bridge_fee)
VELKOR_WORD_ENTRY(wormhole_ntt)
VELKOR_WORD_ENTRY(hyperlane)
VELKOR_WORD_ENTRY(axelar)
VELKOR_WORD_ENTRY(babylon)
VELKOR_WORD_ENTRY(caip)
VELKOR_WORD_ENTRY(ibc_eureka)
VELKOR_WORD_ENTRY(near_chain_sig)
VELKOR_WORD_ENTRY(bitvm2)
VELKOR_WORD_ENTRY(hyperbridge)
VELKOR_WORD_ENTRY(stargate_v2)
VELKOR_WORD_ENTRY(siwv)
VELKOR_WORD_ENTRY(keri)
VELKOR_WORD_ENTRY(institution)
VELKOR_WORD_ENTRY(global_supply)
VELKOR_WORD_ENTRY(presign)
VELKOR_WORD_ENTRY(moe)
VELKOR_WORD_ENTRY(discover)
VELKOR_WORD_ENTRY(cluster)
VELKOR_WORD_ENTRY(database)
VELKOR_WORD_ENTRY(device)
VELKOR_WORD_ENTRY(rails)
VELKOR_WORD_ENTRY(interaction)
VELKOR_WORD_ENTRY(files)
VELKOR_WORD_ENTRY(status)
VELKOR_WORD_ENTRY(rpc)
VELKOR_WORD_ENTRY(visibility)
VELKOR_WORD_ENTRY(chat)
VELKOR_WORD_ENTRY(hardware)
VELKOR_WORD_ENTRY(username)
VELKOR_WORD_ENTRY(faucet)
VELKOR_WORD_ENTRY(info)
VELKOR_WORD_ENTRY(version)
#undef VELKOR_WORD_ENTRY

namespace velkor::cli {

// Expands to two initializers, the grammar function and then the run function, which fill the last
// two places of a row in that order. VELKOR_WORD(join) becomes &join::word_grammar,
// &join::run_word. It must not be wrapped in parentheses, which would turn the comma into an
// operator and leave a single value. The namespace is looked up from velkor::cli, so the macro
// works only inside it.
#define VELKOR_WORD(ns) &ns::word_grammar, &ns::run_word

// The typed word and the C++ namespace are separate things. A word may hold a hyphen or start with
// a digit, which an identifier cannot, so "media-gen" maps to media_gen and "8004" to erc8004;
// "crypto" maps to crypto_cmd and "set-username" to username. Two rows may share one namespace:
// "aap" runs the same code as "auth", and "8004" the same as "erc8004". The number of rows has to
// equal kCommandCount. Too many do not compile, but std::array accepts too few and fills the rest
// with empty rows, so change the count together with the list.
constexpr std::array<CommandRow, kCommandCount> kCommandRows = {{
    {"join", "Join the Velkor Network (one-click participate)", VELKOR_WORD(join)},
    {"setup", "Guided setup — join the network, provide, validate, or bootstrap a private network", VELKOR_WORD(setup)},
    {"node", "Node management commands", VELKOR_WORD(node)},
    {"wallet", "Wallet management commands", VELKOR_WORD(wallet)},
    {"model", "Model management commands", VELKOR_WORD(model)},
    {"stake", "Staking commands", VELKOR_WORD(stake)},
    {"governance", "Governance commands", VELKOR_WORD(governance)},
    {"provider", "Provider management commands", VELKOR_WORD(provider)},
    {"schedule", "Provider schedule management", VELKOR_WORD(schedule)},
    {"inference", "Inference commands", VELKOR_WORD(inference)},
    {"identity", "Identity management commands (VDIP)", VELKOR_WORD(identity)},
    {"payment", "Payment protocol commands (MPP / x402)", VELKOR_WORD(payment)},
    {"agent", "AI agent management commands", VELKOR_WORD(agent)},
    {"canton", "Canton/DAML integration commands", VELKOR_WORD(canton)},
    {"escrow", "Escrow and payment channel commands", VELKOR_WORD(escrow)},
    {"task", "Task marketplace commands", VELKOR_WORD(task)},
    {"marketplace", "Agent marketplace commands", VELKOR_WORD(marketplace)},
    {"shell", "Interactive access to rented hardware (service key + passkey sign-in)", VELKOR_WORD(shell)},
    {"skill", "Skill registry commands", VELKOR_WORD(skill)},
    {"tool", "Tool registry commands (MCP server management)", VELKOR_WORD(tool)},
    {"mcp", "MCP plugin host — operator credential vault + subprocess control", VELKOR_WORD(mcp)},
    {"resources", "Unified resource discovery + invocation + child-agent spawn", VELKOR_WORD(resources)},
    {"token", "Token management commands (create, query, cross-VM transfers)", VELKOR_WORD(token)},
    {"contract", "Contract deployment commands", VELKOR_WORD(contract)},
    {"bridge", "Cross-chain bridge commands (quote, execute, status, routes)", VELKOR_WORD(bridge)},
    {"debridge", "deBridge cross-chain operations (search tokens, create tx, swap)", VELKOR_WORD(debridge)},
    {"lifi", "LI.FI cross-chain aggregator (chains, tokens, routes, quotes, status)", VELKOR_WORD(lifi)},
    {"nft", "NFT collection and token commands (ERC-721/1155)", VELKOR_WORD(nft)},
    {"compliance", "ERC-3643 compliance commands (KYC, accreditation, freeze)", VELKOR_WORD(compliance)},
    {"crosschain", "ERC-7802 cross-chain token commands (mint/burn via authorized bridges)", VELKOR_WORD(crosschain)},
    {"events", "Event streaming commands (subscribe, history, webhooks)", VELKOR_WORD(events)},
    {"crypto", "Cryptographic operations (sign, verify, encrypt, decrypt, hash, keygen)", VELKOR_WORD(crypto_cmd)},
    {"tee", "TEE operations (detect, attest, verify, seal, unseal, providers)", VELKOR_WORD(tee)},
    {"zk", "Zero-knowledge proof operations (prove, verify, keygen, circuits)", VELKOR_WORD(zk)},
    {"vrf", "VRF operations (prove, verify, keygen) — RFC 9381 ECVRF-EDWARDS25519-SHA512-TAI", VELKOR_WORD(vrf)},
    {"cortex", "Cortex recurrent-depth reasoning (register, list, reason) — priced, signed, settled", VELKOR_WORD(cortex)},
    {"custody", "Custody & wallet operations (create, export, import, limits, session)", VELKOR_WORD(custody)},
    {"passkey", "Passkey-first wallet onboarding + custody (enrollment, recovery, session keys, hardware signers)", VELKOR_WORD(passkey)},
    {"app", "Application management (register, users, funding, sponsoring, stats)", VELKOR_WORD(app)},
    {"site", "Static-site hosting (deploy, get, list, remove, aliases)", VELKOR_WORD(site)},
    {"function", "Function hosting (deploy, get, list, remove) — wasi:http components", VELKOR_WORD(function)},
    {"machine", "Machine hosting (deploy, get, list, remove, status) — Firecracker microVMs", VELKOR_WORD(machine)},
    {"lease", "Hosting leases (list, get) — on-ledger placement records with per-hour price", VELKOR_WORD(lease)},
    {"ap2", "AP2 (Agent Payments Protocol): mandate verify, validate, info", VELKOR_WORD(ap2)},
    {"erc8004", "ERC-8004 Trustless Agents Registry: derive-id, encode-register, feedback, validation", VELKOR_WORD(erc8004)},
    {"wormhole", "Wormhole cross-chain: chain-id, parse-vaa, bridge", VELKOR_WORD(wormhole)},
    {"ccip", "Chainlink CCIP regulated rail: get-fee, send, track, lanes, token-pool, rate-limits, bridge", VELKOR_WORD(ccip)},
    {"cct", "VLKR CCT (Chainlink Cross-Chain Token) pool inspection: list-pools, get-pool", VELKOR_WORD(cct)},
    {"train", "Velkor Train — decentralized verifiable foundation-model training", VELKOR_WORD(train)},
    {"media-gen", "Velkor Media Gen — decentralized generative image and video", VELKOR_WORD(media_gen)},
    {"forecast", "Timeseries forecasting (TimesFM 2.5, TiRex)", VELKOR_WORD(forecast)},
    {"embed-text", "Text embeddings (Qwen3-Embedding, EmbeddingGemma, BGE-M3)", VELKOR_WORD(embed_text)},
    {"embed-image", "Image embeddings (CLIP, SigLIP2, DINOv3)", VELKOR_WORD(embed_image)},
    {"segment", "Image segmentation (SAM 2, EdgeSAM, MobileSAM)", VELKOR_WORD(segment)},
    {"text-segment", "Open-vocabulary text-promptable segmentation (SAM 3, SAM 3.1)", VELKOR_WORD(text_segment)},
    {"detect", "Object detection (RF-DETR, D-FINE)", VELKOR_WORD(detect)},
    {"transcribe", "Audio transcription / ASR (Moonshine, Distil-Whisper, Parakeet, Canary)", VELKOR_WORD(transcribe)},
    {"embed-video", "Video embeddings (catalog scaffolding for V-JEPA / VideoMAE)", VELKOR_WORD(embed_video)},
    {"auth", "OAuth 2.1 + DPoP auth: refresh access tokens, link wallet for auth", VELKOR_WORD(auth)},
    {"aap", "AAP (Agent Access Protocol) — alias for `auth`. AAP is the agent-facing layering on top of OAuth 2.1 + DPoP + RAR; the underlying RPCs are the same `velkor_*Token*` / wallet-link methods exposed by `auth`", VELKOR_WORD(auth)},
    {"8004", "ERC-8004 Trustless Agents Registry — alias for `erc8004` with the canonical short name from EIP-8004", VELKOR_WORD(erc8004)},
    {"x402", "x402 (Coinbase HTTP-402 micropayment protocol): list-schemes, pay", VELKOR_WORD(x402)},
    {"reputation", "Provider reputation: get current score", VELKOR_WORD(reputation)},
    {"approval", "Pending approvals from delegated machines: list, get, decide", VELKOR_WORD(approval)},
    {"dispute", "Channel-dispute inspection: status by id, list-by-channel", VELKOR_WORD(dispute)},
    {"interop", "Agent interop: saga workflows + DID envelope verification", VELKOR_WORD(interop)},
    {"capital", "Capital Intent: agentic capital allocation over tokenized assets", VELKOR_WORD(capital)},
    {"provenance", "C2PA-style content provenance manifests (EU AI Act §50(2))", VELKOR_WORD(provenance)},
    {"bond", "AgentBond surety primitive (Spec 9): post, increase, withdraw, get, list", VELKOR_WORD(bond)},
    {"insurance", "Insurance claims (Spec 9): file, list, get, pool", VELKOR_WORD(insurance)},
    {"capability", "Agent capability registry: list, attestations, agent-attestations, best-agent", VELKOR_WORD(capability)},
    {"validator", "Validator set (Dynamic Validator Set): register, exit, update-metadata, get, list", VELKOR_WORD(validator)},
    {"memory", "Agent memory tier: grant, recall (vector / text / hybrid RRF k=60), archive, list", VELKOR_WORD(memory)},
    {"da", "Committee data availability: challenge, challenges, availability, committee, blobs", VELKOR_WORD(da)},
    {"iroh", "Iroh content-addressed transport: info, endpoint-id, alpns, publish, fetch", VELKOR_WORD(iroh)},
    {"adaptive-burn", "Adaptive-burn governance dial: config, metrics, recommendation, proposals", VELKOR_WORD(adaptive_burn)},
    {"seed-agent", "SeedAgent treasury / charter / registry (Spec 10): earmark, charter(s), list, activity", VELKOR_WORD(seed_agent)},
    {"erc7683", "ERC-7683 cross-chain intent settler (Spec 4): get / list / record-fill / get-fill / list-fills", VELKOR_WORD(erc7683)},
    {"erc7579", "ERC-7579 modular validator modules: install / uninstall / is-installed (smart account custody)", VELKOR_WORD(erc7579)},
    {"pq-hybrid", "PQ-hybrid signing helpers: info / send / inspect (Ed25519 + ML-DSA-65 composite)", VELKOR_WORD(pq_hybrid)},
    {"admin", "Operator admin: api-key issuance / revocation / listing (`X-Velkor-Admin-Token`)", VELKOR_WORD(admin)},
    {"treasury", "Treasury multisig withdrawals: add/remove withdrawer, threshold, approve, execute, pending", VELKOR_WORD(treasury)},
    {"key", "Self-managed API keys: list-mine / revoke-mine (subject-gated via `X-Velkor-Api-Key`)", VELKOR_WORD(key)},
    {"workflow", "Multi-party saga workflows: open / step / verify / compensate / finalize / mirror-to-canton / verify-did-envelope", VELKOR_WORD(workflow)},
    {"eip7702", "EIP-7702 (Set EOA Account Code) helpers: signing-hash / build-designator / parse-designator / protocol-info", VELKOR_WORD(eip7702)},
    {"permit2", "Permit2 SignatureTransfer: domain-separator / digest / verify-and-consume / nonce-used", VELKOR_WORD(permit2)},
    {"secure-mint", "Secure-Mint registry: set-policy / get-policy / clear-policy / check / apply / record-burn", VELKOR_WORD(secure_mint)},
    {"stable-asset", "Stable-asset issuance: register / get / mint / redeem an issuer's stable unit", VELKOR_WORD(stable_asset)},
    {"urwa", "ERC-7943 (uRWA) tokenized RWA compliance: kill-switch / freeze / forced-transfer", VELKOR_WORD(urwa)},
    {"ivms101", "IVMS101 Travel Rule envelope: compute canonical SHA-256 binding hash", VELKOR_WORD(ivms101)},
    {"attested-clock", "TEE-attested clock: AttestedTimestamp envelope for long-running workflows", VELKOR_WORD(attested_clock)},
    {"bridge-fee", "Bridge fee in VLKR: quote destination-native bridge fees in VLKR + list sponsorship pools", VELKOR_WORD(bridge_fee)},
    {"wormhole-ntt", "Wormhole NTT (Native Token Transfers): list chain catalog", VELKOR_WORD(wormhole_ntt)},
    {"hyperlane", "Hyperlane V3 messaging with sovereign Velkor-ISM: list-chains / dispatch / quote-dispatch / get-message", VELKOR_WORD(hyperlane)},
    {"axelar", "Axelar GMP cross-chain calls: list-chains / call-contract / pay-gas / get-message", VELKOR_WORD(axelar)},
    {"babylon", "Babylon Bitcoin staking finality providers: register / list / submit / total-stake / delegations", VELKOR_WORD(babylon)},
    {"caip", "CAIP discovery (`ChainAgnostic/namespaces#184`): caip2 / caip10 / caip19", VELKOR_WORD(caip)},
    {"ibc-eureka", "IBC-Eureka light-client surface", VELKOR_WORD(ibc_eureka)},
    {"near-chain-sig", "NEAR Chain Signatures helpers", VELKOR_WORD(near_chain_sig)},
    {"bitvm2", "BitVM2 / Clementine v2 peg surface", VELKOR_WORD(bitvm2)},
    {"hyperbridge", "Hyperbridge ISMP surface", VELKOR_WORD(hyperbridge)},
    {"stargate-v2", "Stargate V2 Hydra surface", VELKOR_WORD(stargate_v2)},
    {"siwv", "Sign-In With Velkor (EIP-4361-shaped)", VELKOR_WORD(siwv)},
    {"keri", "KERI Key Event Log helpers", VELKOR_WORD(keri)},
    {"institution", "Institution identity (`did:velkor:institution:<lei>:<uuid>`)", VELKOR_WORD(institution)},
    {"global-supply", "Global supply accounting (precompile 0x1021)", VELKOR_WORD(global_supply)},
    {"presign", "DKLS23 pre-signing pool + PKR scheduler observability", VELKOR_WORD(presign)},
    {"moe", "Decentralized Mixture-of-Experts serving", VELKOR_WORD(moe)},
    {"discover", "Local-network discovery: local peers, reachability, node profile", VELKOR_WORD(discover)},
    {"cluster", "Local-network cluster planning", VELKOR_WORD(cluster)},
    {"database", "Distributed databases: create, query, scale, and issue connections", VELKOR_WORD(database)},
    {"device", "Devices bound to an identity, and machine ownership", VELKOR_WORD(device)},
    {"rails", "Settlement rails and micropayment routing", VELKOR_WORD(rails)},
    {"interaction", "Interaction receipts: read and verify the accounting layer", VELKOR_WORD(interaction)},
    {"files", "Tenant object storage: upload, list, download, and delete files", VELKOR_WORD(files)},
    {"status", "Live resource and traffic status for this node", VELKOR_WORD(status)},
    {"rpc", "Discover and call any JSON-RPC method this node serves", VELKOR_WORD(rpc)},
    {"visibility", "Control what this node advertises to the network", VELKOR_WORD(visibility)},
    {"chat", "Interactive chat with AI models", VELKOR_WORD(chat)},
    {"hardware", "Show hardware profile", VELKOR_WORD(hardware)},
    {"set-username", "Set your Velkor username", VELKOR_WORD(username)},
    {"faucet", "Request testnet VLKR tokens from faucet", VELKOR_WORD(faucet)},
    {"info", "Show network information", VELKOR_WORD(info)},
    {"version", "Show version information", VELKOR_WORD(version)},
}};

#undef VELKOR_WORD

// Finds the row for a typed word, or gives nullptr when there is none, so callers must check
// before using it. The match is on the whole name and is case-sensitive: "wallet" is found, while
// "Wallet", "wal" and an empty name are not. Aliases need no special handling, since they are rows
// of their own. The pointer leads into the constant table, so it stays valid for the whole run and
// must not be freed.
const CommandRow* find_command_word(std::string_view name) {
    // A plain scan from the first row, which is cheap for a table of this size and leaves the rows
    // free to stand in any order. They need not be sorted, but names should stay unique: with a
    // duplicate, the earlier row would win and the later one could never be reached.
    const auto* row = std::find_if(kCommandRows.begin(), kCommandRows.end(),
                                   [&](const CommandRow& r) { return r.name == name; });
    // The end position is one past the last row and must not be read, so it is turned into nullptr
    // here instead of being handed to the caller.
    return row == kCommandRows.end() ? nullptr : row;
}

// The global options, and the command words as the sub-commands of the
// program; reading it reads the global options only.
VELKOR_GRAMMAR_FN(Cli) {
    using namespace grammar;
    using Self = Cli;
    // Each option is bound to its field of Cli through a member pointer in the template argument,
    // so renaming or removing the field breaks the build here and not the parsing at run time.
    // Without the format option the value is "text". The array is static because the spec below
    // keeps only a span over it; a plain local would be gone once the function returned.
    static constexpr ArgSpec args_[] = {
        flag<&Self::verbose>("verbose", "verbose").shrt('v').glob().help("Enable verbose logging"),
        opt<&Self::format>("format", "format").value_name("FORMAT").def("text").glob().help("Output format (text, json)"),
    };
    // Builds one sub-command entry per table row at compile time. The index sequence runs from 0
    // to kCommandCount - 1 and the pack expands in that order, so the entries keep the order of
    // the table. Index 3, for example, gives "wallet" with its help text and
    // &wallet::word_grammar. Adding a row to the table is enough for it to appear here.
    static constexpr auto subs_ = []<std::size_t... I>(std::index_sequence<I...>) {
        // The grammar function is stored, not called. It is an ordinary function defined in
        // another translation unit, so a call could not be part of a constant expression, and the
        // root grammar can be built without touching the grammar of a single word. The run
        // function is not copied, which is why a parsed name has to go back through
        // find_command_word to be run.
        return std::array<SubSpec, kCommandCount>{
            SubSpec{kCommandRows[I].name, kCommandRows[I].about, {}, kCommandRows[I].grammar}...};
    }(std::make_index_sequence<kCommandCount>{});
    // The lambda allows a constant to be built in steps: it starts from the options and then sets
    // the remaining members. It has to come after args_ and subs_, whose addresses it stores.
    // Since those are static, their addresses are constants, and the whole spec can be fixed at
    // compile time.
    static constexpr CommandSpec spec_ = [] {
        CommandSpec s = record<Cli>(std::span<const ArgSpec>(args_));
        // record was given the options only, so the command words are attached here. Without this
        // step the root grammar would have its two global options and no sub-commands.
        s.subs = std::span<const SubSpec>(subs_);
        // Both settings concern a command line without a command word. They are set separately
        // because there are two such cases: nothing typed at all, and global options with no word
        // after them, as in -v alone.
        s.subcommand_required = true;
        s.help_on_empty = true;
        return s;
    }();
    // Hands out a reference to the one static spec, not a copy. Callers may keep its address, as
    // program_spec does.
    return spec_;
}

// Gives the description of the whole program: its name, version, tagline and root grammar. Every
// call returns the same object, which callers share and cannot modify through the const reference.
const grammar::ProgramSpec& program_spec() {
    // Built on the first call, and the language guarantees that this happens once even if several
    // threads arrive together. The empty type_identity<Cli> only selects the overload for Cli, so
    // no Cli object has to exist yet. The address of the result is stored, which is valid because
    // the root grammar is returned by reference to a static object; a grammar function returning
    // by value could not be used this way.
    static const grammar::ProgramSpec program{
        "velkor", "0.2.0", "Velkor Network CLI \u2014 AI-Native, Agentic, Tokenized Settlement Layer",
        &command_spec(std::type_identity<Cli>{})};
    return program;
}

}  // namespace velkor::cli
