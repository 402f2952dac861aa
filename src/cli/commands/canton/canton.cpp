// `canton`: grammar and run operation. Every sub-command prints its header,
// does its local work (fields, files, JSON options), sets up one client with
// the credentials its record carries, and sends one call. `contracts` and
// `submit` read their JSON options last, once their spinner shows.
#include "cli/commands/canton/canton.hpp"

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "types/encoding.hpp"
#include "types/error.hpp"
#include "types/utf8.hpp"

namespace velkor::cli::canton {

namespace {
// Read for the api-key option of every tenant sub-command; the two key help texts above the
// grammar belong to it.
constexpr std::string_view kApiKeyEnv = "VELKOR_API_KEY";
// The name is also spelled out in the token help texts and in kMissingAdminToken, so a change has
// to reach those as well.
constexpr std::string_view kAdminTokenEnv = "VELKOR_ADMIN_TOKEN";
constexpr std::string_view kNetworkEnv = "VELKOR_CANTON_NETWORK";
constexpr std::string_view kLongKey =
    "Operator-issued Velkor API key (vlk_...) with scope `canton`. Falls back to the VELKOR_API_KEY env var when "
    "omitted";
constexpr std::string_view kShortKey = "Operator-issued Velkor API key (vlk_...) with scope `canton`";
constexpr std::string_view kLongToken =
    "Operator admin token (`X-Velkor-Admin-Token`). Falls back to `VELKOR_ADMIN_TOKEN` env var";
constexpr std::string_view kShortToken =
    "Operator admin token (`X-Velkor-Admin-Token`). Falls back to `VELKOR_ADMIN_TOKEN`";
// Tenant and operator sub-commands share the option and its variable but not the advice: a tenant
// may have to choose a network, while an operator can rely on a default.
constexpr std::string_view kTenantNetwork =
    "Canton network to target. Required when the key authorizes more than one; the node names the authorized set "
    "when it is missing";
constexpr std::string_view kOperatorNetwork = "Canton network to target. Omit for the operator default";
// Thrown by endpoint_of and not by the grammar, so the user sees it after the sub-command's
// header.
constexpr std::string_view kMissingAdminToken = "missing admin token (pass --admin-token or set VELKOR_ADMIN_TOKEN)";

// The connection options, with the help texts each record gives them (none
// when empty). Secrets name their variable in help, never its value.
template <auto Rpc>
constexpr grammar::ArgSpec rpc_opt(std::string_view help) {
    // The member pointer is a template argument, so one helper serves every record while the
    // option's name and default stay the same throughout.
    return grammar::opt<Rpc>("rpc", "rpc").def(grammar::kDefaultRpc).help(help);
}
template <auto Key>
constexpr grammar::ArgSpec api_key_opt(std::string_view help) {
    // Registered with env_var, whereas the network below uses env_var_shown, because a key is a
    // secret and a network name is not.
    return grammar::opt<Key>("api_key", "api-key").env_var(kApiKeyEnv).help(help);
}
template <auto Token>
constexpr grammar::ArgSpec admin_token_opt(std::string_view help) {
    return grammar::opt<Token>("admin_token", "admin-token").env_var(kAdminTokenEnv).help(help);
}
template <auto Network>
constexpr grammar::ArgSpec network_opt(std::string_view help) {
    return grammar::opt<Network>("canton_network", "canton-network").env_var_shown(kNetworkEnv).help(help);
}
}  // namespace

// These macros expand to a comma-separated run of option specs and rely on a type named Self at
// the place of use. They are macros because a function could not return several entries into an
// argument list. All three are undefined again after the last grammar.
#define VELKOR_TENANT(rpc_help, key_help)                                                      \
    rpc_opt<&Self::rpc>(rpc_help), api_key_opt<&Self::api_key>(key_help),                     \
        network_opt<&Self::canton_network>(kTenantNetwork)
// Swaps the API key for the admin token. That one member is also what endpoint_of tests to tell
// operator records from tenant ones, so a record should carry the set that matches its grammar.
#define VELKOR_OPERATOR(rpc_help, token_help)                                                  \
    rpc_opt<&Self::rpc>(rpc_help), admin_token_opt<&Self::admin_token>(token_help),           \
        network_opt<&Self::canton_network>(kOperatorNetwork)
// Shared by `submit` and `submit-with-mandate`, whose records must both have these members. Which
// of them are required depends on the command type, a rule the grammar only describes;
// daml_command_params enforces it.
#define VELKOR_DAML_ARGS                                                                                        \
    opt<&Self::command_type>("command_type", "command-type").help("Command type: `create` or `exercise`"),     \
        opt<&Self::template_id>("template", "template").help("DAML template ID (required for both create and exercise)"), \
        opt<&Self::create_arguments>("create_arguments", "create-arguments")                                   \
            .help("JSON object holding the create arguments (required when `--command-type create`)"),         \
        opt<&Self::contract_id>("contract_id", "contract-id")                                                  \
            .help("Existing contract id (required when `--command-type exercise`)"),                            \
        opt<&Self::choice>("choice", "choice").help("Choice name (required when `--command-type exercise`)"),  \
        opt<&Self::choice_argument>("choice_argument", "choice-argument")                                      \
            .help("JSON object holding the choice argument (required when `--command-type exercise`)"),        \
        opt<&Self::act_as>("act_as", "act-as")                                                                 \
            .help("Submit as an explicit party instead of the key's primary party. The node authorizes it "    \
                  "against the key's `can_act_as_parties`")

// Written out by hand because this is a template: it yields a separate spec for each R, where
// VELKOR_ARGS is given one concrete record. The type_identity argument carries no data and only
// selects the overload.
template <class R>
const grammar::CommandSpec& command_spec(std::type_identity<CantonSimpleCmd<R>>) {
    using Self = CantonSimpleCmd<R>;
    // Both objects are static since the spec is built over a span of this array and then returned
    // by reference; locals would be gone when the caller reads them.
    static constexpr grammar::ArgSpec args_[] = {VELKOR_TENANT("RPC endpoint", kLongKey)};
    static constexpr grammar::CommandSpec spec_ = grammar::record<Self>(std::span<const grammar::ArgSpec>(args_));
    return spec_;
}
template <class R>
const grammar::CommandSpec& command_spec(std::type_identity<CantonAdminSimpleCmd<R>>) {
    using Self = CantonAdminSimpleCmd<R>;
    // The same construction as for the tenant template, with the operator's options. The two
    // overloads cannot be merged without losing the difference in credentials.
    static constexpr grammar::ArgSpec args_[] = {VELKOR_OPERATOR("RPC endpoint", kLongToken)};
    static constexpr grammar::CommandSpec spec_ = grammar::record<Self>(std::span<const grammar::ArgSpec>(args_));
    return spec_;
}

// Some options are typed differently from the member they fill: `templates` is --template,
// `template_ids` is --template-id and `party_id_hint` is --hint. In the grant-rights block
// can_act_as is an option with the default "true", so it takes a value and can be switched off,
// while can_read_as is a flag that is merely present or not. The req() marks on the two template
// lists demand at least one entry.
VELKOR_ARGS(CantonDomainsCmd, VELKOR_TENANT("RPC endpoint", kLongKey))
VELKOR_ARGS(CantonContractsCmd,
    opt<&Self::templates>("templates", "template").req()
        .help("Template ID to query (repeat to include multiple). At least one template id is required by the Canton "
              "v2 active-contracts endpoint"),
    opt<&Self::query>("query", "query")
        .help("Optional JSON object applied as a structural filter against `createArguments`. Example: "
              "'{\"owner\":\"alice\"}'"),
    VELKOR_TENANT("RPC endpoint", kLongKey))
VELKOR_ARGS(CantonSubmitCmd, VELKOR_DAML_ARGS, VELKOR_TENANT("RPC endpoint", kLongKey))
VELKOR_ARGS(CantonSubmitWithMandateCmd,
    opt<&Self::checkout_vdc>("checkout_vdc", "checkout-vdc")
        .help("Path to a JSON file holding the AP2 checkout mandate (a signed verifiable credential)"),
    opt<&Self::payment_vdc>("payment_vdc", "payment-vdc").help("Path to a JSON file holding the AP2 payment mandate"),
    VELKOR_DAML_ARGS,
    VELKOR_TENANT("RPC endpoint", kShortKey))
VELKOR_ARGS(CantonGetTransactionCmd,
    opt<&Self::update_id>("update_id", "update-id").help("Hex update id (Canton 3.5+ rejects bare labels)"),
    VELKOR_TENANT("", ""))
VELKOR_ARGS(CantonUploadDarCmd,
    args::path<&Self::file>("file", "file").help("Path to the .dar file on disk"), VELKOR_OPERATOR("", ""))
VELKOR_ARGS(CantonAllocatePartyCmd,
    opt<&Self::party_id_hint>("party_id_hint", "hint")
        .help("Human-readable party id hint (e.g. \"alice-test\"). The participant appends `::<participant-hash>` "
              "to produce the fully-qualified id"),
    opt<&Self::display_name>("display_name", "display-name").help("Optional display name metadata"),
    VELKOR_OPERATOR("", ""))
VELKOR_ARGS(CantonGrantRightsCmd,
    opt<&Self::party>("party", "party").help("Fully-qualified party id (`<hint>::<participant-hash>`)"),
    opt<&Self::user_id>("user_id", "user-id")
        .help("User id (omit to grant to the OAuth principal's own user `<client_id>@clients`)"),
    opt<&Self::can_act_as>("can_act_as", "can-act-as").def("true").help("Grant `CanActAs` (default: true)"),
    flag<&Self::can_read_as>("can_read_as", "can-read-as").help("Grant `CanReadAs` (default: false)"),
    opt<&Self::identity_provider_id>("identity_provider_id", "identity-provider-id")
        .help("Canton IdentityProviderConfig id the user lives under (required for IDP-scoped users; omit for the "
              "participant's default IDP)"),
    VELKOR_OPERATOR("", ""))
VELKOR_ARGS(CantonListRightsCmd,
    opt<&Self::user_id>("user_id", "user-id").help("User id (omit to list rights for the participant's own principal)"),
    VELKOR_OPERATOR("", ""))
VELKOR_ARGS(CantonListAnalyticsCmd,
    rpc_opt<&Self::rpc>("RPC endpoint"),
    admin_token_opt<&Self::admin_token>(kLongToken),
    opt<&Self::key_id>("key_id", "key-id")
        .help("Narrow the result to a single tenant by API-key handle (`key_id`, the 16-hex prefix of the SHA-256 of "
              "the key). Optional"),
    network_opt<&Self::canton_network>(kOperatorNetwork))
VELKOR_ARGS(CantonAggregateAnalyticsCmd,
    opt<&Self::group_by>("group_by", "group-by").def("subject").help("Bucket label: `subject` (default) or `key_id`"),
    VELKOR_OPERATOR("RPC endpoint", kShortToken))
VELKOR_ARGS(CantonWatchPartyCmd,
    opt<&Self::party>("party", "party").help("Fully-qualified party id (`<hint>::<participant-hash>`) to watch"),
    opt<&Self::template_ids>("template_ids", "template-id").req()
        .help("Template ids to filter on (repeatable, at least one required)"),
    VELKOR_TENANT("", ""))
VELKOR_ARGS(CantonIdpCreateCmd,
    opt<&Self::identity_provider_id>("identity_provider_id", "identity-provider-id")
        .help("IDP identifier (per Canton, unique per participant)"),
    opt<&Self::issuer_url>("issuer_url", "issuer-url").help("OAuth issuer URL"),
    opt<&Self::jwks_url>("jwks_url", "jwks-url").help("OAuth JWKS URL"),
    opt<&Self::audience>("audience", "audience").help("OAuth audience claim Canton expects on the tenant's JWT"),
    VELKOR_OPERATOR("", ""))
VELKOR_ARGS(CantonIdpDeleteCmd,
    opt<&Self::identity_provider_id>("identity_provider_id", "identity-provider-id").help("IDP identifier to delete"),
    VELKOR_OPERATOR("", ""))
VELKOR_ARGS(CantonMirrorWorkflowCmd,
    opt<&Self::workflow_id>("workflow_id", "workflow-id").help("Workflow id (32-byte hex, with or without 0x prefix)"),
    opt<&Self::synchronizer_id>("synchronizer_id", "synchronizer-id").help("Synchronizer id to mirror the workflow into"),
    VELKOR_OPERATOR("", ""))
VELKOR_ARGS(CantonMirrorObligationCmd,
    opt<&Self::obligation_id>("obligation_id", "obligation-id").help("Obligation id (32-byte hex)"),
    opt<&Self::parent_contract_id>("parent_contract_id", "parent-contract-id").help("Parent WorkflowAnchor contract id"),
    VELKOR_OPERATOR("", ""))

#undef VELKOR_TENANT
#undef VELKOR_OPERATOR
#undef VELKOR_DAML_ARGS

VELKOR_SUBCOMMANDS(CantonCommand,
    {"domains", "List configured Canton synchronizer domains"},
    {"contracts", "Query active DAML contracts (requires at least one template id)"},
    {"submit", "Submit a DAML create or exercise command"},
    {"submit-with-mandate", "Submit a DAML command bound to an AP2 mandate pair (agent write path)"},
    {"health", "Combined health probe (`/livez` + `/readyz` + `/v2/version`)"},
    {"version", "Participant version + CIP feature flags (`GET /v2/version`)"},
    {"my-user", "OAuth principal's Canton user record (`GET /v2/users/<client_id>@clients`, CIP-26)"},
    {"parties", "Operator-only: list every party known to the participant (`GET /v2/parties/known`)"},
    {"packages", "Operator-only: list every DAML package installed on the participant (`GET /v2/packages`)"},
    {"coin-balance", "Operator-only: CIP-56 Canton Coin balance (sums every `Splice.Amulet:Amulet` contract)"},
    {"fee-schedule", "Canton fee schedule from the latest `Splice.AmuletRules:AmuletRules` contract"},
    {"connected-synchronizers", "Connected synchronizers for the participant's party"},
    {"get-transaction", "Fetch a Canton transaction tree by hex update id"},
    {"upload-dar", "Operator-only: upload a DAR (DAML Archive) to the participant via `POST /v2/packages`"},
    {"allocate-party", "Operator-only: allocate a new party on the participant via `POST /v2/parties`"},
    {"grant-rights", "Operator-only: grant `CanActAs` / `CanReadAs` rights on a party to a user (CIP-26)"},
    {"list-rights", "Operator-only: list rights granted to a Canton user (`GET /v2/users/{userId}/rights`)"},
    {"my-analytics", "Self-read per-tenant Canton call analytics for the presented API key"},
    {"list-analytics", "Operator admin-read: every per-tenant analytics record"},
    {"aggregate-analytics", "Operator admin-read: per-tenant analytics rolled up into buckets"},
    {"watch-party", "Watch active contracts for an explicit party (key must be authorized for it)"},
    {"idp-create", "Operator-only: register a per-tenant Canton IdentityProviderConfig (Stage 2.b)"},
    {"idp-list", "Operator-only: list every Canton IdentityProviderConfig"},
    {"idp-delete", "Operator-only: delete a Canton IdentityProviderConfig"},
    {"mirror-workflow", "Operator-only: mirror a Velkor workflow into a Canton synchronizer as a WorkflowAnchor"},
    {"mirror-obligation", "Operator-only: mirror an Obligation under an already-mirrored workflow"})

namespace {

// The node and the credentials a record carries. An operator record without
// an admin token stops here, before any spinner or request.
template <class Record>
frame::Endpoint endpoint_of(const Record& c) {
    // Every record has an address and a network, so these are set without a test; only the
    // credential differs.
    frame::Endpoint e{.rpc = c.rpc, .canton_network = c.canton_network};
    // The record's type decides at compile time which branch exists. An operator record never
    // reads an API key, and a tenant record has no token to read.
    if constexpr (requires { c.admin_token; }) {
        // Thrown while the arguments for frame::run are still being prepared, so nothing has been
        // sent at this point.
        if (!c.admin_token) throw Error(std::string(kMissingAdminToken));
        e.admin_token = c.admin_token;
    } else {
        // Unlike the token, a missing key is not refused here; the member is handed on as it is.
        e.api_key = c.api_key;
    }
    return e;
}

// A call whose answer is printed whole, after an optional success line and
// an empty line.
template <class Record>
void run_printing(const Record& c, std::string_view method, ordered_json params, std::string_view spinner,
                  std::string_view success = {}, CallKind kind = CallKind::Query) {
    // Built before the call so that a missing admin token ends the command first. The params were
    // already made by the caller, which means errors in them are reported earlier still.
    const frame::Endpoint endpoint = endpoint_of(c);
    // Designated initialisers have to follow the order in which the members are declared, so keep
    // this order when adding one. The kind stays Query for all callers except the DAR upload.
    frame::run(endpoint, {.method = method,
                          .params = std::move(params),
                          .spinner = spinner,
                          .print = [success](const ordered_json& answer) {
                              // The lambda copies the view and not the text behind it, which is
                              // fine as long as callers pass literals, as they all do here. The
                              // empty line belongs to the success line: without a success text the
                              // JSON follows directly.
                              if (!success.empty()) {
                                  print_success(success);
                                  print_blank_line();
                              }
                              frame::print_json(answer);
                          },
                          .kind = kind});
}

// The DAML create or exercise command of a submission.
template <class Record>
frame::Params daml_command_params(const Record& c) {
    // Used by both submit commands. Every failed check leaves by exception, so a returned object
    // always holds a complete create or exercise command.
    frame::Params p;
    // The comparison is exact, so "Create" with a capital ends in the last branch and is refused.
    if (c.command_type == "create") {
        // The presence check must come before the option is dereferenced in the next step.
        if (!c.create_arguments) throw Error("--create-arguments is required for create commands");
        // The text is parsed so that the node receives a JSON value and not a quoted string. The
        // prefix names the option, as the parser's own message could not.
        ordered_json args = parse_json_option(*c.create_arguments, "--create-arguments is not valid JSON: ");
        // Options that belong to the other type are ignored and not refused: a create command
        // given --choice sends no choice.
        p.add("command_type", "create").add("template_id", c.template_id).add("create_arguments", std::move(args));
    } else if (c.command_type == "exercise") {
        // The checks run one after another and stop at the first gap. If both the contract id and
        // the choice are missing, the user is told about the contract id first and about the
        // choice on the next try.
        if (!c.contract_id) throw Error("--contract-id is required for exercise commands");
        if (!c.choice) throw Error("--choice is required for exercise commands");
        if (!c.choice_argument) throw Error("--choice-argument is required for exercise commands");
        ordered_json argument = parse_json_option(*c.choice_argument, "--choice-argument is not valid JSON: ");
        p.add("command_type", "exercise")
            .add("template_id", c.template_id)
            .add("contract_id", *c.contract_id)
            .add("choice", *c.choice)
            .add("choice_argument", std::move(argument));
    } else {
        // The typed word is repeated in the message so that a misspelling is visible.
        throw Error("Unsupported command type '" + c.command_type + "' (supported: create, exercise)");
    }
    // Applies to both types, hence its place after the branches.
    p.add_opt("act_as", c.act_as);
    return p;
}

// A mandate file: one JSON value.
ordered_json read_json_file_arg(const std::string& path, std::string_view option) {
    // A string_view cannot be joined to text with + here, so the option name is copied into a
    // string first.
    const std::string o(option);
    // Both messages start with the option, so the user can tell which of the two mandate files
    // failed, as in "--payment-vdc could not read 'pay.json'".
    return read_json_file(path, {o + " could not read '" + path + "'", o + " is not valid JSON", true});
}

}  // namespace

template <class R>
void run_steps(const CantonSimpleCmd<R>& c) {
    // Title and method come from R, so a new sub-command without arguments needs only a descriptor
    // type and no function. The header is printed before the credentials are looked at.
    print_header(R::title);
    // Sends an empty JSON object, not null, as the params.
    run_printing(c, R::method, ordered_json::object(), "Querying Canton\u2026");
}

template <class R>
void run_steps(const CantonAdminSimpleCmd<R>& c) {
    // The body matches the tenant overload, but endpoint_of takes its other branch for this record
    // and may throw for a missing token.
    print_header(R::title);
    run_printing(c, R::method, ordered_json::object(), "Querying Canton\u2026");
}

void run_steps(const CantonDomainsCmd& c) {
    print_header("Canton Domains");
    frame::run(endpoint_of(c), {.method = "velkor_listCantonDomains",
                                .spinner = "Loading domains...",
                                .print = [](const ordered_json& answer) {
                                    const ordered_json* enabled = json_member(answer, "enabled");
                                    // Only a real boolean true counts as enabled; a missing
                                    // member, the text "true" or the number 1 all give "No". The
                                    // kind is tested first because get<bool> throws on a value of
                                    // another kind.
                                    const bool on = enabled != nullptr && enabled->is_boolean() && enabled->get<bool>();
                                    print_field("Canton Enabled", on ? "Yes" : "No");
                                    if (!on) {
                                        // With Canton off, the node's own message is the only
                                        // explanation available. It is shown if it is text, and
                                        // the domains are not looked at.
                                        const ordered_json* message = json_member(answer, "message");
                                        if (message != nullptr && message->is_string())
                                            print_info(message->get_ref<const std::string&>());
                                        return;
                                    }
                                    const ordered_json* domains = json_member(answer, "domains");
                                    // A missing or wrong-kind list ends silently after the "Yes"
                                    // line; only a list that is really empty is reported as having
                                    // no domains.
                                    if (domains == nullptr || !domains->is_array()) return;
                                    if (domains->empty()) {
                                        print_info("No Canton domains configured.");
                                        return;
                                    }
                                    std::vector<std::vector<std::string>> rows;
                                    for (const ordered_json& d : *domains) {
                                        // The result is tested for presence and not for its value,
                                        // so a finality of 0 shows "0" and only an unreadable one
                                        // shows "-".
                                        const auto finality = json_member_u64(d, "finality_time_secs");
                                        rows.push_back({text_or(d, "id", "unknown"), text_or(d, "name", "unknown"),
                                                        text_or(d, "native_token", "-"),
                                                        finality ? std::to_string(*finality) : "-"});
                                    }
                                    print_table({"ID", "Name", "Native Token", "Finality (s)"}, rows);
                                }});
}

void run_steps(const CantonContractsCmd& c) {
    print_header("DAML Contracts");
    frame::run(endpoint_of(c), {.method = "velkor_listDamlContracts",
                                .build = [&c] {
                                    // Deferred through build, so the JSON option is parsed once
                                    // the spinner shows and not before the call is set up. The
                                    // reference to the record is sound because the record outlives
                                    // frame::run, which is called right here.
                                    frame::Params params;
                                    // Template ids are always sent, as the grammar requires at
                                    // least one. The filter is added only when given and goes as
                                    // parsed JSON: '{"owner":"alice"}' arrives as an object with
                                    // one member.
                                    params.add("template_ids", c.templates);
                                    if (c.query)
                                        params.add("query", parse_json_option(*c.query, "--query is not valid JSON: "));
                                    return params.take();
                                },
                                .spinner = "Loading contracts...",
                                .print = [](const ordered_json& answer) {
                                    const ordered_json* contracts = json_member(answer, "contracts");
                                    // Without a usable list nothing is printed, not even the total
                                    // line.
                                    if (contracts == nullptr || !contracts->is_array()) return;
                                    if (contracts->empty()) {
                                        print_info("No DAML contracts found.");
                                        return;
                                    }
                                    std::vector<std::vector<std::string>> rows;
                                    for (const ordered_json& k : *contracts) {
                                        // The pointer is null when the contract has no payload,
                                        // which gives an empty cell; anything present is turned
                                        // into text by frame::json_form.
                                        const ordered_json* payload = json_member(k, "payload");
                                        rows.push_back({text_or(k, "contract_id", "unknown"),
                                                        text_or(k, "template_id", "unknown"),
                                                        payload != nullptr ? frame::json_form(*payload) : ""});
                                    }
                                    print_table({"Contract ID", "Template", "Payload"}, rows);
                                    // Counts the elements of the answer's list, which equals the
                                    // number of rows, since the loop drops none.
                                    write_stdout("Total: " + std::to_string(contracts->size()) + " contracts\n");
                                }});
}

void run_steps(const CantonSubmitCmd& c) {
    print_header("Submit DAML Command");
    // The command is assembled inside build, so a missing or malformed option is reported once the
    // spinner shows. The mandate variant does this before its call instead.
    frame::run(endpoint_of(c), {.method = "velkor_submitDamlCommand",
                                .build = [&c] { return daml_command_params(c).take(); },
                                .spinner = "Submitting command...",
                                .print = [&c](const ordered_json& answer) {
                                    print_success("DAML command submitted.");
                                    print_blank_line();
                                    // Type and template are repeated from the command line and not
                                    // from the answer, so they are shown whatever the node
                                    // returns.
                                    print_field("Command Type", c.command_type);
                                    print_field("Template ID", c.template_id);
                                    // Shown only if the answer has them as text, so an answer
                                    // without a choice leaves no empty line.
                                    frame::print_text_fields(answer, {{"Contract ID", "contract_id"}, {"Choice", "choice"}});
                                    // Both pairs hold plain character pointers and so have the
                                    // same type, which the braced list needs in order to be looped
                                    // over.
                                    for (const auto& [label, key] : {std::pair{"Payload", "payload"},
                                                                     std::pair{"Exercise Result", "exercise_result"}}) {
                                        const ordered_json* v = json_member(answer, key);
                                        // A null counts as missing, so an exercise_result of null
                                        // prints no line. Any other kind, including false, 0 or an
                                        // empty object, is printed in pretty form.
                                        if (v != nullptr && !v->is_null()) print_field(label, to_pretty(*v));
                                    }
                                }});
}

void run_steps(const CantonSubmitWithMandateCmd& c) {
    print_header("Submit DAML Command with Mandate");
    // The local work runs in a fixed order: checkout file, payment file, command options, and only
    // then the credentials inside run_printing. With several mistakes at once the user hears of
    // the earliest, and nothing is sent until all of them are gone.
    ordered_json checkout = read_json_file_arg(c.checkout_vdc, "--checkout-vdc");
    ordered_json payment = read_json_file_arg(c.payment_vdc, "--payment-vdc");
    frame::Params params = daml_command_params(c);
    // The mandate is nested beside the command's own members as {"checkout": ..., "payment": ...}.
    // Both documents are moved, so they must not be used after this step.
    params.add("mandate", frame::Params().add("checkout", std::move(checkout)).add("payment", std::move(payment)).take());
    run_printing(c, "velkor_canton_submitWithMandate", params.take(), "Validating mandate and submitting\u2026",
                 "Mandate accepted, DAML command submitted.");
}

void run_steps(const CantonGetTransactionCmd& c) {
    print_header("Canton Get Transaction");
    // The chain is passed without take(), as it converts to the JSON value run_printing expects.
    run_printing(c, "velkor_canton_getTransaction", frame::Params().add("update_id", c.update_id),
                 "Fetching transaction\u2026");
}

void run_steps(const CantonUploadDarCmd& c) {
    print_header("Canton Upload DAR");
    // Declared outside the try block because the output and the request below it still need both
    // values.
    std::string encoded;
    std::size_t size = 0;
    try {
        // Reading and encoding share one handler, so a failure in either is reported with the
        // file's name and before any field line is printed.
        const std::string bytes = read_file_bytes(c.file);
        // Taken from the raw bytes, as base64 makes the text a third longer: a file of 3000 bytes
        // is sent as 4000 characters but reported as 3000.
        size = bytes.size();
        encoded = types::base64_encode(types::as_bytes(bytes));
    } catch (const Error& e) {
        // A path need not be valid UTF-8, so the lossy form is used for display only; the file
        // itself is opened with the original path.
        throw Error("failed to read DAR file " + types::utf8_lossy(c.file) + ": " + e.message());
    }
    print_field("File", types::utf8_lossy(c.file));
    print_field("Size (bytes)", std::to_string(size));
    // The encoded text is moved into the params to avoid copying a large archive.
    run_printing(c, "velkor_canton_uploadDar", frame::Params().add("dar_content_base64", std::move(encoded)),
                 "Uploading DAR\u2026", "DAR uploaded.", CallKind::Work);  // the participant vets the packages first
}

void run_steps(const CantonAllocatePartyCmd& c) {
    print_header("Canton Allocate Party");
    // Shows the hint as typed; the full party id can only come from the answer, since the
    // participant adds its own part.
    print_field("Party ID Hint", c.party_id_hint);
    run_printing(c, "velkor_allocateParty",
                 frame::Params().add("party_id_hint", c.party_id_hint).add_opt("display_name", c.display_name),
                 "Allocating party\u2026", "Party allocated.");
}

// With the defaults, can_act_as true and can_read_as false, a plain call passes. `--can-act-as
// false` alone leaves nothing to grant and is refused; together with --can-read-as it passes as a
// read-only grant.
void run_steps(const CantonGrantRightsCmd& c) {
    // A grant of nothing is refused before anything is printed.
    if (!c.can_act_as && !c.can_read_as) throw Error("At least one of --can-act-as or --can-read-as must be true");
    print_header("Canton Grant User Rights");
    print_field("Party", c.party);
    print_field("Can Act As", c.can_act_as ? "true" : "false");
    print_field("Can Read As", c.can_read_as ? "true" : "false");
    // Both rights are sent even when false, so the node gets the full choice and need not assume a
    // default.
    run_printing(c, "velkor_canton_grantUserRights",
                 frame::Params()
                     .add_opt("user_id", c.user_id)
                     .add("party", c.party)
                     .add("can_act_as", c.can_act_as)
                     .add("can_read_as", c.can_read_as)
                     .add_opt("identity_provider_id", c.identity_provider_id),
                 "Granting rights\u2026", "Rights granted.");
}

void run_steps(const CantonListRightsCmd& c) {
    print_header("Canton List User Rights");
    // The user id goes through add_opt because leaving it out has a meaning of its own: the
    // participant's own principal.
    run_printing(c, "velkor_canton_listUserRights", frame::Params().add_opt("user_id", c.user_id), "Listing rights\u2026");
}

void run_steps(const CantonListAnalyticsCmd& c) {
    print_header("Canton API Key Analytics");
    // The optional key id narrows the list to one tenant; it is a handle and not the key itself.
    run_printing(c, "velkor_canton_listApiKeyAnalytics", frame::Params().add_opt("key_id", c.key_id),
                 "Listing analytics\u2026");
}

void run_steps(const CantonAggregateAnalyticsCmd& c) {
    print_header("Canton Aggregate Analytics");
    // The label is sent as typed, with "subject" when the option is omitted; it is not compared
    // here with the two words the help names.
    run_printing(c, "velkor_canton_aggregateAnalytics", frame::Params().add("group_by", c.group_by),
                 "Aggregating analytics\u2026");
}

void run_steps(const CantonWatchPartyCmd& c) {
    print_header("Canton Watch Party");
    // Sends one call and prints its answer once, like the other sub-commands; following changes
    // means running it again.
    run_printing(c, "velkor_canton_watchParty",
                 frame::Params().add("party", c.party).add("template_ids", c.template_ids), "Watching party\u2026");
}

void run_steps(const CantonIdpCreateCmd& c) {
    print_header("Canton Create IDP");
    // No success text is passed, so the output is the header followed by the node's JSON.
    run_printing(c, "velkor_canton_createIdp",
                 frame::Params()
                     .add("identity_provider_id", c.identity_provider_id)
                     .add("issuer_url", c.issuer_url)
                     .add("jwks_url", c.jwks_url)
                     .add("audience", c.audience),
                 "Creating IDP\u2026");
}

void run_steps(const CantonIdpDeleteCmd& c) {
    print_header("Canton Delete IDP");
    run_printing(c, "velkor_canton_deleteIdp", frame::Params().add("identity_provider_id", c.identity_provider_id),
                 "Deleting IDP\u2026");
}

void run_steps(const CantonMirrorWorkflowCmd& c) {
    print_header("Canton Mirror Workflow");
    // Run this before mirroring an obligation, which needs the contract id of the anchor that
    // stands for the workflow.
    run_printing(c, "velkor_mirrorWorkflowToCanton",
                 frame::Params().add("workflow_id", c.workflow_id).add("synchronizer_id", c.synchronizer_id),
                 "Mirroring workflow\u2026");
}

void run_steps(const CantonMirrorObligationCmd& c) {
    print_header("Canton Mirror Obligation");
    // The parent is the Canton contract id of the WorkflowAnchor and not the Velkor workflow id
    // given to `mirror-workflow`.
    run_printing(c, "velkor_mirrorObligationToCanton",
                 frame::Params().add("obligation_id", c.obligation_id).add("parent_contract_id", c.parent_contract_id),
                 "Mirroring obligation\u2026");
}

void run_canton(const CantonCommand& command) {
    // The generic lambda lets overload resolution choose the steps, with the two templates
    // covering all records that have no arguments of their own. An alternative that fits no
    // overload stops the build. Errors are not caught here and pass on to the caller.
    std::visit([](const auto& c) { run_steps(c); }, command);
}

VELKOR_COMMAND_WORD(CantonCommand, run_canton)

}  // namespace velkor::cli::canton
