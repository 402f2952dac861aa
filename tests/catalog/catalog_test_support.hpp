/*
 * GoogleTest finds these overloads by argument-dependent lookup when an assertion on a catalog
 * value fails, so the message shows named or ordered fields instead of raw bytes. They must
 * therefore stay in the namespace of the types they print, and a test file has to include them
 * before it compares such values.
 */
#pragma once
// Printers for catalog values in test failures.
#include <optional>
#include <ostream>
#include <string>

#include "catalog/catalog.hpp"

namespace velkor::catalog {

// An absent aux_value prints as "none", which keeps it distinct from a stored 0.
inline void PrintTo(const MoeLayout& m, std::ostream* out) {
    *out << (m.aux_value ? std::to_string(*m.aux_value) : std::string("none")) << " / "
         << m.expert_count << " / " << m.expert_shared_count << " / "
         << static_cast<int>(m.expert_used_count);
}

inline void PrintTo(const ThinkingPolicy& p, std::ostream* out) {
    *out << "{min_params_b " << p.min_params_b << ", min_max_tokens " << p.min_max_tokens
         << ", mode " << static_cast<int>(p.mode) << ", defined " << p.defined << "}";
}

inline void PrintTo(const ChatTemplateChoice& c, std::ostream* out) {
    *out << "{kind " << static_cast<int>(c.kind) << ", file \"" << c.file << "\"}";
}

inline void PrintTo(const SamplingPreset& p, std::ostream* out) {
    *out << "{" << p.temperature << ", " << p.top_p << ", " << p.top_k << ", " << p.min_p << ", "
         << p.presence_penalty << ", jinja " << p.jinja_required << ", reasoning "
         << p.reasoning_default << "}";
}

inline void PrintTo(SpeculativeKind k, std::ostream* out) { *out << speculative_kind_label(k); }

}  // namespace velkor::catalog
