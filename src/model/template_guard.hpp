#pragma once
// A chat template comes with the model file, and llama.cpp's Jinja engine runs
// it without any bound of its own: a template that recurses without end, or
// nests thousands of brackets, overflows the stack; one that loops a million
// times holds the turn for minutes. So the template step runs in a bounded
// child process (bounded_child.hpp): one worker per template, which sets the
// template up once and then applies it to each turn on request, under a CPU
// limit per turn. A stack overflow or a runaway loop ends the worker, never
// this program, and counts as a template that failed; the next turn gets a
// fresh worker. What the library would have rendered comes back unchanged.
//
// A template that ran into a limit of its own work (CPU time, memory) would
// run into it again on the next turn and hold that turn as long: it is not
// applied again for the rest of the process, and a warning that names the
// model says so once. A render that the caller cancelled, or whose worker
// stood still or ran past the clock (what a busy machine may do), is no
// fault of the template's: that turn falls back, and the next tries again.
#include <string>

#include <chat.h>

#include "model/bounded_child.hpp"
#include "model/generate.hpp"

struct llama_model;

namespace velkor::model {

// The template step did not give a result: the template failed, went past a
// limit, or the caller stopped waiting. The text says which.
class TemplateFailure : public bounded::Failure {
public:
    using bounded::Failure::Failure;
};

// common_chat_templates_apply with `inputs`, in the worker that set up
// common_chat_templates_init(model, source) (started here when there is
// none). A template whose set-up failed (it does not depend on the turns), or
// that ran into a limit, is remembered for the rest of the process, so that
// every later turn goes straight to the fallback. When `cancel` says the
// caller stopped waiting, the render is abandoned at once (its worker ended,
// the next turn has a new one), and so is the wait for another caller's
// render of the same template. Throws TemplateFailure ("interrupted" for a
// cancel).
common_chat_params apply_chat_template_bounded(const llama_model* model, const std::string& source,
                                               const common_chat_templates_inputs& inputs,
                                               const bounded::Cancel& cancel = nullptr);

// Starts the worker of the model's own chat template, if it has one, so that
// it sets up while the model gets its context. Called right after loading:
// a worker forked then shares no pages with the KV cache and compute buffers
// that come later, so the parent's writes to them copy nothing for it.
// `model_id` is the name the model's warnings give it.
void start_chat_template_worker(const llama_model* model, const std::string& model_id = {});

}  // namespace velkor::model
