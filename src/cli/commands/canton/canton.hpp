/*
 * Defines one plain value type for each sub-command and gathers them in a single variant, which is
 * what `run_canton` receives. Parameterless reads share two templates whose type argument carries
 * the printed title and RPC method, so such a command needs only an alias. The other commands have
 * structs of their own, with required inputs as plain strings and omissible ones as
 * `std::optional`. The credential field tells the two audiences apart: a struct holds either
 * `api_key` or `admin_token`, never both.
 */
#pragma once
// `canton`: a Canton participant reached through the node, which proxies
// every read and write. Tenant sub-commands present an API key (scope
// `canton`), operator sub-commands the admin token; both may name the Canton
// network. Credentials travel only as request headers: never in params,
// never printed.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/common_records.hpp"
#include "cli/grammar/grammar.hpp"

namespace velkor::cli::canton {

// A parameterless read: its header title and method.
template <MethodName Title, MethodName Method>
struct Read {
    // The array behind the title includes the terminating NUL, so one is subtracted: "Canton
    // Health" occupies 14 chars and gives a view of 13. Without that, the NUL would be printed and
    // sent as part of the text.
    static constexpr std::string_view title{Title.text, sizeof(Title.text) - 1};
    static constexpr std::string_view method{Method.text, sizeof(Method.text) - 1};
};

// Tenant reads: `--rpc`, `--api-key`, `--canton-network`.
template <class R>
struct CantonSimpleCmd {
    // The template argument is not stored in any field. It makes each alias a distinct type, so
    // `HealthCmd` and `VersionCmd` can sit in one variant and be told apart although their fields
    // are identical.
    std::string rpc;
    std::optional<std::string> api_key;
    std::optional<std::string> canton_network;
};
// Operator reads: `--rpc`, `--admin-token`, `--canton-network`.
template <class R>
struct CantonAdminSimpleCmd {
    // Kept separate from the tenant template so that an operator read has no place for an API key.
    // Moving an alias from one template to the other changes which credential it can carry.
    std::string rpc;
    std::optional<std::string> admin_token;
    std::optional<std::string> canton_network;
};

using HealthCmd = CantonSimpleCmd<Read<"Canton Health", "velkor_canton_health">>;
using VersionCmd = CantonSimpleCmd<Read<"Canton Version", "velkor_canton_version">>;
using MyUserCmd = CantonSimpleCmd<Read<"Canton My User", "velkor_canton_getMyUser">>;
using PartiesCmd = CantonAdminSimpleCmd<Read<"Canton Parties", "velkor_canton_listParties">>;
using PackagesCmd = CantonAdminSimpleCmd<Read<"Canton Packages", "velkor_canton_listPackages">>;
using CoinBalanceCmd = CantonAdminSimpleCmd<Read<"Canton Coin Balance", "velkor_canton_coinBalance">>;
using FeeScheduleCmd = CantonSimpleCmd<Read<"Canton Fee Schedule", "velkor_canton_feeSchedule">>;
using SynchronizersCmd =
    CantonSimpleCmd<Read<"Canton Connected Synchronizers", "velkor_canton_connectedSynchronizers">>;
using MyAnalyticsCmd = CantonSimpleCmd<Read<"Canton My Analytics", "velkor_canton_getMyAnalytics">>;
using IdpListCmd = CantonAdminSimpleCmd<Read<"Canton IDPs", "velkor_canton_listIdps">>;

// Same fields as `CantonSimpleCmd`, but with no `Read` argument, so neither a title nor a method
// can be taken from this type.
struct CantonDomainsCmd {
    std::string rpc;
    std::optional<std::string> api_key;
    std::optional<std::string> canton_network;
};

struct CantonContractsCmd {
    // An empty list means no template was named; unlike `query`, it has no separate unset state.
    std::vector<std::string> templates;
    std::optional<std::string> query;
    std::string rpc;
    std::optional<std::string> api_key;
    std::optional<std::string> canton_network;
};

// The type accepts any mix of the optional fields, whatever `command_type` says. Code that
// consumes it can't assume, for example, that `choice` comes with a `contract_id`.
struct CantonSubmitCmd {
    std::string command_type;
    // `template` is a C++ keyword, so the field can't take the flag's name.
    std::string template_id;  // --template
    std::optional<std::string> create_arguments;
    std::optional<std::string> contract_id;
    std::optional<std::string> choice;
    std::optional<std::string> choice_argument;
    std::optional<std::string> act_as;
    std::string rpc;
    std::optional<std::string> api_key;
    std::optional<std::string> canton_network;
};

// Repeats the fields of `CantonSubmitCmd` after the two VDC strings. There is no common base, so a
// field added to one has to be added to the other by hand.
struct CantonSubmitWithMandateCmd {
    std::string checkout_vdc;
    std::string payment_vdc;
    std::string command_type;
    std::string template_id;  // --template
    std::optional<std::string> create_arguments;
    std::optional<std::string> contract_id;
    std::optional<std::string> choice;
    std::optional<std::string> choice_argument;
    std::optional<std::string> act_as;
    std::string rpc;
    std::optional<std::string> api_key;
    std::optional<std::string> canton_network;
};

struct CantonGetTransactionCmd {
    std::string update_id;
    std::string rpc;
    std::optional<std::string> api_key;
    std::optional<std::string> canton_network;
};

struct CantonUploadDarCmd {
    std::string file;
    std::string rpc;
    std::optional<std::string> admin_token;
    std::optional<std::string> canton_network;
};

struct CantonAllocatePartyCmd {
    std::string party_id_hint;
    std::optional<std::string> display_name;
    std::string rpc;
    std::optional<std::string> admin_token;
    std::optional<std::string> canton_network;
};

// `party` is required, while the user and the identity provider may be left unset.
struct CantonGrantRightsCmd {
    std::string party;
    std::optional<std::string> user_id;
    // Left at these defaults, a grant asks for act-as without read-as. The two flags are
    // independent, so both can also be false.
    bool can_act_as = true;
    bool can_read_as = false;
    std::optional<std::string> identity_provider_id;
    std::string rpc;
    std::optional<std::string> admin_token;
    std::optional<std::string> canton_network;
};

struct CantonListRightsCmd {
    std::optional<std::string> user_id;
    std::string rpc;
    std::optional<std::string> admin_token;
    std::optional<std::string> canton_network;
};

struct CantonListAnalyticsCmd {
    std::string rpc;
    std::optional<std::string> admin_token;
    // Unset and empty are different states here: `std::nullopt` means no key was named.
    std::optional<std::string> key_id;
    std::optional<std::string> canton_network;
};

struct CantonAggregateAnalyticsCmd {
    std::string group_by;
    std::string rpc;
    std::optional<std::string> admin_token;
    std::optional<std::string> canton_network;
};

struct CantonWatchPartyCmd {
    std::string party;
    // May be empty, whereas `party` is a single plain string.
    std::vector<std::string> template_ids;
    std::string rpc;
    std::optional<std::string> api_key;
    std::optional<std::string> canton_network;
};

struct CantonIdpCreateCmd {
    std::string identity_provider_id;
    std::string issuer_url;
    std::string jwks_url;
    std::string audience;
    std::string rpc;
    std::optional<std::string> admin_token;
    std::optional<std::string> canton_network;
};

struct CantonIdpDeleteCmd {
    // Plain string here, since a deletion needs its target; in `CantonGrantRightsCmd` the same
    // name is optional.
    std::string identity_provider_id;
    std::string rpc;
    std::optional<std::string> admin_token;
    std::optional<std::string> canton_network;
};

struct CantonMirrorWorkflowCmd {
    std::string workflow_id;
    std::string synchronizer_id;
    std::string rpc;
    std::optional<std::string> admin_token;
    std::optional<std::string> canton_network;
};

struct CantonMirrorObligationCmd {
    std::string obligation_id;
    std::string parent_contract_id;
    std::string rpc;
    std::optional<std::string> admin_token;
    std::optional<std::string> canton_network;
};

using CantonCommand =
    std::variant<CantonDomainsCmd, CantonContractsCmd, CantonSubmitCmd, CantonSubmitWithMandateCmd, HealthCmd,
                 VersionCmd, MyUserCmd, PartiesCmd, PackagesCmd, CoinBalanceCmd, FeeScheduleCmd, SynchronizersCmd,
                 CantonGetTransactionCmd, CantonUploadDarCmd, CantonAllocatePartyCmd, CantonGrantRightsCmd,
                 CantonListRightsCmd, MyAnalyticsCmd, CantonListAnalyticsCmd, CantonAggregateAnalyticsCmd,
                 CantonWatchPartyCmd, CantonIdpCreateCmd, IdpListCmd, CantonIdpDeleteCmd, CantonMirrorWorkflowCmd,
                 CantonMirrorObligationCmd>;

// Must follow the alias it names. Alternatives are distinguished by type, so a new sub-command
// needs a type not already in the variant.
VELKOR_DECLARE_GRAMMAR(CantonCommand);

// Runs one `canton` sub-command; failures are thrown as velkor::Error.
void run_canton(const CantonCommand& command);

}  // namespace velkor::cli::canton
