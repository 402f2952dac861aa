/*
 * Sizes a model load against GPU memory: how many layers to offload, and how many tokens of
 * context to allow. Both decisions come as a pair, a wrapper that reads the host's GPU memory and
 * a `_for` function that takes the figure and does the arithmetic. An environment override is
 * looked up before the hardware, and no result is kept between calls. Zero GPU memory means no
 * offload for layers but no memory cap for context.
 */
#include "model/offload.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "types/env.hpp"
#include "model/gguf.hpp"
#include "model/log.hpp"
#include "types/hardware.hpp"

namespace velkor::model {

float model_need_gib(std::uint64_t file_size) {
    return static_cast<float>(file_size) * (1.0F / 1073741824.0F) * 1.35F;
}

std::uint32_t plan_gpu_layers(const std::filesystem::path& path, std::uint64_t file_size) {
    if (const auto fixed = types::env_u32("VELKOR_GPU_LAYERS")) return *fixed;
    return plan_gpu_layers_for(path, file_size, types::hardware_snapshot().total_gpu_memory_gb);
}

std::uint32_t plan_gpu_layers_for(const std::filesystem::path& path, std::uint64_t file_size,
                                  std::uint32_t vram_gb) {
    // Checked here too for direct callers. The value is returned as it stands, not limited by
    // memory or by the model's layer count.
    if (const auto fixed = types::env_u32("VELKOR_GPU_LAYERS")) return *fixed;
    if (vram_gb == 0) return 0;
    const float need_gib = model_need_gib(file_size);
    const auto vram = static_cast<float>(vram_gb);
    if (vram >= need_gib) return kAllLayers;
    const GgufResult header = read_gguf_info(path);
    const auto* info = std::get_if<GgufInfo>(&header);
    if (info != nullptr && info->block_count != 0) {
        // Layers in proportion to the memory there is: an 8 GiB file needs 10.8 GiB, so 6 GiB with
        // 32 blocks gives 17.8, cut to 17. The divisor exceeds `vram` here, so it is not zero.
        const float exact = vram * static_cast<float>(info->block_count) / need_gib;
        std::uint32_t layers = 0;
        // Converting a NaN or an out-of-range float to an integer is undefined, hence the tests
        // before the cast.
        if (std::isnan(exact) || exact <= 0.0F) {
            layers = 0;
        } else if (exact >= 4294967296.0F) {
            layers = std::numeric_limits<std::uint32_t>::max();
        } else {
            layers = static_cast<std::uint32_t>(exact);
        }
        layers = std::min(layers, info->block_count);
        model_logger(kLogRuntime)
            ->warn("Partial GPU offload for {}: {:.1f} GiB needed vs {} GiB VRAM \xE2\x80\x94 {}/{} layers on GPU",
                   path.string(), need_gib, vram_gb, layers, info->block_count);
        return layers;
    }
    model_logger(kLogRuntime)
        ->warn("Could not read GGUF layer count from {}; requesting full GPU offload", path.string());
    return kAllLayers;
}

std::optional<std::uint32_t> env_max_context() { return types::env_u32("VELKOR_MAX_CONTEXT"); }

std::uint32_t decide_context_size(const std::string& model_id,
                                  std::optional<std::uint32_t> requested,
                                  std::uint32_t trained_context, std::uint32_t n_layer,
                                  std::uint32_t n_embd, KvCacheType kv_type) {
    // Stays 0 under an override, since the callee then returns before it looks at the memory.
    std::uint32_t vram = 0;
    if (!env_max_context()) vram = types::hardware_snapshot().total_gpu_memory_gb;
    return decide_context_size_for(model_id, requested, trained_context, n_layer, n_embd, kv_type,
                                   vram);
}

std::uint32_t decide_context_size_for(const std::string& model_id,
                                      std::optional<std::uint32_t> requested,
                                      std::uint32_t trained_context, std::uint32_t n_layer,
                                      std::uint32_t n_embd, KvCacheType kv_type,
                                      std::uint32_t vram_gb) {
    const std::uint32_t base = requested
                                   ? std::min({*requested, trained_context, std::uint32_t{131072}})
                                   : std::min(trained_context, std::uint32_t{8192});
    // The override can only lower the base, and 0 counts as 1. It bypasses both the memory cap and
    // the 2048 floor.
    if (const auto v = env_max_context()) return std::min(std::max(*v, std::uint32_t{1}), base);
    if (vram_gb == 0) return base;
    // Bytes per token, at one byte per element unless the type is 16-bit. With 32 layers, 4096
    // wide, F16 takes 524288 bytes; a third of 8 GiB then holds 5461 tokens.
    std::uint64_t per_token = 2ULL * n_layer * n_embd;
    if (kv_type == KvCacheType::F16 || kv_type == KvCacheType::BF16) per_token *= 2;
    if (per_token == 0) return base;
    const std::uint64_t budget = (std::uint64_t{vram_gb} << 30) / 3;
    std::uint64_t cap64 = budget / per_token;
    std::uint32_t cap = cap64 > 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<std::uint32_t>(cap64);
    // The floor lifts the cap, not the result: a base of 1024 stays 1024.
    cap = std::max(cap, std::uint32_t{2048});
    if (cap < base) {
        model_logger(kLogRuntime)
            ->warn("{}: context reduced {} -> {} so the KV cache fits detected VRAM. Set "
                   "VELKOR_MAX_CONTEXT to choose this yourself.",
                   model_id, base, cap);
        return cap;
    }
    return base;
}

}  // namespace velkor::model
