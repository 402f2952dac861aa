// `nft`: grammar and run operation.
#include "cli/commands/nft/nft.hpp"

#include <string>
#include <vector>

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "types/error.hpp"

namespace velkor::cli::nft {

namespace {
// Shared by several grammars below so that the same option reads alike in each. A string literal
// lives for the whole program, so these views stay valid wherever the grammar keeps them.
constexpr std::string_view kCollectionHelp = "Collection ID (hex)";
constexpr std::string_view kRecipientHelp = "Recipient address (hex)";
}  // namespace

// The standard falls back to erc721 when the option is omitted. The names in its help are not
// enforced here: the text is sent as typed, and judging it is left to the node.
VELKOR_ARGS(NftCreateCollectionCmd,
    opt<&Self::name>("name", "name").help("Collection name (e.g. \"Velkor Avatars\")"),
    opt<&Self::symbol>("symbol", "symbol").help("Collection symbol (e.g. \"VAVT\")"),
    opt<&Self::creator>("creator", "creator").help("Creator address (hex)"),
    opt<&Self::standard>("standard", "standard").def("erc721").help("NFT standard: erc721 or erc1155"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(NftMintCmd,
    opt<&Self::collection>("collection", "collection").help(kCollectionHelp),
    opt<&Self::to>("to", "to").help(kRecipientHelp),
    opt<&Self::token_id>("token_id", "token-id").help("Token ID"),
    opt<&Self::uri>("uri", "uri").help("Token URI (metadata URL)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(NftMintBatchCmd,
    opt<&Self::collection>("collection", "collection").help(kCollectionHelp),
    opt<&Self::to>("to", "to").help(kRecipientHelp),
    opt<&Self::token_ids>("token_ids", "token-ids").help("Comma-separated token IDs (e.g. \"1,2,3,4\")"),
    opt<&Self::uris>("uris", "uris").help("Comma-separated token URIs (e.g. \"uri1,uri2,uri3,uri4\")"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(NftTransferCmd,
    opt<&Self::collection>("collection", "collection").help(kCollectionHelp),
    opt<&Self::from>("from", "from").help("Sender address (hex)"),
    opt<&Self::to>("to", "to").help(kRecipientHelp),
    opt<&Self::token_id>("token_id", "token-id").help("Token ID"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(NftOwnerCmd,
    opt<&Self::collection>("collection", "collection").help(kCollectionHelp),
    opt<&Self::token_id>("token_id", "token-id").help("Token ID"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(NftBalanceCmd,
    opt<&Self::collection>("collection", "collection").help(kCollectionHelp),
    opt<&Self::address>("address", "address").help("Address to query (hex)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(NftInfoCmd,
    opt<&Self::collection>("collection", "collection").help(kCollectionHelp),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(NftListCmd,
    opt<&Self::limit>("limit", "limit").def("50").help("Maximum collections to list"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(NftRegisterPointerCmd,
    opt<&Self::collection>("collection", "collection").help(kCollectionHelp),
    opt<&Self::vm>("vm", "vm").help("Target VM: evm or svm"),
    opt<&Self::address>("address", "address").help("Pointer contract address (EVM) or mint address (SVM)"),
    args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(NftCommand,
    {"create-collection", "Create a new NFT collection"},
    {"mint", "Mint an NFT in a collection"},
    {"mint-batch", "Mint multiple NFTs in a batch"},
    {"transfer", "Transfer an NFT to another address"},
    {"owner", "Query the owner of an NFT"},
    {"balance", "Query NFT balance for an address"},
    {"info", "Get collection info"},
    {"list", "List NFT collections"},
    {"register-pointer", "Register a cross-VM pointer for an NFT collection"})

namespace {

// One token id of a batch: an optional "+", then decimal digits read left
// to right within 64 bits.
std::uint64_t parse_token_id(std::string_view piece) {
    // An empty piece gets its own message, and the check also protects the front() call below,
    // which is undefined on an empty view.
    if (piece.empty()) throw Error("cannot parse integer from empty string");
    std::string_view digits = piece;
    // Only one sign is removed. "+7" becomes 7, but "++7" still starts with a plus, and "-7" with
    // a minus, so both fail the digit test in the loop.
    if (digits.front() == '+') digits.remove_prefix(1);
    // Catches a lone "+", which passed the first check but has no digits left once the sign is
    // gone.
    if (digits.empty()) throw Error("invalid digit found in string");
    std::uint64_t value = 0;
    for (const char ch : digits) {
        // The whole piece must consist of ASCII digits, so inner spaces, hexadecimal prefixes and
        // decimal points are rejected. Leading zeros are accepted: "007" gives 7.
        if (ch < '0' || ch > '9') throw Error("invalid digit found in string");
        const auto d = static_cast<std::uint64_t>(ch - '0');
        // Tests the limit before multiplying, because unsigned arithmetic would wrap silently.
        // With value at 1844674407370955161, a next digit of 5 gives exactly UINT64_MAX and
        // passes; for a 6 the bound drops to 1844674407370955160, so the piece is refused.
        if (value > (UINT64_MAX - d) / 10) throw Error("number too large to fit in target type");
        value = value * 10 + d;
    }
    return value;
}

// Shows the pattern the other commands here follow: one call that carries its parameters, a
// header, a spinner text and a callback that prints selected fields of the answer instead of the
// raw JSON.
void run(const NftCreateCollectionCmd& c) {
    frame::run(c.rpc, {.method = "velkor_createNftCollection",
                       .params = frame::Params()
                                     .add("name", c.name)
                                     .add("symbol", c.symbol)
                                     .add("creator", c.creator)
                                     .add("standard", c.standard),
                       .header = "Create NFT Collection",
                       .spinner = "Creating collection...",
                       .print = [](const ordered_json& a) {
                           print_success("NFT collection created successfully!");
                           // The printed values come from the node's answer, not from the options,
                           // so they show what was recorded. The id is assigned by the node and is
                           // needed as `--collection` for later commands, hence a visible
                           // "unknown" if it is missing.
                           print_field("Collection ID", text_or(a, "collection_id", "unknown"));
                           print_field("Name", text_or(a, "name"));
                           print_field("Symbol", text_or(a, "symbol"));
                           print_field("Standard", text_or(a, "standard"));
                           print_field("Creator", text_or(a, "creator"));
                       }});
}

// Mints one token under an id chosen by the caller. The URI is passed along as text; nothing here
// fetches it or checks the metadata behind it.
void run(const NftMintCmd& c) {
    frame::run(c.rpc, {.method = "velkor_mintNft",
                       .params = frame::Params()
                                     .add("collection", c.collection)
                                     .add("to", c.to)
                                     .add("token_id", c.token_id)
                                     .add("uri", c.uri),
                       .header = "Mint NFT",
                       .spinner = "Minting NFT...",
                       .print = [](const ordered_json& a) {
                           print_success("NFT minted successfully!");
                           print_field("Collection", text_or(a, "collection"));
                           // Token ids are read with count_text_or because they are numbers in
                           // these calls, while the neighbouring fields are read as text.
                           print_field("Token ID", count_text_or(a, "token_id", "0"));
                           print_field("Owner", text_or(a, "owner"));
                           print_field("URI", text_or(a, "uri"));
                       }});
}

void run(const NftMintBatchCmd& c) {
    // Both lists are checked before anything is printed or sent.
    std::vector<std::uint64_t> ids;
    // Pieces are parsed in order and the first bad one aborts the whole batch, so no part of it is
    // minted by this command. "1, 2,+3" gives the ids 1, 2 and 3. Duplicates are not looked for.
    for (const std::string& piece : split_commas(c.token_ids, CommaPieces::Trimmed)) ids.push_back(parse_token_id(piece));
    // Every comma separates, so a URI that itself contains one is split in two and usually shows
    // up as a count mismatch below.
    std::vector<std::string> uris = split_commas(c.uris, CommaPieces::Trimmed);
    // The lists are sent as two parallel arrays, so an id and its URI are linked by position
    // alone. Three ids with two URIs stop here with both counts in the message.
    if (ids.size() != uris.size()) {
        throw Error("Number of token IDs (" + std::to_string(ids.size()) + ") must match number of URIs (" +
                    std::to_string(uris.size()) + ")");
    }
    // Kept as a named local because it is used twice: in the spinner text and, by reference, in
    // the print callback. It has to outlive the frame::run call.
    const std::string count = std::to_string(ids.size());
    frame::run(c.rpc, {.method = "velkor_mintNftBatch",
                       .params = frame::Params()
                                     .add("collection", c.collection)
                                     .add("to", c.to)
                                     .add("token_ids", ids)
                                     .add("uris", uris),
                       .header = "Mint NFT Batch",
                       .spinner = "Minting " + count + " NFTs...",
                       .print = [&count](const ordered_json& a) {
                           // The node's own count wins, and the number of ids requested is only
                           // the fallback when the answer has no usable count.
                           print_success(count_text_or(a, "count", count) + " NFTs minted successfully!");
                       }});
}

// The sender is an explicit parameter and is forwarded as given. Whether that address owns the
// token is not checked on this side.
void run(const NftTransferCmd& c) {
    frame::run(c.rpc, {.method = "velkor_transferNft",
                       .params = frame::Params()
                                     .add("collection", c.collection)
                                     .add("from", c.from)
                                     .add("to", c.to)
                                     .add("token_id", c.token_id),
                       .header = "Transfer NFT",
                       .spinner = "Transferring NFT...",
                       .print = [](const ordered_json& a) {
                           print_success("NFT transferred successfully!");
                           print_field("From", text_or(a, "from"));
                           print_field("To", text_or(a, "to"));
                           print_field("Token ID", count_text_or(a, "token_id", "0"));
                           // The status is shown next to the success line because it is the node's
                           // own word on the transfer, while the line above is printed for
                           // whatever answer arrives here.
                           print_field("Status", text_or(a, "status"));
                       }});
}

// Looks up a single token, so both the collection and the token id are needed; an answer without
// an owner is shown as "unknown" instead of a blank.
void run(const NftOwnerCmd& c) {
    frame::run(c.rpc, {.method = "velkor_nftOwnerOf",
                       .params = frame::Params().add("collection", c.collection).add("token_id", c.token_id),
                       .header = "NFT Owner",
                       .spinner = "Querying owner...",
                       .print = [](const ordered_json& a) { print_field("Owner", text_or(a, "owner", "unknown")); }});
}

void run(const NftBalanceCmd& c) {
    frame::run(c.rpc, {.method = "velkor_nftBalanceOf",
                       .params = frame::Params().add("collection", c.collection).add("address", c.address),
                       .header = "NFT Balance",
                       .spinner = "Querying balance...",
                       .print = [&](const ordered_json& a) {
                           // The address comes from the command, not from the answer, so it is
                           // shown exactly as typed. That is why this callback captures by
                           // reference, which relies on it running before the function returns.
                           print_field("Address", c.address);
                           print_field("Balance", count_text_or(a, "balance", "0"));
                       }});
}

// Reads the same descriptive fields that create-collection prints and adds the total supply, which
// falls back to "0" when the answer lacks it.
void run(const NftInfoCmd& c) {
    frame::run(c.rpc, {.method = "velkor_getNftCollection",
                       .params = frame::Params().add("collection", c.collection),
                       .header = "NFT Collection Info",
                       .spinner = "Querying collection...",
                       .print = [](const ordered_json& a) {
                           print_field("Collection ID", text_or(a, "collection_id", "unknown"));
                           print_field("Name", text_or(a, "name"));
                           print_field("Symbol", text_or(a, "symbol"));
                           print_field("Total Supply", count_text_or(a, "total_supply", "0"));
                           print_field("Standard", text_or(a, "standard"));
                           print_field("Creator", text_or(a, "creator"));
                       }});
}

void run(const NftListCmd& c) {
    frame::run(c.rpc, {.method = "velkor_listNftCollections",
                       .params = frame::Params().add("limit", c.limit),
                       .header = "NFT Collections",
                       .spinner = "Loading collections...",
                       .print = [](const ordered_json& a) {
                           // The pointer is tested before it is used. An answer with no
                           // `collections` member, or one that is not an array, prints nothing
                           // more, whereas an empty array gets an explicit message, so the two
                           // cases look different to the user.
                           const ordered_json* list = json_member(a, "collections");
                           if (list == nullptr || !list->is_array()) return;
                           if (list->empty()) {
                               print_info("No NFT collections found.");
                               return;
                           }
                           std::vector<std::vector<std::string>> rows;
                           for (const ordered_json& e : *list) {
                               // The cells follow the order of the column titles passed to
                               // print_table, so change both together. The id is shortened with a
                               // limit of 16 for the table only; a shortened one cannot be used as
                               // `--collection`. A missing supply stays blank here, unlike the "0"
                               // in the info command.
                               rows.push_back({cut_with_ellipsis(text_or(e, "collection_id"), 16), text_or(e, "name"),
                                               text_or(e, "symbol"), count_text_or(e, "total_supply", ""),
                                               text_or(e, "standard")});
                           }
                           print_table({"Collection ID", "Name", "Symbol", "Supply", "Standard"}, rows);
                       }});
}

// The meaning of the address depends on the target VM: a pointer contract for evm, a mint for svm.
// Neither the VM name nor its fit with the address is checked before sending.
void run(const NftRegisterPointerCmd& c) {
    frame::run(c.rpc, {.method = "velkor_registerNftPointer",
                       .params = frame::Params().add("collection", c.collection).add("vm", c.vm).add("address", c.address),
                       .header = "Register NFT Cross-VM Pointer",
                       .spinner = "Registering pointer...",
                       .print = [](const ordered_json& a) {
                           print_success("NFT pointer registered successfully!");
                           print_field("Collection", text_or(a, "collection"));
                           print_field("VM", text_or(a, "vm"));
                           // Read from `pointer_address`, although the request sends the value as
                           // `address`; the two key names differ between question and answer.
                           print_field("Pointer Address", text_or(a, "pointer_address"));
                           print_field("Status", text_or(a, "status"));
                       }});
}

}  // namespace

void run_nft(const NftCommand& command) {
    // Overload resolution picks the run function for the type held in the variant. Every
    // alternative of NftCommand needs an overload above this point, or the visit does not compile.
    std::visit([](const auto& c) { run(c); }, command);
}

VELKOR_COMMAND_WORD(NftCommand, run_nft)

}  // namespace velkor::cli::nft
