// `contract`: grammar and run operation.
#include "cli/commands/contract/contract.hpp"

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"

namespace velkor::cli::contract {

// The gas limit default is written twice, as the text 3000000 here and as the initial value of the
// record's field, so a change has to touch both.
VELKOR_ARGS(ContractDeployCmd,
    opt<&Self::vm>("vm", "vm").help("Target VM: evm, svm, or daml"),
    opt<&Self::bytecode>("bytecode", "bytecode").help("Contract bytecode (hex-encoded, with optional 0x prefix)"),
    opt<&Self::deployer>("deployer", "deployer").help("Deployer address (hex)"),
    opt<&Self::args>("args", "args").help("Constructor arguments (hex-encoded ABI)"),
    opt<&Self::gas_limit>("gas_limit", "gas-limit").def("3000000").help("Gas limit"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(ContractEncodeCmd,
    opt<&Self::function>("function", "function").help("Function signature (e.g. \"transfer(address,uint256)\")"),
    opt<&Self::args>("args", "args").help("Arguments as JSON array (e.g. '[\"0xabc...\", \"1000\"]')"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(ContractDecodeCmd,
    opt<&Self::function>("function", "function").help("Function signature to decode against"),
    opt<&Self::data>("data", "data").help("Hex-encoded return data"),
    args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(ContractCommand,
    {"deploy", "Deploy a smart contract to EVM, SVM, or DAML"},
    {"encode", "Encode a function call (ABI encoding)"},
    {"decode", "Decode a function result (ABI decoding)"})

namespace {

// Only the address has a fallback spelled out here, "unknown"; the other lines rely on the
// defaults of text_or and count_or.
void print_deployed(const ordered_json& answer) {
    print_success("Contract deployed successfully!");
    print_field("Address", text_or(answer, "address", "unknown"));
    print_field("Gas Used", std::to_string(count_or(answer, "gas_used")));
    print_field("VM", text_or(answer, "vm_type"));
    print_field("Status", text_or(answer, "status"));
}

}  // namespace

frame::Call call_of(const ContractDeployCmd& c) {
    frame::Params params;
    // The wire names differ from two options: --vm is sent as vm_type and, below, --args as
    // constructor_args. The gas limit is an unsigned integer in the record, not text as the others
    // are.
    params.add("vm_type", c.vm).add("bytecode", c.bytecode).add("deployer", c.deployer).add("gas_limit", c.gas_limit);
    // Constructor arguments are the one optional value, so they are added apart from the required
    // chain.
    params.add_opt("constructor_args", c.args);
    return {.method = "velkor_deployContract",
            .params = params.take(),
            .header = "Deploy Contract",
            .spinner = "Deploying to " + c.vm + "...",
            .print = print_deployed};
}

// The arguments are parsed after the header is out; a fault sends nothing.
void run_steps(const ContractEncodeCmd& c) {
    // Printed by hand because the parsing comes before the call is built; the call below therefore
    // sets no header, or it would appear twice.
    print_header("Encode Function Call");
    // With --args '["0xabc", "1000"]' this gives a two-element array, which is sent as JSON and
    // not as one quoted string.
    ordered_json args = parse_json_option(c.args);
    // The printer may hold c by reference because the call is handed over while run_steps, and so
    // its argument, is still alive.
    frame::run(c.rpc, {.method = "velkor_encodeFunction",
                       .params = frame::Params().add("function", c.function).add("args", std::move(args)),
                       .print = [&c](const ordered_json& answer) {
                           print_field("Function", c.function);
                           print_field("Encoded", text_or(answer, "encoded"));
                       }});
}

// Unlike the encode printer, this one keeps its own copy of the function text, since the returned
// Call is used after call_of has ended.
frame::Call call_of(const ContractDecodeCmd& c) {
    return {.method = "velkor_decodeResult",
            .params = frame::Params().add("function", c.function).add("data", c.data),
            .header = "Decode Function Result",
            .print = [function = c.function](const ordered_json& answer) {
                print_field("Function", function);
                const ordered_json* values = json_member(answer, "values");
                // Without a values array there is nothing to number, so the whole answer is shown
                // instead of being dropped.
                if (values == nullptr || !values->is_array()) {
                    frame::print_json(answer);
                    return;
                }
                // Numbering starts at zero: two values print as "Value 0" and "Value 1", and an
                // empty array leaves only the Function line.
                for (std::size_t i = 0; i < values->size(); ++i)
                    print_field("Value " + std::to_string(i), frame::unquoted_form((*values)[i]));
            }};
}

// Each record supplies one of two overloads: call_of for deploy and decode, run_steps for encode,
// which has work to do before its call.
void run_contract(const ContractCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(ContractCommand, run_contract)

}  // namespace velkor::cli::contract
