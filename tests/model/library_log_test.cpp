// llama.cpp's helper library writes nothing to the terminal on its own: its
// lines reach the program's log under the library target (which the filter
// never shows), and its last error is kept for the failure that follows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <log.h>

#include "log_capture.hpp"
#include "model/llama_handles.hpp"
#include "model/tool_grammar.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_gguf.hpp"

namespace velkor::model {
namespace {

using testing::LogCapture;

// What `body` writes to standard error (file descriptor 2), the library's
// writer thread included: it is flushed before the descriptor is restored.
template <class F>
std::string stderr_of(const std::filesystem::path& file, F body) {
    std::fflush(stderr);
    const int saved = ::dup(2);
    std::FILE* sink = std::fopen(file.c_str(), "w");
    ::dup2(::fileno(sink), 2);
    body();
    common_log_flush(common_log_main());
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::fclose(sink);
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(LibraryLog, HelperLibraryLinesGoToTheLibraryTarget) {
    auto backend = llama_backend();  // routes the libraries' log lines
    test::TempDir dir;
    LogCapture captured("llama_cpp");

    // A Gemma 4 model's template is applied as pure content, which the
    // helper library announces with a warning of its own.
    test::TinyModelSpec spec;
    spec.chat_template = "{% for m in messages %}{{ m['content'] }}{% endfor %}";
    const auto path = dir.path() / "gemma.gguf";
    test::write_tiny_gguf(path, spec);
    llama_model_params mp = llama_model_default_params();
    mp.n_gpu_layers = 0;
    LlamaModelPtr model(llama_model_load_from_file(path.c_str(), mp));
    ASSERT_TRUE(model);

    clear_llama_error();
    const std::string err = stderr_of(dir.path() / "stderr", [&] {
        EXPECT_TRUE(render_native_tool_prompt(model.get(), "gemma4-e2b", {{"user", "hi"}}, {}, false, std::nullopt));
        LOG_ERR("%s: failed to apply template: %s\n", "apply", "boom");
        LOG("output of a tool\n");
    });
    EXPECT_EQ(err, "");
    EXPECT_TRUE(captured.contains("warning Forcing pure content template")) << ::testing::PrintToString(captured.lines());
    EXPECT_TRUE(captured.contains("error apply: failed to apply template: boom"));
    EXPECT_EQ(take_llama_error("none"), "apply: failed to apply template: boom");
}

}  // namespace
}  // namespace velkor::model
