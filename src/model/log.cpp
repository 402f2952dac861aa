#include "model/log.hpp"

#include <mutex>

namespace velkor::model {

std::shared_ptr<spdlog::logger> model_logger(const std::string& target) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (auto existing = spdlog::get(target)) return existing;
    auto base = spdlog::default_logger();
    auto logger = std::make_shared<spdlog::logger>(target, base->sinks().begin(), base->sinks().end());
    logger->set_level(base->level());
    spdlog::register_logger(logger);
    return logger;
}

}  // namespace velkor::model
