#pragma once
// Renders chat turns into a prompt with the model's own (built-in, non-Jinja)
// chat template, falling back to ChatML.
#include <string>
#include <vector>

#include "model/records.hpp"
#include "sorvane/engine.hpp"

struct llama_model;

namespace velkor::model {

// The ChatML layout of the turns, ending with the assistant's opening line.
using sorvane::render_chatml;

// Throws ModelError::Other "Invalid chat message: ..." for a NUL byte in any
// role or content; every other problem falls back to ChatML.
std::string render_chat_prompt(const llama_model* model, const std::vector<ChatMessage>& turns);

}  // namespace velkor::model
