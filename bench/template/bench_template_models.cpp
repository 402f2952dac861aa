// The models of bench/template/run, and what llama.cpp's own template
// application costs on them in process (the floor of the template step).
//   bench_template_models DIR          writes with-template.gguf (a plain
//                                      ChatML chat template in Jinja) and
//                                      without-template.gguf (no
//                                      tokenizer.chat_template) into DIR
//   bench_template_models --apply MODEL TURNS
//                                      prints the mean milliseconds that
//                                      common_chat_templates_apply takes
//                                      per turn of a TURNS-turn chat
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include <chat.h>
#include <llama.h>

#include "sorvane/llama_util.hpp"
#include "support/tiny_gguf.hpp"

namespace {

int write_models(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    velkor::test::TinyModelSpec spec;
    spec.script = {"Hello", ",", " world"};
    velkor::test::write_tiny_gguf(dir / "without-template.gguf", spec);
    spec.chat_template =
        "{% for message in messages %}{{'<|im_start|>' + message['role'] + '\\n' + message['content'] + "
        "'<|im_end|>' + '\\n'}}{% endfor %}{% if add_generation_prompt %}{{ '<|im_start|>assistant\\n' }}"
        "{% endif %}";
    velkor::test::write_tiny_gguf(dir / "with-template.gguf", spec);
    return 0;
}

void quiet(ggml_log_level, const char*, void*) {}

// Each turn's conversation as the chat sends it: its system message, the
// earlier turns with their replies, then the new message, with the inputs
// that the batch engine's prompt step gives the template.
int apply_cost(const std::string& path, int turns) {
    velkor::sorvane::run_llama_constructors();
    llama_log_set(quiet, nullptr);
    llama_backend_init();
    llama_model_params mp = llama_model_default_params();
    mp.n_gpu_layers = 0;
    llama_model* model = llama_model_load_from_file(path.c_str(), mp);
    if (model == nullptr) throw std::runtime_error("cannot load " + path);
    const auto templates = common_chat_templates_init(model, llama_model_chat_template(model, nullptr));
    double total = 0;
    for (int turn = 0; turn < turns; ++turn) {
        common_json messages = common_json::array();
        messages.push_back({{"role", "system"}, {"content", "You are a helpful assistant."}});
        for (int i = 0; i <= turn; ++i) {
            messages.push_back({{"role", "user"}, {"content", "message number " + std::to_string(i)}});
            if (i < turn) messages.push_back({{"role", "assistant"}, {"content", "Hello, world"}});
        }
        common_chat_templates_inputs inputs;
        inputs.messages = common_chat_msgs_parse_oaicompat(messages);
        inputs.add_generation_prompt = true;
        inputs.use_jinja = true;
        inputs.enable_thinking = false;
        inputs.parallel_tool_calls = false;
        inputs.add_bos = false;
        inputs.add_eos = false;
        double best = 1e9;
        for (int k = 0; k < 5; ++k) {
            const auto t0 = std::chrono::steady_clock::now();
            (void)common_chat_templates_apply(templates.get(), inputs);
            best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
        total += best;
    }
    std::printf("%.3f\n", total / turns);
    llama_model_free(model);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 2) return write_models(argv[1]);
        if (argc == 4 && std::string(argv[1]) == "--apply") return apply_cost(argv[2], std::stoi(argv[3]));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_template_models: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: bench_template_models DIR | --apply MODEL TURNS\n");
    return 2;
}
