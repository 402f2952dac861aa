/*
 * Builds the error values of the model layer. A factory composes the display text, tags it with a
 * Kind and, where there is one, keeps the bare text or model id as the detail, so that callers can
 * branch without parsing the message. The constructor is private, which makes these factories the
 * place where message wording is set. Some build on others: context_overflow on inference, io on
 * io_text, and from_engine picks among three of them.
 */
#include "model/error.hpp"

#include <fmt/format.h>

#include "types/utf8.hpp"

namespace velkor::model {

// The switch has no default, so a compiler with switch warnings on can report an enumerator that
// was left out. A value outside the enum falls through to the last line and reads as "Text".
const char* modality_name(Modality m) {
    switch (m) {
        case Modality::Text: return "Text";
        case Modality::Image: return "Image";
        case Modality::Audio: return "Audio";
        case Modality::Timeseries: return "Timeseries";
        case Modality::Video: return "Video";
        case Modality::TextImage: return "TextImage";
        case Modality::TextAudio: return "TextAudio";
        case Modality::Multimodal: return "Multimodal";
    }
    return "Text";
}

const char* license_tier_name(LicenseTier t) {
    switch (t) {
        case LicenseTier::Permissive: return "Permissive";
        case LicenseTier::Attribution: return "Attribution";
        case LicenseTier::CommercialCustom: return "CommercialCustom";
        case LicenseTier::NonCommercial: return "NonCommercial";
    }
    // Reached only by a value outside the enum.
    return "Permissive";
}

namespace {

// `text` as a double-quoted literal: '"' and '\\' escaped, and every other
// character escaped exactly as a character literal shows it.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    // next_code_point moves pos forward itself, so the loop has no step of its own.
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = types::next_code_point(text, pos);
        if (c == '"') {
            out += "\\\"";
        } else if (c == '\'') {
            out += '\'';  // escaped only inside character literals
        } else {
            const std::string literal = types::char_literal(c);
            // For the letter a the literal is 'a', three bytes long, so size - 2 = 1 byte is taken
            // from index 1. An escaped character keeps its backslash form in the same way.
            out.append(literal, 1, literal.size() - 2);  // without the quotes
        }
    }
    out += '"';
    return out;
}

}  // namespace

using K = ModelError::Kind;

