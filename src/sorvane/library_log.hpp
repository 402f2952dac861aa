#pragma once
// llama.cpp's helper library ("common": chat templates, reply parsers,
// speculative decoding) writes its log lines through a writer thread of its
// own, straight to the terminal. Every program that links this library has
// those calls redirected at link time (--wrap=common_log_add) to the sink set
// here, on the calling thread; without a sink they are dropped.
#include <ggml.h>

namespace velkor::sorvane {

using LibraryLogSink = void (*)(ggml_log_level level, const char* text, void* user);

void set_common_log_sink(LibraryLogSink sink);
// The sink set now (null when none).
LibraryLogSink common_log_sink();

}  // namespace velkor::sorvane
