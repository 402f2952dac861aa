#pragma once
// How many layers of a model go to the GPU, and how large its context is.
// Neither decision ever fails a load: doubtful cases fall back to fixed values.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace velkor::model {

// Stands for "every layer": llama.cpp offloads all layers when asked for more.
inline constexpr std::uint32_t kAllLayers = 1000;

enum class KvCacheType : std::uint8_t { F16, BF16, Q8_0, Q4_0 };

// need_gib = size x 2^-30 x 1.35, in f32.
float model_need_gib(std::uint64_t file_size);

// The GPU layer plan for a model file, with the host's GPU memory.
std::uint32_t plan_gpu_layers(const std::filesystem::path& path, std::uint64_t file_size);
// The same plan for a given amount of GPU memory (GiB).
std::uint32_t plan_gpu_layers_for(const std::filesystem::path& path, std::uint64_t file_size,
                                  std::uint32_t vram_gb);

// VELKOR_MAX_CONTEXT, when it holds an unsigned 32-bit decimal.
std::optional<std::uint32_t> env_max_context();

// The context size for a loaded model, with the host's GPU memory.
std::uint32_t decide_context_size(const std::string& model_id,
                                  std::optional<std::uint32_t> requested,
                                  std::uint32_t trained_context, std::uint32_t n_layer,
                                  std::uint32_t n_embd, KvCacheType kv_type);
std::uint32_t decide_context_size_for(const std::string& model_id,
                                      std::optional<std::uint32_t> requested,
                                      std::uint32_t trained_context, std::uint32_t n_layer,
                                      std::uint32_t n_embd, KvCacheType kv_type,
                                      std::uint32_t vram_gb);

}  // namespace velkor::model