// The text is used twice, with a prefix for display and bare for detail(), so it must not be moved
// into the first use. The braced return relies on the private constructor not being explicit; this
// holds for the factories below too.
ModelError ModelError::model_not_found(std::string t) { return {K::ModelNotFound, "Model not found: " + t, t}; }
ModelError ModelError::model_already_exists(std::string t) { return {K::ModelAlreadyExists, "Model already exists: " + t, t}; }
ModelError ModelError::provider_not_found(std::string t) { return {K::ProviderNotFound, "Provider not found: " + t, t}; }
ModelError ModelError::provider_not_available(std::string t) { return {K::ProviderNotAvailable, "Provider not available: " + t, t}; }
ModelError ModelError::no_providers(std::string m) { return {K::NoProviders, "No providers available for model: " + m, m}; }
ModelError ModelError::inference(std::string t) { return {K::Inference, "Inference error: " + t, t}; }
// Going through inference() keeps the kind and the "Inference error: " prefix of any other
// inference failure; the flag is what tells an overflow apart. For 5000 and 4096 the detail is
// "prompt of 5000 tokens exceeds context window 4096".
ModelError ModelError::context_overflow(std::uint64_t prompt_tokens, std::uint64_t n_ctx) {
    ModelError e = inference(fmt::format("prompt of {} tokens exceeds context window {}", prompt_tokens, n_ctx));
    e.n1_ = prompt_tokens;
    e.n2_ = n_ctx;
    e.overflow_ = true;
    return e;
}
ModelError ModelError::routing(std::string t) { return {K::Routing, "Routing error: " + t, t}; }
ModelError ModelError::modality_mismatch(std::string m, Modality a, Modality b) {
    return {K::ModalityMismatch,
            fmt::format("Modality mismatch: model '{}' is {}, but payload is {}", m,
                        modality_name(a), modality_name(b)),
            m};
}
ModelError ModelError::pricing(std::string t) { return {K::Pricing, "Pricing error: " + t, t}; }
ModelError ModelError::download(std::string t) { return {K::Download, "Download error: " + t, t}; }
// No prefix is added, so the caller's text is the whole message.
ModelError ModelError::gate_refused(std::string t) { return {K::GateRefused, t, t}; }
// There is no detail and there are no numbers here: detail() is empty and both numbers are 0.
ModelError ModelError::capacity_exceeded() { return {K::CapacityExceeded, "Capacity exceeded for provider"}; }
// Both figures are in MB and are printed as given; they also become first_number() and
// second_number().
ModelError ModelError::insufficient_memory(std::string m, std::uint64_t need, std::uint64_t avail) {
    return {K::InsufficientMemory,
            fmt::format("Insufficient memory to load '{}': need ~{} MB, {} MB available", m, need, avail),
            m, need, avail};
}
ModelError ModelError::insufficient_memory(std::string m, std::uint64_t need, std::uint64_t avail,
                                           const std::string& account) {
    ModelError e = insufficient_memory(std::move(m), need, avail);
    // The error is built anew because the display text is set at construction. The id comes from
    // e.detail(), as m has been moved from: the result reads "... need ~9000 MB, 6000 MB available
    // (account)".
    return {K::InsufficientMemory, fmt::format("{} ({})", e.what(), account), e.detail(), need, avail};
}
ModelError ModelError::queue_full(std::string m, std::uint64_t waiting, std::uint64_t max) {
    return {K::QueueFull,
            fmt::format("Inference queue full for '{}': {} requests already waiting (max {})", m,
                        waiting, max),
            m, waiting, max};
}
ModelError ModelError::invalid_model(std::string t) { return {K::InvalidModel, "Invalid model: " + t, t}; }
ModelError ModelError::checksum_mismatch(std::string e, std::string a) {
    // detail() keeps only the expected checksum; the actual one appears in the message alone.
    return {K::ChecksumMismatch, fmt::format("Checksum mismatch: expected {}, got {}", e, a), e};
}
ModelError ModelError::serialization(std::string t) { return {K::Serialization, "Serialization error: " + t, t}; }
// The message is the same as that of serialization(), so only the kind separates the two.
ModelError ModelError::serialization_text(std::string t) { return {K::SerializationText, "Serialization error: " + t, t}; }
ModelError ModelError::storage(std::string t) { return {K::Storage, "Storage error: " + t, t}; }
// Only the message of the code is kept; its number and category cannot be read back from the
// error.
ModelError ModelError::io(const std::error_code& ec) { return io_text(ec.message()); }
ModelError ModelError::io_text(std::string t) { return {K::Io, "I/O error: " + t, t}; }
ModelError ModelError::mtp_unavailable(std::string t) {
    return {K::MtpUnavailable, "Multi-Token Prediction unavailable: " + t, t};
}
ModelError ModelError::license_not_accepted(std::string m, LicenseTier tier,
                                            std::optional<std::string> id) {
    // The id is shown as Some("abc") or None, so an empty id can be told from an absent one. It
    // appears only in the message, while detail() holds the model.
    const std::string id_text = id ? "Some(" + debug_quoted(*id) + ")" : "None";
    return {K::LicenseNotAccepted,
            fmt::format("license not accepted for model '{}': tier {}, license id {}", m,
                        license_tier_name(tier), id_text),
            m};
}
ModelError ModelError::sealed_model(std::string t) { return {K::SealedModel, "Sealed model error: " + t, t}; }
ModelError ModelError::canonical_hash_exists(std::string m) {
    return {K::CanonicalHashExists, fmt::format("Canonical hash already recorded for model '{}'", m), m};
}
ModelError ModelError::canonical_hash_missing(std::string m) {
    return {K::CanonicalHashMissing, fmt::format("No canonical hash recorded for model '{}'", m), m};
}
ModelError ModelError::hash_mismatch(std::string m) {
    return {K::HashMismatch,
            fmt::format("Model hash mismatch for '{}': fetched artifact does not match recorded canonical hash", m),
            m};
}
ModelError ModelError::empty_manifest(std::string m) {
    return {K::EmptyManifest, fmt::format("Model manifest for '{}' has no files", m), m};
}
ModelError ModelError::no_verified_provider(std::string m) {
    return {K::NoVerifiedProvider,
            fmt::format("No verified network provider holds '{}' and the source policy forbids HuggingFace", m),
            m};
}
ModelError ModelError::other(std::string t) { return {K::Other, t, t}; }
// Sizes are looked at only for inference errors, and before the plain case, so that an overflow
// keeps its numbers and flag. The last line passes detail() rather than message() because
// inference() adds its own prefix.
ModelError ModelError::from_engine(const sorvane::EngineError& e) {
    if (e.kind() != sorvane::EngineError::Kind::Inference) return other(e.message());
    if (const auto sizes = e.overflow()) return context_overflow(sizes->first, sizes->second);
    return inference(e.detail());
}

}  // namespace velkor::model
