/*
 * Passes each logger lookup to the program-wide log module, keeping no state here.
 */
#include "model/log.hpp"

#include "types/log.hpp"

namespace velkor::model {

std::shared_ptr<spdlog::logger> model_logger(const std::string& target) { return velkor::log::get(target); }

}  // namespace velkor::model
