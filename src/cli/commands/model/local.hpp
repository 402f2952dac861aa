#pragma once
// What the local `model` sub-commands share: the models directory as a
// store, and the configuration's list of models served on this machine.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/model_store.hpp"
#include "types/error.hpp"

namespace velkor::cli {
class ConfigSave;
}

namespace velkor::cli::model {

// The store on the models directory (VELKOR_MODELS_DIR, else the data
// root's "models"), without a peer fetcher.
velkor::model::ModelStore local_store();

// The ids the configuration records as served here; none when it cannot be
// read.
std::vector<std::string> served_model_ids();

// Lets `change` edit the configuration's served list as it is at the save
// (under the configuration's lock) and writes it back, through `record` when
// the command made its save ready before its call. A configuration that
// cannot be read or written changes nothing and is not thrown, as the list
// is bookkeeping beside the real work: the failure is given back, for a
// command whose own lines depend on it.
std::optional<Error> update_served_models(const std::function<void(std::vector<std::string>&)>& change,
                                          ConfigSave* record = nullptr);

// Throws unless `id` can only name files inside the models directory (no
// path separator, no "..", not empty), before anything is read or written
// under that name.
void refuse_unsafe_model_id(std::string_view id);

}  // namespace velkor::cli::model
