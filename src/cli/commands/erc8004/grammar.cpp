// The command-line grammar of `erc8004` and `8004`.
#include "cli/args.hpp"
#include "cli/commands/erc8004/erc8004.hpp"
#include "cli/commands/words.hpp"

namespace velkor::cli::erc8004 {

namespace {
// Agent ids stay text all the way to the node, since a uint256 does not fit a built-in integer.
// That is also why both decimal and hex are accepted: the text is not converted here.
constexpr std::string_view kAgentIdHelp = "Agent id (uint256 \u2014 accepts decimal or 0x-prefixed hex)";
// Also used for the agent_id option of encode-validation-request, which spells out its own option
// instead of calling agent_id() so that it can show this text.
constexpr std::string_view kSubjectHelp = "Subject agent id (uint256 \u2014 accepts decimal or 0x-prefixed hex)";
// A bytes32 is 64 hex digits after the prefix. The length is stated for the user and is not
// enforced by the option.
constexpr std::string_view kFeedbackIdHelp = "Feedback id (0x-prefixed bytes32)";
// Shared by the two decode commands, whose input is what a contract call returned rather than
// something the user composes.
constexpr std::string_view kReturnDataHelp = "ABI-encoded return data (0x-prefixed hex)";
// Setting and getting metadata must use the same key, so both options share one description.
constexpr std::string_view kMetadataKeyHelp = "Metadata key string";
// The validation response and the validation lookup both refer back to an earlier request by its
// hash, so both take this text.
constexpr std::string_view kRequestHashFromRequestHelp =
    "Request hash from the matching validationRequest (0x-prefixed bytes32)";

// M is a pointer to the field that receives the value, such as &EncodeSetMetadataCmd::agent_id.
// Making it a template parameter lets one builder serve records of unrelated types, and constexpr
// lets the result go into the compile-time tables below.
template <auto M>
constexpr grammar::ArgSpec agent_id() {
    // The first name matches the record's field, the second is the flag typed after the two
    // dashes. Changing the flag here changes it for every command that calls this builder.
    return grammar::opt<M>("agent_id", "agent-id").value_name("AGENT_ID").help(kAgentIdHelp);
}
// Kept apart from agent_id() because the flag differs: the feedback commands that use it take
// --subject-agent-id, and their records name the field the same way.
template <auto M>
constexpr grammar::ArgSpec subject_agent_id() {
    return grammar::opt<M>("subject_agent_id", "subject-agent-id").value_name("SUBJECT_AGENT_ID").help(kSubjectHelp);
}
// For commands that address one feedback entry by its id. The lookup in EncodeGetFeedbackCmd takes
// a number in its index option instead and does not use this.
template <auto M>
constexpr grammar::ArgSpec feedback_id() {
    return grammar::opt<M>("feedback_id", "feedback-id").value_name("FEEDBACK_ID").help(kFeedbackIdHelp);
}
// The decode commands pair this with the rpc option and nothing else, because the function being
// decoded is fixed by the sub-command.
template <auto M>
constexpr grammar::ArgSpec return_data() {
    return grammar::opt<M>("return_data", "return-data").value_name("RETURN_DATA").help(kReturnDataHelp);
}
}  // namespace

// One grammar for each record made from AgentIdCmd: getAgent, getAgentURI and getAgentWallet.
// Calls is deduced from the tag argument, an empty object that selects the overload by type, so no
// record has to exist. A further call with the same single id needs only an alias in the header
// and its place in the variant and the sub-command table.
template <class Calls>
const grammar::CommandSpec& command_spec(std::type_identity<AgentIdCmd<Calls>>) {
    using Self = AgentIdCmd<Calls>;
    // Static storage is required, because the spec below is built from a span over this array and
    // a span does not keep its elements alive. Each Calls type gets its own copy, with member
    // pointers into its own record.
    static constexpr grammar::ArgSpec args_[] = {agent_id<&Self::agent_id>(), args::rpc<&Self::rpc>()};
    // Must follow args_, which it views. As a constexpr value it is built by the compiler, so no
    // start-up order between source files is involved.
    static constexpr grammar::CommandSpec spec_ = grammar::record<Self>(std::span<const grammar::ArgSpec>(args_));
    // Returning a reference is valid after the function ends because spec_ is static, and repeated
    // calls for one record type give the same object.
    return spec_;
}

// The same scheme for the records made from AgentFeedbackCmd: revokeFeedback, isFeedbackRevoked
// and getFeedbackResponses. appendResponse needs the same two ids plus a response URI, so it has a
// record and an argument list of its own further down.
template <class Calls>
const grammar::CommandSpec& command_spec(std::type_identity<AgentFeedbackCmd<Calls>>) {
    using Self = AgentFeedbackCmd<Calls>;
    // The entries must point into this record type, hence Self and not the AgentIdCmd used above,
    // even though the agent_id fields have the same name and type.
    static constexpr grammar::ArgSpec args_[] = {agent_id<&Self::agent_id>(), feedback_id<&Self::feedback_id>(),
                                                 args::rpc<&Self::rpc>()};
    // The array's length is taken from its initializer, so adding an option above needs no count
    // to be changed here.
    static constexpr grammar::CommandSpec spec_ = grammar::record<Self>(std::span<const grammar::ArgSpec>(args_));
    return spec_;
}

// register() takes no arguments, so the connection option is all this command has. In the
// sub-command table at the end, the entries name no record type; they stand in the order of the
// alternatives in Erc8004Command, starting with this one, and a new sub-command has to take the
// same position in both lists.
VELKOR_ARGS(EncodeRegisterCmd, args::rpc<&Self::rpc>())

VELKOR_ARGS(EncodeRegisterWithUriCmd,
    opt<&Self::agent_uri>("agent_uri", "agent-uri").value_name("AGENT_URI")
        .help("Agent URI (e.g. https://agent.example.com/.well-known/agent.json or ipfs://...)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(EncodeRegisterWithMetadataCmd,
    opt<&Self::agent_uri>("agent_uri", "agent-uri").value_name("AGENT_URI").help("Agent URI"),
    opt<&Self::entries>("entries", "entry").value_name("KEY=HEX_VALUE")
        .help("Metadata entries as repeated `key=hexvalue` (e.g. `--entry name=0x6e616d65`)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(DecodeGetAgentCmd, return_data<&Self::return_data>(), args::rpc<&Self::rpc>())

VELKOR_ARGS(EncodeFeedbackCmd,
    subject_agent_id<&Self::subject_agent_id>(),
    opt<&Self::rating>("rating", "rating").value_name("RATING").help("Rating in range [-128, 127]"),
    opt<&Self::context_uri>("context_uri", "context-uri").value_name("CONTEXT_URI").def("")
        .help("Optional feedback context URI"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(EncodeValidationRequestCmd,
    opt<&Self::validator_address>("validator_address", "validator-address").value_name("VALIDATOR_ADDRESS")
        .help("Validator address (0x-prefixed 20-byte EVM address)"),
    opt<&Self::agent_id>("agent_id", "agent-id").value_name("AGENT_ID").help(kSubjectHelp),
    opt<&Self::request_uri>("request_uri", "request-uri").value_name("REQUEST_URI").def("")
        .help("Resolvable URI to the work being validated"),
    opt<&Self::request_hash>("request_hash", "request-hash").value_name("REQUEST_HASH")
        .help("Request hash \u2014 32-byte commitment over the work (0x-prefixed bytes32)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(EncodeValidationResponseCmd,
    opt<&Self::request_hash>("request_hash", "request-hash").value_name("REQUEST_HASH")
        .help(kRequestHashFromRequestHelp),
    opt<&Self::response>("response", "response").value_name("RESPONSE").help("Quality score 0..=100"),
    opt<&Self::response_uri>("response_uri", "response-uri").value_name("RESPONSE_URI")
        .help("Resolvable URI to proof material"),
    opt<&Self::response_hash>("response_hash", "response-hash").value_name("RESPONSE_HASH")
        .help("Response hash \u2014 32-byte commitment over the response payload (0x-prefixed bytes32)"),
    opt<&Self::tag>("tag", "tag").value_name("TAG")
        .help("Categorical label (e.g. \"valid\", \"invalid\", \"abstain\")"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(EncodeSetAgentUriCmd,
    agent_id<&Self::agent_id>(),
    opt<&Self::metadata_uri>("metadata_uri", "metadata-uri").value_name("METADATA_URI")
        .help("Updated metadata URI"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(EncodeSetAgentWalletCmd,
    agent_id<&Self::agent_id>(),
    opt<&Self::new_wallet>("new_wallet", "new-wallet").value_name("NEW_WALLET")
        .help("New wallet address (0x-prefixed 20-byte EVM address)"),
    opt<&Self::deadline>("deadline", "deadline").value_name("DEADLINE")
        .help("Authorization deadline (uint256, low 64 bits used)"),
    opt<&Self::signature>("signature", "signature").value_name("SIGNATURE")
        .help("Authorization signature (0x-prefixed hex)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(EncodeSetMetadataCmd,
    agent_id<&Self::agent_id>(),
    opt<&Self::metadata_key>("metadata_key", "metadata-key").value_name("METADATA_KEY").help(kMetadataKeyHelp),
    opt<&Self::metadata_value>("metadata_value", "metadata-value").value_name("METADATA_VALUE")
        .help("Metadata value (0x-prefixed hex bytes)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(EncodeGetMetadataCmd,
    agent_id<&Self::agent_id>(),
    opt<&Self::metadata_key>("metadata_key", "metadata-key").value_name("METADATA_KEY").help(kMetadataKeyHelp),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(DecodeGetMetadataCmd, return_data<&Self::return_data>(), args::rpc<&Self::rpc>())

VELKOR_ARGS(EncodeAppendResponseCmd,
    agent_id<&Self::agent_id>(),
    feedback_id<&Self::feedback_id>(),
    opt<&Self::response_uri>("response_uri", "response-uri").value_name("RESPONSE_URI")
        .help("Response URI (e.g. https://...)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(EncodeGetFeedbackCmd,
    subject_agent_id<&Self::subject_agent_id>(),
    opt<&Self::index>("index", "index").value_name("INDEX").help("Feedback index (uint256)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(EncodeGetFeedbackCountCmd, subject_agent_id<&Self::subject_agent_id>(), args::rpc<&Self::rpc>())

VELKOR_ARGS(EncodeGetValidationCmd,
    opt<&Self::request_hash>("request_hash", "request-hash").value_name("REQUEST_HASH")
        .help(kRequestHashFromRequestHelp),
    args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(Erc8004Command,
    {"encode-register", "Build calldata for register() (Jan 2026 revision no-arg overload)"},
    {"encode-register-with-uri", "Build calldata for register(string agentURI) (Jan 2026 revision overload)"},
    {"encode-register-with-metadata",
     "Build calldata for register(string,(string,bytes)[]) (Jan 2026 revision overload)"},
    {"encode-get", "Build calldata for getAgent(uint256)"},
    {"decode-get", "Decode the ABI return of getAgent()"},
    {"encode-feedback", "Build calldata for submitFeedback(bytes32, int8, string)"},
    {"encode-validation-request",
     "Build calldata for validationRequest(address,uint256,string,bytes32) per ERC-8004"},
    {"encode-validation-response",
     "Build calldata for validationResponse(bytes32,uint8,string,bytes32,string) per ERC-8004"},
    {"encode-set-agent-uri", "Build calldata for setAgentURI(uint256, string) per ERC-8004 (Jan 2026 revision)"},
    {"encode-set-agent-wallet",
     "Build calldata for setAgentWallet(uint256, address, uint256, bytes) per ERC-8004 (Jan 2026 revision)"},
    {"encode-set-metadata",
     "Build calldata for setMetadata(uint256, string, bytes) per ERC-8004 (Jan 2026 revision)"},
    {"encode-get-metadata", "Build calldata for getMetadata(uint256, string) per ERC-8004 (Jan 2026 revision)"},
    {"decode-get-metadata", "Decode the ABI return of getMetadata()"},
    {"encode-get-agent-uri", "Build calldata for getAgentURI(uint256) per ERC-8004 (Jan 2026 revision)"},
    {"encode-get-agent-wallet", "Build calldata for getAgentWallet(uint256) per ERC-8004 (Jan 2026 revision)"},
    {"encode-revoke-feedback",
     "Build calldata for revokeFeedback(uint256, bytes32) per ERC-8004 (Jan 2026 revision)"},
    {"encode-append-response",
     "Build calldata for appendResponse(uint256, bytes32, string) per ERC-8004 (Jan 2026 revision)"},
    {"encode-is-feedback-revoked",
     "Build calldata for isFeedbackRevoked(uint256, bytes32) per ERC-8004 (Jan 2026 revision)"},
    {"encode-get-feedback-responses",
     "Build calldata for getFeedbackResponses(uint256, bytes32) per ERC-8004 (Jan 2026 revision)"},
    {"encode-get-feedback", "Build calldata for getFeedback(bytes32, uint256)"},
    {"encode-get-feedback-count", "Build calldata for getFeedbackCount(bytes32)"},
    {"encode-get-validation", "Build calldata for getValidation(bytes32)"})

VELKOR_COMMAND_WORD(Erc8004Command, run_erc8004)

}  // namespace velkor::cli::erc8004
