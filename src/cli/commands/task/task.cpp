// `task`: the grammar of its records and the run of each sub-command.
#include "cli/commands/task/task.hpp"

#include <limits>

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "cli/shared.hpp"
#include "types/error.hpp"
#include "types/utf8.hpp"

namespace velkor::cli::task {

// Turns each parsed `task` sub-command into one JSON-RPC request and prints what the node answers.
// The tables here describe the arguments that fill the command records; run_task then visits the
// variant, and the type of the record it holds selects a run overload. Most overloads send through
// the local call helper, which fixes how failures are worded, while update and prune use frame
// directly because they report differently. No state is kept between commands. Where an amount has
// to be converted or range-checked, that happens before the request, so the node receives the
// final form.
VELKOR_ARGS(ListTasksCmd,
    opt<&Self::status>("status", "status").help("Filter by status (open, assigned, in_progress, completed)"),
    opt<&Self::task_type>("task_type", "task-type")
        .help("Filter by task type (inference, code_review, data_analysis, etc.)"),
    opt<&Self::limit>("limit", "limit").def("20").help("Maximum number to show"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(PostTaskCmd,
    opt<&Self::title>("title", "title").help("Task title"),
    opt<&Self::description>("description", "description").help("Task description"),
    opt<&Self::task_type>("task_type", "task-type").def("inference")
        .help("Task type (inference, code_review, data_analysis, content_generation, translation, research)"),
    opt<&Self::max_price>("max_price", "max-price")
        .help("Maximum price you will pay, in whole VLKR (e.g. \"1.5\"). Converted to wei (10^-18 VLKR) before "
              "submission"),
    opt<&Self::input>("input", "input").help("Task input/prompt"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(GetTaskCmd,
    pos<&Self::task_id>("task_id").help("Task ID to look up"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(CancelTaskCmd,
    pos<&Self::task_id>("task_id").help("Task ID to cancel"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(SubmitQuoteCmd,
    pos<&Self::task_id>("task_id").help("Task ID to quote for"),
    opt<&Self::price>("price", "price").help("Price you will charge (in VLKR micro-units)"),
    opt<&Self::model_id>("model_id", "model-id").help("Model ID you will use"),
    opt<&Self::estimated_secs>("estimated_secs", "estimated-secs").def("60")
        .help("Estimated time to complete (seconds)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(AssignTaskCmd,
    pos<&Self::task_id>("task_id").help("Task ID to assign"),
    opt<&Self::provider>("provider", "provider").help("Provider address to assign to"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(CompleteTaskCmd,
    pos<&Self::task_id>("task_id").help("Task ID to complete"),
    opt<&Self::output>("output", "output").help("Output of the completed task"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(UpdateTaskCmd,
    pos<&Self::task_id>("task_id").help("Task ID to update"),
    opt<&Self::status>("status", "status").help("New status"),
    opt<&Self::description>("description", "description").help("Updated description"),
    opt<&Self::max_price>("max_price", "max-price")
        .help("Updated max price, in whole VLKR (e.g. \"1.5\"). Converted to wei"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(PruneTasksCmd,
    opt<&Self::purge_after_secs>("purge_after_secs", "purge-after-secs")
        .help("Purge terminal tasks older than this many seconds (default: 30 days)"),
    args::rpc<&Self::rpc>().help("RPC endpoint (default: http://127.0.0.1:8545)"),
    args::format<&Self::format>())

VELKOR_SUBCOMMANDS(TaskCommand,
    {"list", "List open tasks in the marketplace"},
    {"post", "Post a new task to the marketplace"},
    {"get", "Get details of a specific task"},
    {"cancel", "Cancel a task you posted"},
    {"quote", "Submit a quote for a task (as a provider)"},
    {"assign", "Assign a task to a provider (accept a quote)"},
    {"complete", "Mark a task as completed with output"},
    {"update", "Update a task"},
    {"prune", "Reconcile the task registry \u2014 expire overdue tasks + purge terminal tasks"})

namespace {

using frame::Errors;
using frame::Params;

// One call whose failure reads "<prefix><the call's message>", on a line
// of its own once the spinner is gone.
ordered_json call(std::string_view rpc, std::string_view method, ordered_json params, std::string_view header,
                  std::string_view spinner, std::string_view failure_prefix) {
    // The parameters arrive by value and are moved on, so a long prompt or output is not copied
    // again. The spinner text needs the explicit std::string because a string_view does not
    // convert to one implicitly. Callers that have already printed their own header pass an empty
    // one.
    return frame::call(rpc, {.method = method,
                             .params = std::move(params),
                             .header = header,
                             .spinner = std::string(spinner),
                             .errors = Errors::Prefix,
                             .context = failure_prefix,
                             .clear_on_failure = true});
}

void print_task_entry(const ordered_json& task) {
    const auto id = json_member_text(task, "task_id");
    print_field("ID", (id ? first_chars(*id, 16) : "?") + "...");
    print_field("Title", text_or(task, "title", "Untitled"));
    print_field("Type", text_or(task, "task_type", "?"));
    print_field("Status", text_or(task, "status", "unknown"));
    // The unit is glued on here and the number is not scaled back, so a price entered as 1.5 VLKR
    // is listed in wei, and a missing one reads "? wei".
    print_field("Max Price", text_or(task, "max_price", "?") + " wei");
}

// The limit is sent each time because the record always holds one, while the two filters go
// through add_opt since the user may leave them out.
void run(const ListTasksCmd& c) {
    const ordered_json answer = call(
        c.rpc, "velkor_listTasks",
        Params().add("limit", c.limit).add_opt("status", c.status).add_opt("task_type", c.task_type).in_array(),
        "Task Marketplace", "Fetching tasks...", "Failed to list tasks: ");
    // Only an array is counted. The JSON library's size() on an object gives its number of
    // members, so without this test an object with three members would count as three tasks and
    // answer[i] would throw. Any other shape is treated as an empty list.
    const std::size_t count = answer.is_array() ? answer.size() : 0;
    print_blank_line();
    print_field("Total Tasks", std::to_string(count));
    print_blank_line();
    for (std::size_t i = 0; i < count; ++i) {
        print_task_entry(answer[i]);
        print_blank_line();
    }
    // An empty list still gets its "Total Tasks" line of 0 above; this message comes in addition
    // to it.
    if (count == 0) print_info("No tasks found");
}

// Posts a task after converting the price from whole VLKR to wei, so "1.5" is sent as
// 1500000000000000000. The header is printed by hand to stand above the conversion, which is why
// call gets none.
void run(const PostTaskCmd& c) {
    print_header("Post Task");
    const std::string wei = parse_amount_wei(c.max_price);
    // The price travels as text. Wei outgrows a 64-bit integer quickly: 20 VLKR is already
    // 20000000000000000000, above the limit of 18446744073709551615.
    const ordered_json answer = call(c.rpc, "velkor_postTask",
                                     Params()
                                         .add("title", c.title)
                                         .add("description", c.description)
                                         .add("task_type", c.task_type)
                                         .add("max_price", wei)
                                         .add("input", c.input)
                                         .in_array(),
                                     {}, "Posting task to marketplace...", "Failed to post task: ");
    print_blank_line();
    print_success("Task posted successfully!");
    frame::print_text_fields(answer, {{"Task ID", "task_id"}, {"Status", "status"}});
}

// Hands the whole answer to the generic member printer, so this function holds no list of member
// names to keep in step with the node.
void run(const GetTaskCmd& c) {
    const ordered_json answer = call(c.rpc, "velkor_getTask", Params().add("task_id", c.task_id).in_array(),
                                     "Task Details", "Fetching task...", "Task not found: ");
    print_blank_line();
    frame::print_member_lines(answer);
}

// The answer is dropped: call returning at all is what counts as success, and the ID printed is
// the one the user typed.
void run(const CancelTaskCmd& c) {
    call(c.rpc, "velkor_cancelTask", Params().add("task_id", c.task_id).in_array(), "Cancel Task",
         "Cancelling task...", "Failed to cancel task: ");
    print_blank_line();
    print_success("Task " + c.task_id + " cancelled");
}

// Sends a provider's price for a task. The record holds 128 bits so that a price too big for the
// request can still be read and named in the error; the check runs before any request is made.
void run(const SubmitQuoteCmd& c) {
    print_header("Submit Quote");
    // A JSON integer here holds at most 64 bits; a larger price is refused
    // rather than sent in a form the node may read differently.
    if (c.price > std::numeric_limits<std::uint64_t>::max())
        throw Error("--price " + u128_to_string(c.price) + " is too large (at most 18446744073709551615)");
    // The cast is exact only because of the check above. Without it 18446744073709551616 would
    // wrap to 0 and be offered as a free quote.
    const ordered_json answer = call(c.rpc, "velkor_quoteTask",
                                     Params()
                                         .add("task_id", c.task_id)
                                         .add("price", static_cast<std::uint64_t>(c.price))
                                         .add("model_id", c.model_id)
                                         .add("estimated_duration_secs", c.estimated_secs)
                                         .in_array(),
                                     {}, "Submitting quote...", "Failed to submit quote: ");
    print_blank_line();
    print_success("Quote submitted!");
    frame::print_text_fields(answer, {{"Task ID", "task_id"}});
    // Price and model are echoed from the command, not read from the answer, and the price is
    // shown in the same unconverted units it was sent in.
    print_field("Price", u128_to_string(c.price) + " VLKR-units");
    print_field("Model", c.model_id);
}

// Only the status comes from the node; the task ID and provider lines repeat the arguments.
void run(const AssignTaskCmd& c) {
    const ordered_json answer =
        call(c.rpc, "velkor_assignTask", Params().add("task_id", c.task_id).add("provider", c.provider).in_array(),
             "Assign Task", "Assigning task...", "Failed to assign task: ");
    print_blank_line();
    print_success("Task assigned!");
    print_field("Task ID", c.task_id);
    print_field("Provider", c.provider);
    frame::print_text_fields(answer, {{"Status", "status"}});
}

// Sends the output text as the user gave it. The settlement ID can only come from the answer, as
// nothing in the command supplies it.
void run(const CompleteTaskCmd& c) {
    const ordered_json answer =
        call(c.rpc, "velkor_completeTask", Params().add("task_id", c.task_id).add("output", c.output).in_array(),
             "Complete Task", "Submitting task output...", "Failed to complete task: ");
    print_blank_line();
    print_success("Task completed!");
    print_field("Task ID", c.task_id);
    frame::print_text_fields(answer, {{"Status", "status"}, {"Settlement ID", "settlement_id"}});
}

// Changes the given members of a task. It calls frame::call directly and sets no error prefix, so
// failures are worded by that function's defaults and not in the "Failed to ..." style of its
// neighbours.
void run(const UpdateTaskCmd& c) {
    print_header("Update Task");
    std::optional<std::string> wei;
    // This tests whether the option was given, not its value, so a typed "0" is converted too.
    // When it is absent wei stays empty, which keeps "no new price" distinct from a price of zero.
    if (c.max_price) wei = parse_amount_wei(*c.max_price);
    frame::call(c.rpc, {.method = "velkor_updateTask",
                        .params = Params()
                                      .add("task_id", c.task_id)
                                      .add_opt("status", c.status)
                                      .add_opt("description", c.description)
                                      .add_opt("max_price", wei)
                                      .in_array(),
                        .spinner = "Updating..."});
    print_success("Task updated!");
    print_field("Task ID", c.task_id);
}

// A named function so that it can be handed to frame::by_format. An answer of {"expired": 3,
// "purged": 12} reads "Task reconcile complete: 3 expired, 12 purged".
void print_prune_report(const ordered_json& answer) {
    print_success("Task reconcile complete: " + std::to_string(count_or(answer, "expired")) + " expired, " +
                  std::to_string(count_or(answer, "purged")) + " purged");
}

// The one `task` sub-command with an output format. The format goes both to the header and to the
// printer, and the two must agree or a header could land in output meant for another form.
void run(const PruneTasksCmd& c) {
    frame::print_header_for(c.format, "Reconciling Task Registry");
    // Without the option the parameters stay JSON null, leaving the age limit to the node. An
    // explicit 0 counts as given and is sent. The object is finished with take(), not in_array()
    // as elsewhere here, so keep that shape when adding a member.
    ordered_json params = nullptr;
    if (c.purge_after_secs) params = Params().add("purge_after_secs", *c.purge_after_secs).take();
    frame::run(c.rpc, {.method = "velkor_pruneTaskRegistry",
                       .params = std::move(params),
                       .spinner = "Running task reconcile on node...",
                       .print = frame::by_format(c.format, print_prune_report)});
}

}  // namespace

// Overload resolution on the held type does the dispatch, so a new alternative in TaskCommand
// without its own run fails to compile. The overloads sit in the unnamed namespace and must be
// declared above this lambda to be found.
void run_task(const TaskCommand& command) {
    std::visit([](const auto& c) { run(c); }, command);
}

VELKOR_COMMAND_WORD(TaskCommand, run_task)

}  // namespace velkor::cli::task
