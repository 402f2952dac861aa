#pragma once
// llama.cpp loads some models whose compute graph it cannot build: query
// heads that the KV heads do not divide, a rope count other than the head
// size where the architecture ropes whole heads, and whatever other shape
// its graph code asserts on. The check that fails ends the process the
// first time a context is made or a step runs. So before a model file
// reaches llama.cpp in this process, its weights' descriptions alone (no
// data) are loaded in a bounded child process (bounded_child.hpp) and the
// contexts the program makes are created there, which builds the graphs a
// turn runs: the prompt batch and the single-token step, on one sequence and
// on several, and a drafter's own. A child that aborts, crashes or goes past
// its memory limit refuses the model. One that runs out of time (a busy
// machine) refuses nothing: the model loads, with a warning.
//
// A verdict of the file's own making (it passed, or the child aborted,
// crashed or ran out of memory) is remembered in the data root by the digest
// of the headers of the model's files and of how it is loaded, and not tried
// again while they stay the same.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velkor::model {

// How the model is loaded: as the model a chat or server runs, or as the
// drafter of another.
enum class GraphRole { Model, Drafter };

struct GraphTrialInput {
    std::vector<std::filesystem::path> files;  // llama_model_files of the model
    std::string model_id;                      // for the warning of a trial that could not finish
    GraphRole role = GraphRole::Model;
    bool load_mtp = false;  // the model is loaded with its prediction layers
};

// Why llama.cpp cannot run the model, or nothing when its graphs were built,
// when llama.cpp refused the file or a context with an error of its own (the
// load or the first step reports that), or when the trial could not finish.
std::optional<std::string> graph_fault(const GraphTrialInput& input);

}  // namespace velkor::model
