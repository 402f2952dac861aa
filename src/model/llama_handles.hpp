#pragma once
// Owning handles around llama.cpp objects, and the process-wide backend.
#include <memory>
#include <string>
#include <string_view>

#include <llama.h>
#include <mtmd.h>

#include "sorvane/llama_util.hpp"

namespace velkor::model {

// llama.cpp's backend, initialised once per process on first use (never at
// start-up); the last holder frees it.
class LlamaBackend {
public:
    LlamaBackend();
    ~LlamaBackend();
    LlamaBackend(const LlamaBackend&) = delete;
    LlamaBackend& operator=(const LlamaBackend&) = delete;
};

// The shared backend handle; creates it on the first call (concurrent first
// callers wait for the one initialisation), after llama.cpp's static
// constructors (sorvane::run_llama_constructors), and installs the net under
// llama.cpp's fatal checks (sorvane/fault_net.hpp). Holding it is what allows
// calls into llama.cpp.
std::shared_ptr<LlamaBackend> llama_backend();

using sorvane::LlamaBatch;
using sorvane::LlamaContextDeleter;
using sorvane::LlamaContextPtr;
using sorvane::LlamaModelDeleter;
using sorvane::LlamaModelPtr;
using sorvane::LlamaSamplerDeleter;
using sorvane::LlamaSamplerPtr;
using sorvane::MtmdDeleter;
using sorvane::MtmdPtr;

// Routes llama.cpp's and mtmd's own log lines to spdlog (debug level, warnings
// and errors kept), so they never write to the terminal on their own.
void route_llama_logs();

// The text of the last error line llama.cpp logged on this thread (or
// `fallback`), for the messages of failed loads and context creations.
void clear_llama_error();
std::string take_llama_error(std::string_view fallback);
// The same for a failed model load, which llama.cpp ends with a line of its
// own ("failed to load model") after the one that names the cause (the
// first one logged since clear_llama_error): the last line, or
// the line that names the cause when there are two, in this program's
// words (in_own_words).
std::string take_llama_load_error(std::string_view fallback);

// A line of llama.cpp's without the names of its functions ("gguf_init_from_reader: ",
// "check_tensor_dims: ") and its "error loading model: " heads (also those that
// name the step: "error loading model vocabulary: "), and with runs of
// spaces made one: what it says of the tensor, its type and its shape stays.
std::string in_own_words(std::string_view line);

}  // namespace velkor::model
