// The command-line grammar of `node enroll`.
#include "cli/commands/node_enroll/node_enroll.hpp"

namespace velkor::cli::node_enroll {

namespace {
// Binds the arguments of `node enroll` to the records its command functions read. Four commands
// take plain argument lists, while controller-ref holds a nested choice between a machine and a
// passkey. Path arguments are marked non_empty and path_bytes; keys and base64 values are not, and
// their format is checked when the command runs. The help text here is shared by the two commands
// where `--data-dir` means the controlling machine's own directory and not that of the node being
// enrolled.
constexpr std::string_view kOwnDataDirHelp = "This machine's own node data directory, if it is not the default";
}  // namespace

// The default of 30 days equals the upper limit in begin, so it gives the longest period allowed;
// the limit is enforced there and not here, and the two should change together. For complete,
// `--assertion` and `--delegation` each name the other as a conflict, and the case where neither
// is given is left to the command itself. Its `--data-dir` must lead to the directory given to
// begin, because the request file is looked up there.
VELKOR_ARGS(EnrollBeginCmd,
    opt<&Self::data_dir>("data_dir", "data-dir").value_name("DATA_DIR").non_empty().path_bytes()
        .help("Node data directory. The delegation is scoped to this exact path"),
    opt<&Self::controllers>("controllers", "controllers").value_name("CONTROLLERS").non_empty().path_bytes()
        .help("JSON array of controller entries, from `controller-ref`"),
    opt<&Self::days>("days", "days").value_name("DAYS").def("30").help("How long the authorisation should last, in days"),
    opt<&Self::node_pubkey>("node_pubkey", "node-pubkey").value_name("NODE_PUBKEY")
        .help("The key this delegation authorises, hex-encoded")
        .long_help_text(
            "The key this delegation authorises, hex-encoded.\n\n# It is not generated here\n\nThis used to mint a "
            "fresh key on the machine being enrolled and write the seed next to the delegation. That put a private "
            "key at rest on the one machine in the network with no hardware to protect it, and tied the identity to "
            "a file — wipe the directory and the identity was gone.\n\nThe machine that owns this one derives the "
            "key instead, out of its own chip, and `velkor node own pubkey` prints it. Passing it in is what makes "
            "the two halves agree: the delegation commits to exactly the key the owner will serve, and if it does "
            "not, the node refuses to start rather than running as something nobody authorised."))

VELKOR_ARGS(EnrollCompleteCmd,
    opt<&Self::data_dir>("data_dir", "data-dir").value_name("DATA_DIR").non_empty().path_bytes()
        .help("Node data directory — must match the one passed to `begin`"),
    opt<&Self::assertion>("assertion", "assertion").value_name("ASSERTION").non_empty().path_bytes().conflicts_with("delegation")
        .help("JSON file holding the WebAuthn assertion from a browser ceremony"),
    opt<&Self::node_pubkey>("node_pubkey", "node-pubkey").value_name("NODE_PUBKEY")
        .help("The key this delegation must authorise, hex-encoded — the same value `enroll begin` was given")
        .long_help_text(
            "The key this delegation must authorise, hex-encoded — the same value `enroll begin` was given.\n\n# When "
            "this is needed\n\nVerification asks which key this node runs as. On a machine with its own TPM that is "
            "a local question. On a machine without one it means asking the machine that owns it, and only "
            "`velkor-node` has a seed source configured — so running the enrolment from here failed at the last "
            "step, refusing a perfectly good delegation and advising the operator to point the node at its owner, "
            "which is what the delegation exists to enable.\n\nSupplying it makes the check possible without the "
            "seed, and no weaker: a delegation over any other key is still refused. `node own pubkey` prints it on "
            "the owner."),
    opt<&Self::delegation>("delegation", "delegation").value_name("DELEGATION").non_empty().path_bytes().conflicts_with("assertion")
        .help("JSON file holding a delegation already signed by a controlling machine"))

VELKOR_ARGS(EnrollStatusCmd,
    opt<&Self::data_dir>("data_dir", "data-dir").value_name("DATA_DIR").non_empty().path_bytes().help("Node data directory"))

VELKOR_ARGS(ControllerRefMachineCmd,
    opt<&Self::did>("did", "did").value_name("DID").help("DID to record for this machine"),
    opt<&Self::data_dir>("data_dir", "data-dir").value_name("DATA_DIR").non_empty().path_bytes().help(kOwnDataDirHelp))

VELKOR_ARGS(ControllerRefPasskeyCmd,
    opt<&Self::did>("did", "did").value_name("DID").help("DID to record for this human"),
    opt<&Self::credential_id>("credential_id", "credential-id").value_name("CREDENTIAL_ID")
        .help("Credential ID from the registration, base64url"),
    opt<&Self::public_key_xy>("public_key_xy", "public-key-xy").value_name("PUBLIC_KEY_XY")
        .help("The credential's P-256 public key as uncompressed `x || y`, base64url"))

VELKOR_SUBCOMMANDS(ControllerRefCommand,
    {"machine", "This machine, as a controller. Run it on the machine that will own"},
    {"passkey", "A human's registered passkey, as a controller"})

VELKOR_GRAMMAR_FN(EnrollControllerRefCmd) {
    // This record has no arguments of its own, only the nested subcommand, so its spec is built by
    // hand around the `command` member. That is the member run_node_enroll passes to
    // controller_ref, so the parsed machine or passkey form has to land there.
    static constexpr grammar::CommandSpec spec_ =
        grammar::record_with_sub<EnrollControllerRefCmd, &EnrollControllerRefCmd::command>({});
    // Static storage keeps the spec alive after the return, so a reference or pointer to it stays
    // valid.
    return spec_;
}

// There is no option for scope, key or duration, because authorize takes them from the request
// file; the signature then covers what begin recorded on the node. Leaving out `--data-dir` passes
// an empty directory to the signing call. The subcommand rows further down name no type, so keep
// their order in step with the alternatives of the command variant.
VELKOR_ARGS(EnrollAuthorizeCmd,
    opt<&Self::request>("request", "request").value_name("REQUEST").non_empty().path_bytes()
        .help("The request file `begin` wrote on the node being enrolled"),
    opt<&Self::data_dir>("data_dir", "data-dir").value_name("DATA_DIR").non_empty().path_bytes().help(kOwnDataDirHelp),
    opt<&Self::out>("out", "out").value_name("OUT").non_empty().path_bytes().help("Where to write the signed delegation"))

VELKOR_SUBCOMMANDS(NodeEnrollCommand,
    {"begin", "Mint this node's key and record who may authorise it"},
    {"complete", "Install a collected authorisation as this node's delegation"},
    {"status", "Show the current delegation and when it expires"},
    {"controller-ref", "Print a controller entry for a set file"},
    {"authorize", "Sign an enrolment request as a controlling machine"})

}  // namespace velkor::cli::node_enroll
