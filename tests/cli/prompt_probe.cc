// A tiny program around the prompt module, driven through a pseudo-terminal
// by test_prompt.cpp. Prints "RESULT:" and the answer on standard output, or
// "ERROR:" and the message on failure (exit status 1).
//
//   prompt_probe password PROMPT
//   prompt_probe new-password PROMPT CONFIRM
//   prompt_probe confirm QUESTION yes|no
//   prompt_probe confirm-key QUESTION yes|no
//   prompt_probe select PROMPT DEFAULT ITEM...
//   prompt_probe multi PROMPT DEFAULTS(e.g. 010) ITEM...
//   prompt_probe input PROMPT [DEFAULT]
//   prompt_probe input-nonempty PROMPT
//   prompt_probe input-number PROMPT    (accepts digits only)
#include <cstdio>
#include <string>
#include <vector>

#include "cli/prompt.hpp"

using namespace velkor::cli;

int main(int argc, char** argv) {
    std::vector<std::string> a(argv + 1, argv + argc);
    try {
        std::string result;
        const std::string& mode = a.at(0);
        if (mode == "password") {
            result = prompt::password(a.at(1));
        } else if (mode == "new-password") {
            result = prompt::new_password(a.at(1), a.at(2));
        } else if (mode == "confirm") {
            result = prompt::confirm(a.at(1), a.at(2) == "yes") ? "yes" : "no";
        } else if (mode == "confirm-key") {
            result = prompt::confirm_key(a.at(1), a.at(2) == "yes") ? "yes" : "no";
        } else if (mode == "select") {
            std::vector<std::string> items(a.begin() + 3, a.end());
            result = std::to_string(prompt::select(a.at(1), items, std::stoul(a.at(2))));
        } else if (mode == "multi") {
            std::vector<std::string> items(a.begin() + 3, a.end());
            std::vector<bool> defaults;
            for (char c : a.at(2)) defaults.push_back(c == '1');
            for (auto i : prompt::multi_select(a.at(1), items, defaults)) result += std::to_string(i) + ",";
        } else if (mode == "input") {
            std::optional<std::string> def;
            if (a.size() > 2) def = a[2];
            result = prompt::input(a.at(1), def);
        } else if (mode == "input-nonempty") {
            result = prompt::input(a.at(1), std::nullopt, false);
        } else if (mode == "input-number") {
            result = prompt::input(a.at(1), std::nullopt, true, [](const std::string& s) -> std::optional<std::string> {
                if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return "digits only";
                return std::nullopt;
            });
        } else {
            std::fprintf(stderr, "unknown mode\n");
            return 2;
        }
        std::printf("RESULT:%s\n", result.c_str());
        return 0;
    } catch (const velkor::Error& e) {
        std::printf("ERROR:%s", e.message().c_str());
        for (const auto& c : e.causes()) std::printf(" | %s", c.c_str());
        std::printf("\n");
        return 1;
    }
}
