/*
 * Stores and removes upstream credentials and evicts tool subprocesses on the local node. run_mcp
 * picks the call_of overload for the parsed struct and sends the result to kLocalNode. A
 * credential is read while its call is being built, so a missing or unreadable one stops the
 * command before anything is sent.
 */
#include "cli/commands/mcp/mcp.hpp"

#include <string>
#include <variant>

#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/readers.hpp"
#include "types/bytes.hpp"
#include "types/error.hpp"
#include "types/utf8.hpp"

namespace velkor::cli::mcp {

// The two sources exclude each other in both directions, but nothing here demands one of them;
// credential_of reports that case.
VELKOR_ARGS(StoreSecretCmd,
    opt<&Self::sealed_secret_ref>("sealed_secret_ref", "sealed-secret-ref")
        .help("Opaque ref the operator picks. MCP registrations reference this"),
    opt<&Self::plaintext>("plaintext", "plaintext")
        .conflicts_with("plaintext_file")
        .help("The plaintext upstream secret (Stripe key, OpenAI key, etc.). For safety in shell history, prefer "
              "reading from a file with `--plaintext-file`"),
    opt<&Self::plaintext_file>("plaintext_file", "plaintext-file")
        .conflicts_with("plaintext")
        .help("Path to a file whose contents are the plaintext secret. Trimmed"))

VELKOR_ARGS(ForgetSecretCmd, opt<&Self::sealed_secret_ref>("sealed_secret_ref", "sealed-secret-ref"))

VELKOR_ARGS(EvictSubprocessCmd, opt<&Self::tool_id>("tool_id", "tool-id"))

VELKOR_SUBCOMMANDS(McpCommand,
    {"store-secret", "Store an upstream credential in the operator's sealed vault. The `sealed_secret_ref` is "
                     "referenced by MCP tool registrations via `upstream_auth.sealed_secret_ref`"},
    {"forget-secret", "Delete a credential from the vault. Idempotent"},
    {"evict-subprocess", "Forcibly evict a persistent stdio MCP subprocess. The next invocation respawns it. Use "
                         "after rotating credentials"})

namespace {

// The credential: the inline text exactly as typed, or the file's text with
// white space trimmed from both ends. The untrimmed contents are wiped.
std::string credential_of(const StoreSecretCmd& c) {
    if (c.plaintext) return *c.plaintext;
    if (!c.plaintext_file) throw Error("Provide --plaintext or --plaintext-file");
    std::string contents = read_file_text(*c.plaintext_file);
    // Runs when the function returns, after the trimmed copy has been built. For a file holding "
    // abc\n" the caller gets "abc".
    const types::ScopedZero wipe(contents);
    return std::string(types::trim(contents));
}

}  // namespace

frame::Call call_of(const StoreSecretCmd& c) {
    std::string secret = credential_of(c);
    // Declared after `secret`, so it is destroyed first and still has a live buffer to wipe. The
    // params are built before that.
    const types::ScopedZero wipe(secret);
    return {.method = "velkor_storeMcpSecret",
            .params = frame::Params().add("sealed_secret_ref", c.sealed_secret_ref).add("plaintext", secret)};
}

frame::Call call_of(const ForgetSecretCmd& c) {
    return {.method = "velkor_forgetMcpSecret", .params = frame::Params().add("sealed_secret_ref", c.sealed_secret_ref)};
}

frame::Call call_of(const EvictSubprocessCmd& c) {
    return {.method = "velkor_evictMcpSubprocess", .params = frame::Params().add("tool_id", c.tool_id)};
}

// These structs have no `rpc` field, so the address is fixed here. A new alternative without a
// call_of overload fails to compile.
void run_mcp(const McpCommand& command) {
    std::visit([](const auto& c) { frame::run(kLocalNode, call_of(c)); }, command);
}

VELKOR_COMMAND_WORD(McpCommand, run_mcp)

}  // namespace velkor::cli::mcp
