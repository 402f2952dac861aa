// The command-line grammar of `chat`.
#include "cli/args.hpp"
#include "cli/commands/chat/chat.hpp"
#include "cli/commands/words.hpp"

namespace velkor::cli::chat {

namespace {

// Maps the `chat` options to ChatCmd and restricts the draft count to 1 through 6. The range check
// works on the raw argument text; a small builder attaches it to an otherwise ordinary option,
// which then takes its place in the argument list and receives its help text there like the
// others.
std::optional<std::string> check_draft_n(std::string_view raw) { return grammar::detail::check_signed(raw, 1, 6); }

// The field is a std::uint8_t, whose own range would admit 0 and 7; the attached check is what
// narrows it to 1 through 6. Returning the spec by value lets the argument list chain `.help` onto
// it.
constexpr grammar::ArgSpec draft_n_arg() {
    grammar::ArgSpec a = grammar::opt<&ChatCmd::draft_n>("draft_n", "draft-n");
    a.validate = &check_draft_n;
    return a;
}

}  // namespace

// The defaults "512" and "0.7" repeat the initialisers in ChatCmd, so change both places together.
// `model_id` may be left out here; the rule that a use case must then be given is enforced later,
// by choose_model.
VELKOR_ARGS(ChatCmd,
    pos<&Self::model_id>("model_id").help("Model ID to use. Omit to select one from `--use-case` + `--budget`"),
    opt<&Self::use_case>("use_case", "use-case")
        .help("Use case for intent selection when no model_id is given: chat, code, reasoning, summarize, "
              "extract, or embed"),
    opt<&Self::budget>("budget", "budget")
        .help("Per-request cost cap in smallest VLKR unit (decimal string) for intent selection. Only used when "
              "no model_id is given"),
    opt<&Self::optimize>("optimize", "optimize").help("Cost-quality knob in [0.0, 1.0] for intent selection"),
    opt<&Self::quality_floor>("quality_floor", "quality-floor")
        .help("Reject models below this tier during intent selection: cheap or strong"),
    opt<&Self::max_tokens>("max_tokens", "max-tokens").def("512").help("Maximum tokens to generate"),
    opt<&Self::temperature>("temperature", "temperature").def("0.7").help("Temperature (0.0-2.0)"),
    draft_n_arg().help(
        "Enable Multi-Token Prediction with this draft count (1..=6). Only meaningful on models whose catalog "
        "entry declares a paired drafter (e.g. Gemma 4 12B / 31B via `gemma4-*-mtp-draft`). Unsloth recommends 2 "
        "as a starting point; optimal value is hardware-dependent"),
    opt<&Self::jurisdiction>("jurisdiction", "jurisdiction")
        .help("Comma-separated jurisdiction pin: ISO 3166-1 alpha-2 country codes and/or bloc tokens (e.g. "
              "\"DE,EU\"), case-insensitive. The serving node must declare a matching attestation-bound locality "
              "claim or the request is refused"),
    flag<&Self::require_jurisdiction_receipt>("require_jurisdiction_receipt", "require-jurisdiction-receipt")
        .help("Fail the request unless the response carries a verifiable signed jurisdiction receipt"),
    args::rpc<&Self::rpc>())

VELKOR_COMMAND_WORD(ChatCmd, run_chat)

}  // namespace velkor::cli::chat
