#include "model/chat_template.hpp"

#include <llama.h>

#include "model/error.hpp"
#include "model/log.hpp"
#include "types/utf8.hpp"

namespace velkor::model {
namespace {

void check_no_nul(const std::string& text) {
    const std::size_t p = text.find('\0');
    if (p != std::string::npos) {
        throw ModelError::other("Invalid chat message: nul byte found in provided data at position: " +
                                std::to_string(p));
    }
}

}  // namespace

std::string render_chatml(const std::vector<ChatMessage>& turns) {
    std::string out;
    for (const auto& t : turns) {
        out += "<|im_start|>";
        out += t.role;
        out += '\n';
        out += t.content;
        out += "<|im_end|>\n";
    }
    out += "<|im_start|>assistant\n";
    return out;
}

std::string render_chat_prompt(const llama_model* model, const std::vector<ChatMessage>& turns) {
    std::vector<llama_chat_message> records;
    records.reserve(turns.size());
    for (const auto& t : turns) {
        check_no_nul(t.role);
        check_no_nul(t.content);
        records.push_back(llama_chat_message{t.role.c_str(), t.content.c_str()});
    }
    const char* tmpl = model != nullptr ? llama_model_chat_template(model, nullptr) : nullptr;
    if (tmpl == nullptr) return render_chatml(turns);

    std::size_t hint = 256;
    for (const auto& t : turns) hint += 2 * (t.role.size() + t.content.size());
    std::string buf(hint, '\0');
    std::int32_t n = llama_chat_apply_template(tmpl, records.data(), records.size(), true, buf.data(),
                                               static_cast<std::int32_t>(buf.size()));
    if (n > static_cast<std::int32_t>(buf.size())) {
        buf.resize(static_cast<std::size_t>(n));
        n = llama_chat_apply_template(tmpl, records.data(), records.size(), true, buf.data(),
                                      static_cast<std::int32_t>(buf.size()));
    }
    if (n < 0 || n > static_cast<std::int32_t>(buf.size())) return render_chatml(turns);
    buf.resize(static_cast<std::size_t>(n));
    if (types::trim(buf).empty()) {
        model_logger(kLogRuntime)->warn("GGUF chat template rendered empty; falling back to ChatML");
        return render_chatml(turns);
    }
    return buf;
}

}  // namespace velkor::model
