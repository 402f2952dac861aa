#include "sorvane/llama_util.hpp"

#include <mutex>

// The constructor lists of llama.cpp's objects, which the build renames to
// the section velkor_llama_init; the linker gives its bounds. Weak: a
// program linked with the unchanged archives has no such section, and
// nothing to run here.
using LlamaConstructor = void (*)();
extern "C" {
extern const LlamaConstructor __start_velkor_llama_init[] __attribute__((weak));
extern const LlamaConstructor __stop_velkor_llama_init[] __attribute__((weak));
}

namespace velkor::sorvane {

void run_llama_constructors() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const LlamaConstructor* c = __start_velkor_llama_init; c != __stop_velkor_llama_init; ++c) (*c)();
    });
}

}  // namespace velkor::sorvane
