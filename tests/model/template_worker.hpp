#pragma once
// The template worker tests' fixture: tiny models that carry the template
// under test, the workers started since the test began, and what each
// rendering gives, field by field.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/types.h>

#include <algorithm>
#include <exception>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <chat.h>

#include "model/llama_handles.hpp"
#include "model/template_guard.hpp"
#include "template_models.hpp"

namespace velkor::model::testing {

// The children of this process, from every thread's list.
inline std::vector<pid_t> children() {
    std::vector<pid_t> out;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return out;
    while (const dirent* e = ::readdir(tasks)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream list(std::string("/proc/self/task/") + e->d_name + "/children");
        for (pid_t pid = 0; list >> pid;) out.push_back(pid);
    }
    ::closedir(tasks);
    std::sort(out.begin(), out.end());
    return out;
}

// A field of a process's stat line after its name: 0 the state letter, 11 and
// 12 its user and system CPU time in clock ticks. Empty when it is gone.
inline std::string stat_field(pid_t pid, int field) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream rest(line.substr(close + 1));
    std::string value;
    for (int i = 0; i <= field && rest >> value; ++i) {
    }
    return value;
}

// Template text that computes for hours without taking memory (a range
// of a billion would run out of memory first).
inline const std::string kSpin = "{% for i in range(100000) %}{% for j in range(100000) %}{% endfor %}{% endfor %}";

// Every field of a template result, one per line.
inline std::string fields(const common_chat_params& p) {
    std::ostringstream o;
    o << "format " << p.format << "\nprompt " << p.prompt << "\ngrammar " << p.grammar << "\nlazy " << p.grammar_lazy
      << "\ngeneration prompt " << p.generation_prompt << "\nthinking " << p.supports_thinking << ' '
      << p.thinking_start_tag;
    for (const auto& t : p.thinking_end_tags) o << " end " << t;
    for (const auto& t : p.grammar_triggers) o << "\ntrigger " << t.type << ' ' << t.value << ' ' << t.token;
    for (const auto& t : p.preserved_tokens) o << "\npreserved " << t;
    for (const auto& t : p.additional_stops) o << "\nstop " << t;
    o << "\nparser " << p.parser;
    for (const auto& d : p.message_delimiters.delimiters) {
        o << "\ndelimiter " << d.role << ' ' << d.delimiter;
        for (const auto t : d.tokens) o << ' ' << t;
    }
    return o.str();
}

class TemplateWorker : public ::testing::Test {
protected:
    // The workers started since the test began.
    std::vector<pid_t> workers() const {
        std::vector<pid_t> out;
        for (const pid_t pid : children()) {
            if (std::find(before_.begin(), before_.end(), pid) == before_.end()) out.push_back(pid);
        }
        return out;
    }

    LlamaModelPtr model_with(std::optional<std::string> chat_template) {
        return models_.with(std::move(chat_template));
    }

    static std::string source_of(const llama_model* model) { return llama_model_chat_template(model, nullptr); }

    // What llama.cpp renders in this process.
    static std::string in_process(const llama_model* model, const common_chat_templates_inputs& inputs) {
        const auto templates = common_chat_templates_init(model, source_of(model));
        return fields(common_chat_templates_apply(templates.get(), inputs));
    }

    static std::string bounded(const llama_model* model, const common_chat_templates_inputs& inputs,
                               const bounded::Cancel& cancel = nullptr) {
        return fields(apply_chat_template_bounded(model, source_of(model), inputs, cancel));
    }

    // The rendering, or why there was none.
    static std::string bounded_or_why(const llama_model* model, const common_chat_templates_inputs& inputs) {
        try {
            return bounded(model, inputs);
        } catch (const std::exception& e) {
            return std::string("failed: ") + e.what();
        }
    }

    static common_chat_templates_inputs turns(const std::string& messages_json) {
        common_chat_templates_inputs in;
        in.messages = common_chat_msgs_parse_oaicompat(common_json::parse(messages_json));
        in.add_generation_prompt = true;
        in.use_jinja = true;
        return in;
    }

    testing::TemplateModels models_;
    std::vector<pid_t> before_ = children();
};

}  // namespace velkor::model::testing
