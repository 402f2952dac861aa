#pragma once
// The error type of the model layer. Every failure of the local model host
// towards its callers is one of these variants; the message is its display
// text, which the model commands and chat print.
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "sorvane/records.hpp"
#include "types/error.hpp"

namespace velkor::model {

enum class Modality : std::uint8_t {
    Text,
    Image,
    Audio,
    Timeseries,
    Video,
    TextImage,
    TextAudio,
    Multimodal,
};
const char* modality_name(Modality m);

enum class LicenseTier : std::uint8_t { Permissive, Attribution, CommercialCustom, NonCommercial };
const char* license_tier_name(LicenseTier t);

class ModelError : public velkor::Error {
public:
    enum class Kind : std::uint8_t {
        ModelNotFound,
        ModelAlreadyExists,
        ProviderNotFound,
        ProviderNotAvailable,
        NoProviders,
        Inference,
        Routing,
        ModalityMismatch,
        Pricing,
        Download,
        GateRefused,
        CapacityExceeded,
        InsufficientMemory,
        QueueFull,
        InvalidModel,
        ChecksumMismatch,
        Serialization,
        SerializationText,
        Storage,
        Io,
        MtpUnavailable,
        LicenseNotAccepted,
        SealedModel,
        CanonicalHashExists,
        CanonicalHashMissing,
        HashMismatch,
        EmptyManifest,
        NoVerifiedProvider,
        Other,
    };

    static ModelError model_not_found(std::string text);
    static ModelError model_already_exists(std::string text);
    static ModelError provider_not_found(std::string text);
    static ModelError provider_not_available(std::string text);
    static ModelError no_providers(std::string model);
    static ModelError inference(std::string text);
    // Inference: the prompt leaves no room in the model's context window.
    static ModelError context_overflow(std::uint64_t prompt_tokens, std::uint64_t n_ctx);
    static ModelError routing(std::string text);
    static ModelError modality_mismatch(std::string model, Modality model_modality,
                                        Modality payload_modality);
    static ModelError pricing(std::string text);
    static ModelError download(std::string text);
    static ModelError gate_refused(std::string text);
    static ModelError capacity_exceeded();
    static ModelError insufficient_memory(std::string model, std::uint64_t need_mb,
                                          std::uint64_t available_mb);
    // The same with what the need is made of and what the machine has free,
    // after the figures in parentheses.
    static ModelError insufficient_memory(std::string model, std::uint64_t need_mb, std::uint64_t available_mb,
                                          const std::string& account);
    static ModelError queue_full(std::string model, std::uint64_t waiting, std::uint64_t max);
    static ModelError invalid_model(std::string text);
    static ModelError checksum_mismatch(std::string expected, std::string actual);
    static ModelError serialization(std::string json_error_text);
    static ModelError serialization_text(std::string text);
    static ModelError storage(std::string text);
    static ModelError io(const std::error_code& ec);
    static ModelError io_text(std::string os_error_text);
    static ModelError mtp_unavailable(std::string text);
    static ModelError license_not_accepted(std::string model, LicenseTier tier,
                                           std::optional<std::string> license_id);
    static ModelError sealed_model(std::string text);
    static ModelError canonical_hash_exists(std::string model);
    static ModelError canonical_hash_missing(std::string model);
    static ModelError hash_mismatch(std::string model);
    static ModelError empty_manifest(std::string model);
    static ModelError no_verified_provider(std::string model);
    static ModelError other(std::string text);

    // An engine error crossing into the model layer: an inference failure
    // stays one (the same text), anything else is Other with its text.
    static ModelError from_engine(const sorvane::EngineError& e);

    Kind kind() const noexcept { return kind_; }
    // The variant's first text field (or model id), where it has one.
    const std::string& detail() const noexcept { return detail_; }
    // QueueFull: waiting and max; InsufficientMemory: need and available;
    // a context overflow: the prompt's tokens and the window.
    std::uint64_t first_number() const noexcept { return n1_; }
    std::uint64_t second_number() const noexcept { return n2_; }
    bool is_context_overflow() const noexcept { return overflow_; }

private:
    ModelError(Kind kind, std::string display, std::string detail = {}, std::uint64_t n1 = 0,
               std::uint64_t n2 = 0)
        : Error(std::move(display)), kind_(kind), detail_(std::move(detail)), n1_(n1), n2_(n2) {}

    Kind kind_;
    std::string detail_;
    std::uint64_t n1_;
    std::uint64_t n2_;
    bool overflow_ = false;
};

}  // namespace velkor::model
