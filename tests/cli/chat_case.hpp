// What the chat tests share: the prompt as drawn, the chat history folder
// and its session files, and a chat run on piped input.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/run_velkor.hpp"
#include "support/temp_dir.hpp"

namespace velkor::test {

// The prompt: "> " in cyan, on a terminal too.
inline const std::string kPrompt = "\x1b[36m> \x1b[0m";

// The one chat history folder of a home (the identity "anonymous").
inline std::filesystem::path chat_dir(const TempHome& home) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(home.velkor_home()))
        if (e.is_directory() && e.path().filename() == "chat-history") return e.path();
    return {};
}

// The saved sessions of a home.
inline std::vector<std::filesystem::path> session_files(const TempHome& home) {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(chat_dir(home)))
        if (e.path().extension() == ".json") out.push_back(e.path());
    return out;
}

// `velkor chat ARGS` with `input` on a pipe.
inline RunResult chat_run(const std::vector<std::string>& args, const std::string& input,
                          std::shared_ptr<TempHome> home) {
    std::vector<std::string> a = {"chat"};
    a.insert(a.end(), args.begin(), args.end());
    return run_velkor(a, {.input = input, .home = std::move(home)});
}

}  // namespace velkor::test
