#pragma once
// Loggers of the model host, one per log target. They are the program's own
// loggers (types/log): the same filter and line format as every other module,
// unless a logger with that name was registered before (a test that captures
// lines).
#include <memory>
#include <string>

#include <spdlog/spdlog.h>

namespace velkor::model {

inline constexpr const char* kLogRuntime = "velkor_model::runtime";
inline constexpr const char* kLogToolGrammar = "velkor_model::tool_grammar";
inline constexpr const char* kLogHfDownload = "velkor_model::hf_download";
inline constexpr const char* kLogPeerFetch = "velkor_model::peer_fetch";
inline constexpr const char* kLogExternalEngine = "velkor_model::external_engine";

std::shared_ptr<spdlog::logger> model_logger(const std::string& target);

}  // namespace velkor::model
