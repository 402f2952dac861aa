// `erc7579`: grammar, the module call data and the run operation.
#include "cli/commands/erc7579/erc7579.hpp"

#include <algorithm>

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "types/encoding.hpp"
#include "types/error.hpp"
#include "types/utf8.hpp"

namespace velkor::cli::erc7579 {

// The gas and type defaults are written twice, as text here and as initial values in the records
// (1, 250000 and 1000000000 for install), and the two must be changed together. A gas price of
// 1000000000 wei is 1 gwei. Uninstall has the lower gas limit of 150000.
VELKOR_ARGS(Erc7579InstallCmd,
    opt<&Self::account>("account", "account").help("SmartAccount address (target of the installModule call)"),
    opt<&Self::type_id>("type_id", "type-id").def("1").help("Module type id (ERC-7579 \u00a73.1 \u2014 1 = validator)"),
    opt<&Self::module>("module", "module")
        .help("Module precompile address (e.g. 0x101d for SocialRecoveryValidator)"),
    opt<&Self::init_data>("init_data", "init-data").def("0x").help("Opaque module init data (hex)"),
    opt<&Self::from>("from", "from").help("Signing account (derives `from` for signAndSendTransaction)"),
    opt<&Self::gas_limit>("gas_limit", "gas-limit").def("250000").help("Gas limit override"),
    opt<&Self::gas_price>("gas_price", "gas-price").def("1000000000").help("Gas price override (wei)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(Erc7579UninstallCmd,
    opt<&Self::account>("account", "account").help("SmartAccount address"),
    opt<&Self::type_id>("type_id", "type-id").def("1").help("Module type id"),
    opt<&Self::module>("module", "module").help("Module precompile address"),
    opt<&Self::deinit_data>("deinit_data", "deinit-data").def("0x").help("Opaque module deinit data (hex)"),
    opt<&Self::from>("from", "from").help("Signing account"),
    opt<&Self::gas_limit>("gas_limit", "gas-limit").def("150000").help("Gas limit override"),
    opt<&Self::gas_price>("gas_price", "gas-price").def("1000000000").help("Gas price override (wei)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(Erc7579IsInstalledCmd,
    opt<&Self::account>("account", "account").help("SmartAccount address"),
    opt<&Self::type_id>("type_id", "type-id").def("1").help("Module type id"),
    opt<&Self::module>("module", "module").help("Module precompile address"),
    opt<&Self::context>("context", "context").def("0x").help("Opaque context bytes for the query (hex)"),
    args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(Erc7579Command,
    {"install", "installModule(typeId, module, initData) \u2014 dispatched via signAndSendTransaction"},
    {"uninstall", "uninstallModule(typeId, module, deinitData) \u2014 dispatched via signAndSendTransaction"},
    {"is-installed", "isModuleInstalled(typeId, module, context) \u2014 eth_call (no transaction)"})

std::vector<std::uint8_t> encode_module_call(const Selector& selector, std::uint64_t type_id,
                                             std::span<const std::uint8_t, 20> module,
                                             std::span<const std::uint8_t> data) {
    // The result is the selector, three head words (type id, module, offset of the data), a length
    // word, and the data padded to whole words. With 33 bytes of data that is 4 + 96 + 32 + 33 +
    // 31 = 196 bytes; with no data it ends after the length word, at 132.
    std::vector<std::uint8_t> out;
    // Selector, four words and at most 31 bytes of padding come to 163 bytes besides the data, so
    // 164 is enough for the buffer never to grow while it is filled.
    out.reserve(164 + data.size());
    out.insert(out.end(), selector.begin(), selector.end());
    // A 32-byte word holding a 64-bit number big-endian in its last 8 bytes.
    auto word_u64 = [&out](std::uint64_t v) {
        // The 24 zeros are the high bytes of the 256-bit number.
        out.insert(out.end(), 24, 0);
        // Shifts run 56, 48, down to 0, and the cast keeps the low byte of each result: 0x60 gives
        // seven zero bytes and then 0x60. The counter has to be signed, because the loop ends when
        // it drops below zero.
        for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    word_u64(type_id);
    // An ABI address is right-aligned in its word: 12 zero bytes and the 20 address bytes make 32.
    out.insert(out.end(), 12, 0);
    out.insert(out.end(), module.begin(), module.end());
    // The offset is counted from the first head word, not from the selector: 3 * 32 = 96 = 0x60.
    // Another head argument would move it by 32.
    word_u64(0x60);  // the bytes argument starts after the three head words
    // This is the length before padding, which lets the callee tell the data from the zeros after
    // it.
    word_u64(data.size());
    out.insert(out.end(), data.begin(), data.end());
    // The outer remainder keeps data that already fills its words from gaining an extra one: 33
    // bytes get 31 zeros, while 0 or 32 bytes get none.
    out.insert(out.end(), (32 - data.size() % 32) % 32, 0);
    return out;
}

namespace {

// Hex typed on the command line: white space trimmed, every leading "0x"
// removed, then decoded.
std::vector<std::uint8_t> decode_hex_named(std::string_view text, std::string_view name) {
    // The decoder's error does not know which option it came from, so it is rethrown under the
    // option's name, such as "decode hex module", with the decoder's own message as the cause.
    try {
        return types::hex_decode(types::strip_all_0x(types::trim(text)));
    } catch (const types::DecodeError& e) {
        throw Error("decode hex " + std::string(name), {e.message()});
    }
}

// The module address: exactly 20 bytes, nothing padded.
std::array<std::uint8_t, 20> module_address(std::string_view text) {
    const std::vector<std::uint8_t> bytes = decode_hex_named(text, "module");
    // The size test must come before the copy, which writes as many bytes as were decoded into an
    // array that holds 20.
    if (bytes.size() != 20) throw Error("module must be exactly 20 bytes");
    std::array<std::uint8_t, 20> out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

// Selector bytes come first, so the text for an install starts with the digits of 95 17 e2 9f
// after the prefix.
std::string hex_data(const std::vector<std::uint8_t>& call_data) { return "0x" + types::hex_encode(call_data); }

// What differs between install and uninstall. It owns nothing: the views and references point at
// literals, the selector constants and a field of the command record, so it must not outlive the
// call it is built for.
struct ModuleTx {
    std::string_view title;
    const Selector& selector;
    std::string_view data_name;
    const std::string& data;
};

// install and uninstall: the call data goes to the node, which signs and
// sends it from `from`.
template <class Record>
void send_module_tx(const Record& c, const ModuleTx& tx) {
    // The header is printed before any input is checked, so a decoding error appears beneath it.
    // Both hex values are decoded before the client is created, so a bad value means no
    // transaction is requested.
    print_header(tx.title);
    const auto module = module_address(c.module);
    const auto data = decode_hex_named(tx.data, tx.data_name);
    const auto call_data = encode_module_call(tx.selector, c.type_id, module, data);
    const RpcClient client = frame::client(c.rpc);
    // The transaction goes to the smart account and not to the module, whose address travels only
    // inside the call data. It carries no native value.
    const std::string hash = client.call_text("velkor_signAndSendTransaction", frame::Params()
                                                                                   .add("from", c.from)
                                                                                   .add("to", c.account)
                                                                                   .add("value", "0")
                                                                                   .add("gas_limit", c.gas_limit)
                                                                                   .add("gas_price", c.gas_price)
                                                                                   .add("data", hex_data(call_data)));
    // Reached once the node has returned a hash. Nothing here waits for the transaction to be
    // mined, so this does not say that the module was installed or removed.
    print_success("Submitted");
    print_field("tx_hash", hash);
}

}  // namespace

// Install and uninstall share send_module_tx and end in a transaction, while the installed query
// makes its own read-only call. The final else takes whatever record type remains, so a new
// sub-command needs its own branch above it.
void run_erc7579(const Erc7579Command& command) {
    std::visit(
        [](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            // The branch has to be chosen at compile time: the lambda is instantiated for each
            // record, and init_data, deinit_data and context each exist in just one of them.
            if constexpr (std::is_same_v<T, Erc7579InstallCmd>) {
                send_module_tx(c, {"ERC-7579 \u2014 installModule", kInstallModule, "init_data", c.init_data});
            } else if constexpr (std::is_same_v<T, Erc7579UninstallCmd>) {
                send_module_tx(c, {"ERC-7579 \u2014 uninstallModule", kUninstallModule, "deinit_data", c.deinit_data});
            } else {
                print_header("ERC-7579 \u2014 isModuleInstalled");
                // The same encoder serves the query, because its arguments have the same ABI
                // shape: a number, an address and bytes.
                const auto module = module_address(c.module);
                const auto context = decode_hex_named(c.context, "context");
                const auto call_data = encode_module_call(kIsModuleInstalled, c.type_id, module, context);
                const RpcClient client = frame::client(c.rpc);
                // eth_call takes its params by position, the call object first and the block tag
                // second, so this is an array and not an object with named keys.
                ordered_json params = ordered_json::array();
                params.push_back(frame::Params().add("to", c.account).add("data", hex_data(call_data)).take());
                params.push_back("latest");
                const std::string raw = client.call_text("eth_call", std::move(params));
                // The answer's last hex digit decides: a zero word ends in "0".
                const std::string_view digits = types::strip_all_0x(raw);
                // A true answer is a word ending in 1, so its last digit is not "0". An answer of
                // just "0x" has no digits left and counts as not installed; the empty test also
                // keeps back() from being called on an empty view.
                const bool installed = !digits.empty() && digits.back() != '0';
                print_field("installed", installed ? "true" : "false");
                // The full answer is shown too, so the user can tell a zero word from an empty
                // reply, which both print "false" above.
                print_field("raw", raw);
            }
        },
        command);
}

VELKOR_COMMAND_WORD(Erc7579Command, run_erc7579)

}  // namespace velkor::cli::erc7579
