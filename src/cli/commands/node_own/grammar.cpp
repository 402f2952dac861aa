// The command-line grammar of `node own`.
#include "cli/commands/node_own/node_own.hpp"

namespace velkor::cli::node_own {

namespace {
// The root store's placement options, on every sub-command that uses it.
template <class T>
constexpr grammar::ArgSpec data_dir() {
    // The member pointer ties the option to the record's own `data_dir` field, so a record without
    // one does not compile. The default is a relative path, so it follows the directory the
    // program is started in.
    return grammar::opt<&T::data_dir>("data_dir", "data-dir").value_name("DATA_DIR").path_bytes().def("./data/default")
        .help("The node data directory whose root store to use");
}
// One template serves adopt, share, pubkey and list, so all four look in the same place when the
// options are left out: a root adopted with the defaults is found again by a later share or
// pubkey.
template <class T>
constexpr grammar::ArgSpec store() {
    // The value is appended to the data directory by `root_store`: the two defaults together give
    // ./data/default/owned. A root adopted under another value is found again when the same value
    // is passed.
    return grammar::opt<&T::store>("store", "store").value_name("STORE").def("owned")
        .help("Subdirectory of the data directory holding wrapped roots");
}
}  // namespace

// `sealed` has no default because `adopt` branches on its presence: absent means a new random
// root. The sub-command entries at the end name no record type, so keep them in the order of the
// `NodeOwnCommand` alternatives when adding one.
VELKOR_ARGS(OwnAdoptCmd,
    opt<&Self::subject>("subject", "subject").value_name("SUBJECT").help("The owned machine's DID")
        .long_help_text("The owned machine's DID.\n\nThis is what the identity derives under, so it is not a label: "
                        "changing it changes the machine's identity. Use the same string on every owner."),
    opt<&Self::sealed>("sealed", "sealed").value_name("SEALED")
        .help("A root sealed by another owner, from `node own share`")
        .long_help_text("A root sealed by another owner, from `node own share`.\n\nOmit to generate a new root, "
                        "which is what the *first* owner does. Supply it on every owner after the first — a second "
                        "generated root would give the same machine two identities."),
    data_dir<Self>(), store<Self>())

VELKOR_NO_ARGS(OwnTransportKeyCmd)

VELKOR_ARGS(OwnShareCmd,
    opt<&Self::subject>("subject", "subject").value_name("SUBJECT").help("The owned machine whose root to send"),
    opt<&Self::to>("to", "to").value_name("TO").help("The other owner's transport key, from `node own transport-key`"),
    data_dir<Self>(), store<Self>())

VELKOR_ARGS(OwnPubkeyCmd,
    opt<&Self::subject>("subject", "subject").value_name("SUBJECT").help("The owned machine's DID"),
    opt<&Self::scope>("scope", "scope").value_name("SCOPE").help("The node data directory on the owned machine")
        .long_help_text("The node data directory on the owned machine.\n\nOne machine may run several nodes and each "
                        "gets its own identity, so this is part of the derivation rather than a formality. It must "
                        "match what that node is started with, character for character."),
    data_dir<Self>(), store<Self>())

VELKOR_ARGS(OwnListCmd, data_dir<Self>(), store<Self>())

VELKOR_SUBCOMMANDS(NodeOwnCommand,
    {"adopt", "Take responsibility for a machine's identity"},
    {"transport-key", "Print this owner's address for being sent a root"},
    {"share", "Seal a root for a second owner"},
    {"pubkey", "Print the public key an owned machine will run as"},
    {"list", "List the machines this owner holds a root for"})

}  // namespace velkor::cli::node_own
