#pragma once
// `task`: the client of the network's task marketplace. Tasks are posted
// with a maximum price, listed, read, quoted by providers, assigned,
// completed with an output, updated, cancelled, and the node's task
// registry reconciled; each sub-command is one JSON-RPC call.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::task {

struct ListTasksCmd {
    std::optional<std::string> status;
    std::optional<std::string> task_type;
    std::uint32_t limit = 20;
    std::string rpc;
};

struct PostTaskCmd {
    std::string title;
    std::string description;
    std::string task_type;
    std::string max_price;  // whole VLKR, sent in wei
    std::string input;
    std::string rpc;
};

struct GetTaskCmd {
    std::string task_id;
    std::string rpc;
};

struct CancelTaskCmd {
    std::string task_id;
    std::string rpc;
};

struct SubmitQuoteCmd {
    std::string task_id;
    grammar::u128 price = 0;  // VLKR micro-units, sent unconverted
    std::string model_id;
    std::uint64_t estimated_secs = 60;
    std::string rpc;
};

struct AssignTaskCmd {
    std::string task_id;
    std::string provider;
    std::string rpc;
};

struct CompleteTaskCmd {
    std::string task_id;
    std::string output;
    std::string rpc;
};

struct UpdateTaskCmd {
    std::string task_id;
    std::optional<std::string> status;
    std::optional<std::string> description;
    std::optional<std::string> max_price;  // whole VLKR, sent in wei
    std::string rpc;
};

struct PruneTasksCmd {
    std::optional<std::uint64_t> purge_after_secs;
    std::string rpc;
    std::string format;
};

using TaskCommand = std::variant<ListTasksCmd, PostTaskCmd, GetTaskCmd, CancelTaskCmd, SubmitQuoteCmd, AssignTaskCmd,
                                 CompleteTaskCmd, UpdateTaskCmd, PruneTasksCmd>;

VELKOR_DECLARE_GRAMMAR(TaskCommand);

void run_task(const TaskCommand& command);

}  // namespace velkor::cli::task
