// `siwv build` and `siwv parse`: the node does both directions; the answer
// is printed whole as pretty JSON.
#include "cli/commands/siwv/siwv.hpp"

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/json.hpp"
#include "cli/output.hpp"

namespace velkor::cli::siwv {

VELKOR_ARGS(BuildCmd,
    args::rpc_bare<&Self::rpc>(),
    opt<&Self::json>("json", "json")
        .help("SIWV JSON payload (object) \u2014 fields: domain, address, statement, uri, version, chain_id, nonce, "
              "issued_at, expiration_time, not_before, request_id, resources"))

VELKOR_ARGS(ParseCmd,
    args::rpc_bare<&Self::rpc>(),
    opt<&Self::message>("message", "message").help("Raw SIWV message (multi-line; pass via $(cat file) in shell)"))

VELKOR_SUBCOMMANDS(SiwvCommand,
    {"build", "Build a SIWV canonical-form message from JSON fields"},
    {"parse", "Parse a SIWV canonical-form message"})

namespace {

void run(const BuildCmd& c) {
    print_header("SIWV Build");
    // Read before anything is sent: an unreadable payload never reaches the node.
    ordered_json payload = parse_json(c.json);
    frame::run(c.rpc, {.method = "velkor_siwvBuildMessage", .params = std::move(payload)});
}

void run(const ParseCmd& c) {
    frame::run(c.rpc, {.method = "velkor_siwvParseMessage",
                       .params = frame::Params().add("message", c.message),
                       .header = "SIWV Parse"});
}

}  // namespace

void run_siwv(const SiwvCommand& command) {
    std::visit([](const auto& c) { run(c); }, command);
}

VELKOR_COMMAND_WORD(SiwvCommand, run_siwv)

}  // namespace velkor::cli::siwv
