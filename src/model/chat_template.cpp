/*
 * Turns chat turns into one prompt string through the engine's built-in template, and uses the
 * ChatML layout when that yields no text or only white space.
 */
#include "model/chat_template.hpp"

#include "model/error.hpp"
#include "model/log.hpp"
#include "sorvane/engine.hpp"
#include "types/utf8.hpp"

namespace velkor::model {

std::string render_chat_prompt(const llama_model* model, const std::vector<ChatMessage>& turns) {
    std::optional<std::string> text;
    try {
        text = sorvane::apply_builtin_template(model, turns);
    } catch (const sorvane::EngineError& e) {
        throw ModelError::from_engine(e);
    }
    if (!text) return render_chatml(turns);
    if (types::trim(*text).empty()) {
        model_logger(kLogRuntime)->warn("GGUF chat template rendered empty; falling back to ChatML");
        return render_chatml(turns);
    }
    // *text is not a plain local variable, so without the move the prompt would be copied.
    return std::move(*text);
}

}  // namespace velkor::model
