// `memory`: the grammar of its records and the run of each sub-command.
#include "cli/commands/memory/memory.hpp"

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"

namespace velkor::cli::memory {

VELKOR_ARGS(MemoryGrantCmd,
    opt<&Self::agent_did>("agent_did", "agent-did").help("Agent DID the memory belongs to"),
    opt<&Self::text>("text", "text").help("The text payload to remember"),
    opt<&Self::kind>("kind", "kind").def("granted")
        .help("Memory kind: granted (default), recalled, self_noted, archived"),
    opt<&Self::source>("source", "source").def("controller")
        .help("Memory source: controller (default), tool, peer, self"),
    opt<&Self::metadata>("metadata", "metadata").help("Free-form JSON metadata (defaults to {})"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(MemoryRecallCmd,
    opt<&Self::agent_did>("agent_did", "agent-did").help("Agent DID whose memory tier to search"),
    opt<&Self::query>("query", "query").help("Natural-language query"),
    opt<&Self::k>("k", "k").def("10").help("Top-k results (default 10)"),
    opt<&Self::mode>("mode", "mode").def("hybrid").help("Search mode: hybrid (default, RRF k=60), vector, text"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(MemoryArchiveCmd,
    opt<&Self::record_id>("record_id", "record-id").help("Record id (UUID v4) to archive"),
    opt<&Self::agent_did>("agent_did", "agent-did").help("Agent DID owning the record"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(MemoryListCmd,
    opt<&Self::agent_did>("agent_did", "agent-did").help("Agent DID to list memories for"),
    opt<&Self::limit>("limit", "limit").def("50").help("Maximum records to return (default 50)"),
    args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(MemoryCommand,
    {"grant", "Grant a memory to an agent (writes to vector + text indices)"},
    {"recall", "Recall memories for an agent (vector / text / hybrid)"},
    {"archive", "Archive a memory record to the DA backend"},
    {"list", "List newest-first memories for an agent"})

namespace {

using frame::Params;

// The success line, a blank line, then the members of an object answer.
frame::Printer done(std::string_view message) {
    return [message](const ordered_json& answer) {
        print_success(message);
        print_blank_line();
        frame::print_member_lines(answer);
    };
}

// The count under `count_label`, then each record numbered from 1, or the
// warning when there is none.
frame::Printer records(std::string_view count_label, std::string_view none) {
    return [count_label, none](const ordered_json& answer) {
        print_field(count_label, std::to_string(count_or(answer, "count")));
        print_blank_line();
        const ordered_json* list = json_member(answer, "records");
        if (list == nullptr || !list->is_array() || list->empty()) {
            print_warning(none);
            return;
        }
        std::size_t n = 0;
        for (const auto& record : *list) {
            write_stdout("Memory #" + std::to_string(++n) + "\n");
            frame::print_member_lines(record);
            print_blank_line();
        }
    };
}

void run(const MemoryGrantCmd& c) {
    print_header("Grant Agent Memory");
    // The metadata is read before anything is sent; a fault is the JSON
    // reader's own error.
    ordered_json metadata = c.metadata ? parse_json_option(*c.metadata) : ordered_json::object();
    frame::run(c.rpc, {.method = "velkor_memoryGrant",
                       .params = Params()
                                     .add("agent_did", c.agent_did)
                                     .add("text", c.text)
                                     .add("kind", c.kind)
                                     .add("source", c.source)
                                     .add("metadata", std::move(metadata)),
                       .spinner = "Granting...",
                       .print = done("Memory granted")});
}

void run(const MemoryRecallCmd& c) {
    frame::run(c.rpc, {.method = "velkor_memoryRecall",
                       .params = Params()
                                     .add("agent_did", c.agent_did)
                                     .add("query", c.query)
                                     .add("k", c.k)
                                     .add("mode", c.mode),
                       .header = "Recall Agent Memory",
                       .spinner = "Recalling...",
                       .print = records("Hits", "No memories matched.")});
}

void run(const MemoryArchiveCmd& c) {
    frame::run(c.rpc, {.method = "velkor_memoryArchive",
                       .params = Params().add("record_id", c.record_id).add("agent_did", c.agent_did),
                       .header = "Archive Agent Memory",
                       .spinner = "Archiving...",
                       .print = done("Memory archived (DA pointer attached)")});
}

void run(const MemoryListCmd& c) {
    frame::run(c.rpc, {.method = "velkor_listMemoryRecords",
                       .params = Params().add("agent_did", c.agent_did).add("limit", c.limit),
                       .header = "List Agent Memories",
                       .print = records("Total", "No memories on file.")});
}

}  // namespace

void run_memory(const MemoryCommand& command) {
    std::visit([](const auto& c) { run(c); }, command);
}

VELKOR_COMMAND_WORD(MemoryCommand, run_memory)

}  // namespace velkor::cli::memory
