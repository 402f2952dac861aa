#pragma once
// Loading a catalog model from the models directory into a model runtime of
// this process, for the commands that serve or chat with a local model:
//
//   velkor::model::ModelRuntime runtime;
//   const LocalModel m = find_local_model(id);     // catalog entry and file
//   load_local_model(runtime, m);                  // weights in memory
//
// Nothing is fetched here: a model that is not downloaded is refused.
#include <filesystem>
#include <string_view>

#include "catalog/catalog.hpp"

namespace velkor::model {
class ModelRuntime;
}

namespace velkor::cli {

struct LocalModel {
    catalog::CatalogEntry entry;
    std::filesystem::path path;  // the GGUF file (first shard of a sharded model)
};

// The catalog entry of `model_id` and its file in the models directory.
// Throws "Model '{id}' not found in catalog", or "Model '{id}' is not
// downloaded. Run 'velkor model download {id}' first."
LocalModel find_local_model(std::string_view model_id);

// Loads the model into `runtime` under its catalog id, with the catalog's
// context length. Throws "Failed to load model: {reason}".
void load_local_model(velkor::model::ModelRuntime& runtime, const LocalModel& model);

}  // namespace velkor::cli
