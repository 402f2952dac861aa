#pragma once
// llama.cpp loads some models that it cannot run: query heads that the KV
// heads do not divide, a rope count other than the head size where the
// architecture ropes whole heads, rope counts or sections that do not fit
// the head, and whatever other shape its graph code or its kernels assert
// on. The check that fails ends the process the first time a context is made
// or a step runs. So before a model file is called loaded in this process,
// it is loaded in a bounded child process (bounded_child.hpp) on the CPU,
// with its weights mapped read-only from the file (the page cache holds them
// for the load here), and the contexts the program makes are created there,
// which builds the graphs a turn runs, and computed on: one token, then a
// batch of several, on one sequence and on several, with the draft head of a
// model that has one, and a drafter's own. A child that aborts or crashes
// refuses the model, and so does one past its limit on CPU time, which
// counts its work alone and is set far above what a sound file of its size
// takes: a step that never ends. On a busy machine the child gets its CPU
// time slowly, and runs on past its clock limit while it gets some (a load
// that waits a minute for it says that the machine is busy). One that stops
// getting CPU time, stands still, or meets its memory limit (set far above
// what a sound file's graphs take, and a failed allocation is no fault of
// the file) refuses nothing: the model loads, with a warning.
//
// Where the weights cannot be mapped, or the machine has no room to map them
// beside the model's load and to give the child its memory, the child
// builds the graphs without weights and computes nothing (a debug line says
// why).
//
// A verdict of the file's own making (it passed, or the child aborted,
// crashed or ran out of CPU time) is remembered in the data root
// by the digest of the headers of the model's files and of how it is loaded
// and tried, and not tried again while they stay the same.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/bounded_child.hpp"
#include "model/generate.hpp"

namespace velkor::model {

// How the model is loaded: as the model a chat or server runs, or as the
// drafter of another.
enum class GraphRole { Model, Drafter };

struct GraphTrialInput {
    std::vector<std::filesystem::path> files;  // llama_model_files of the model
    std::string model_id;                      // for the warning of a trial that could not finish
    GraphRole role = GraphRole::Model;
    bool load_mtp = false;  // the model is loaded with its prediction layers
    // Raised when nobody waits for the verdict any more: the child is ended
    // and nothing is said or kept.
    CancelFlag cancel;
};

// Why llama.cpp cannot run the model, or nothing when its graphs were built
// and run, when llama.cpp refused the file, a context or a step with an
// error of its own (the load or the first step reports that), or when the
// trial could not finish. Throws bounded::CouldNotStart when its child
// cannot be started at all: that tells nothing of the file.
std::optional<std::string> graph_fault(const GraphTrialInput& input);

// How a test runs the trial: computing, or building the graphs alone,
// whatever the machine's free memory says (weights that cannot be mapped
// are built alone all the same); and under limits made from the
// ones the model's files give (a CPU limit of seconds, which a step that
// never ends meets soon, even on a processor that others share). The
// program itself never sets it.
struct GraphTrialSeam {
    std::optional<bool> compute;
    std::function<bounded::Limits(const bounded::Limits&)> limits;
};
std::optional<std::string> graph_fault(const GraphTrialInput& input, const GraphTrialSeam& seam);

}  // namespace velkor::model
