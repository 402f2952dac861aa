#pragma once
// The net under llama.cpp's own fatal checks. llama.cpp and ggml end the
// process when one of their assertions fails (GGML_ASSERT, GGML_ABORT), and
// their default is to attach a debugger to the process for a backtrace and
// then abort, leaving a core. Once the net is installed, such a check ends the
// program with one error line instead: what failed, the model whose call was
// running, and that the model file is the likely cause; then the process exits
// with status 1 at once, without running exit handlers that could hang on a
// thread still inside llama.cpp. An exception that escapes to std::terminate
// ends it the same way, and so does a crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL)
// while a model's call runs, a stack overflow on a thread that runs model
// calls included; a crash outside any model's call is left to the handling
// the signal had before, as if the net were not there. A thread that ggml's
// computation needs and the system cannot give (the limit on processes)
// ends it with the line of a thread that could not start, in place of the
// line OpenMP's runtime would end it with.
#include <optional>
#include <string>
#include <string_view>

struct llama_model;

namespace velkor::sorvane {

// Installs the net, once per process (later calls do nothing). Call it after
// llama.cpp's static constructors have run: one of them installs ggml's own
// terminate handler, which this one replaces.
void install_fault_net();

// Names the model whose llama.cpp calls run while the note lives: on this
// thread, on the threads ggml computes this thread's graphs on, and on any
// other thread of llama.cpp's own while this is the one model whose call runs
// (with calls of several models running at once, such a thread's failure
// names them all). A note begun within another on the same thread (a
// drafter's call within its target's) names its model until it ends; then
// the outer one's names its model again. The name is the model's description
// when one was recorded for it (describe_model), else the model id itself.
// The first note on a thread gives the thread a stack of its own for the
// crash handler, so that an overflow of its stack is reported too.
class ModelNote {
public:
    explicit ModelNote(std::string_view model_id);
    // The model a llama.cpp model handle was loaded for (name_model_handle);
    // a handle never named leaves the name as it was on this thread.
    explicit ModelNote(const llama_model* model);
    ~ModelNote();
    ModelNote(const ModelNote&) = delete;
    ModelNote& operator=(const ModelNote&) = delete;

private:
    const std::string* previous_;
};

// How the fault line names a model from now on, e.g. its id and file.
void describe_model(std::string_view model_id, std::string_view description);

// The model id a loaded llama.cpp model serves, for the notes of calls that
// only hold the handle (a drafter's, within speculative decoding).
void name_model_handle(const llama_model* model, std::string_view model_id);
// The model id a handle was named with, when it was.
std::optional<std::string> model_handle_id(const llama_model* model);

// The line a failed check of llama.cpp ends the program with. `message` is
// ggml's ("{file}:{line}: {what}"); `model` is empty when no model is known.
std::string failed_check_line(std::string_view message, std::string_view model);
// The line a crash on `signal` during a model's call ends the program with.
std::string crash_line(int signal, std::string_view model);
// The line an exception that nothing caught ends the program with.
std::string uncaught_exception_line(std::string_view what, std::string_view model);

// Called before the fault line is written, from the failing thread: the
// program's chance to take its own drawings (a spinner) off the terminal. It
// must not block.
using FaultPrelude = void (*)();
void set_fault_prelude(FaultPrelude prelude);

// Called in place of the line, from the failing thread, when a thread of a
// parallel region cannot be started (`error`, pthread_create's): a child
// whose work meets the machine's limit tells its parent so. It must not
// return.
using ThreadFailure = void (*)(int error);
void set_thread_failure(ThreadFailure handler);

}  // namespace velkor::sorvane
