#pragma once
// The non-language model families of a node: `segment`, `text-segment`,
// `detect`, `transcribe` and `forecast`. Every group has the same five
// sub-commands (catalog, list, load, unload, run); each is one call whose
// answer is printed whole as pretty JSON. The only local work is checking
// which options are present and reading the files that `run` names.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/common_records.hpp"
#include "cli/frame.hpp"

// `segment`: promptable segmenters (an image-encoder and a mask-decoder ONNX
// file on the node), run on a local image with a local file of prompts.
namespace velkor::cli::segment {

using SegmentCatalogCmd = RpcOnlyCmd<Method<"velkor_listSegmentationCatalog">>;
using SegmentListCmd = RpcOnlyCmd<Method<"velkor_listSegmentationModels">>;

struct SegmentLoadCmd {
    std::string model;
    std::string encoder_path;  // on the node's filesystem; never touched here
    std::string decoder_path;
    std::optional<std::string> catalog_id;
    std::optional<std::string> family;
    std::optional<std::uint32_t> input_size;
    std::string rpc;
};

using SegmentUnloadCmd = ModelRpcCmd<Method<"velkor_unloadSegmentationModel">>;

struct SegmentRunCmd {
    std::string model;
    std::string image;    // a local file, sent as base64
    std::string prompts;  // a local JSON file, sent as parsed
    std::string rpc;
};

using SegmentCommand =
    std::variant<SegmentCatalogCmd, SegmentListCmd, SegmentLoadCmd, SegmentUnloadCmd, SegmentRunCmd>;

VELKOR_DECLARE_GRAMMAR(SegmentCommand);

void run_segment(const SegmentCommand& command);

}  // namespace velkor::cli::segment

// `text-segment`: open-vocabulary segmenters the node fetches by catalog id,
// run on a local image with a text label, an optional box and a threshold.
namespace velkor::cli::text_segment {

using TextSegmentCatalogCmd = RpcOnlyCmd<Method<"velkor_listTextSegmentationCatalog">>;
using TextSegmentListCmd = RpcOnlyCmd<Method<"velkor_listTextSegmentationModels">>;

struct TextSegmentLoadCmd {
    std::string model;
    std::string rpc;
};

using TextSegmentUnloadCmd = ModelRpcCmd<Method<"velkor_unloadTextSegmentationModel">>;

struct TextSegmentRunCmd {
    std::string model;
    std::string image;  // a local file, sent as base64
    std::string text;
    std::optional<std::string> box;  // "cx,cy,w,h", parsed by the run
    float score_threshold = 0.5f;
    std::string rpc;
};

using TextSegmentCommand = std::variant<TextSegmentCatalogCmd, TextSegmentListCmd, TextSegmentLoadCmd,
                                        TextSegmentUnloadCmd, TextSegmentRunCmd>;

VELKOR_DECLARE_GRAMMAR(TextSegmentCommand);

void run_text_segment(const TextSegmentCommand& command);

}  // namespace velkor::cli::text_segment

// `detect`: object detectors (one ONNX file on the node), run on a local
// image with a score threshold.
namespace velkor::cli::detect {

using DetectCatalogCmd = RpcOnlyCmd<Method<"velkor_listDetectionCatalog">>;
using DetectListCmd = RpcOnlyCmd<Method<"velkor_listDetectionModels">>;

struct DetectLoadCmd {
    std::string model;
    std::string path;  // on the node's filesystem; never touched here
    std::optional<std::string> catalog_id;
    std::optional<std::string> family;
    std::optional<std::uint32_t> input_size;
    std::optional<std::uint32_t> num_classes;
    std::string rpc;
};

using DetectUnloadCmd = ModelRpcCmd<Method<"velkor_unloadDetectionModel">>;

struct DetectRunCmd {
    std::string model;
    std::string image;  // a local file, sent as base64
    float score_threshold = 0.25f;
    std::string rpc;
};

using DetectCommand = std::variant<DetectCatalogCmd, DetectListCmd, DetectLoadCmd, DetectUnloadCmd, DetectRunCmd>;

VELKOR_DECLARE_GRAMMAR(DetectCommand);

void run_detect(const DetectCommand& command);

}  // namespace velkor::cli::detect

// `transcribe`: speech recognition bundles on the node, run on a local audio
// file.
namespace velkor::cli::transcribe {

using TranscribeCatalogCmd = RpcOnlyCmd<Method<"velkor_listAudioCatalog">>;
using TranscribeListCmd = RpcOnlyCmd<Method<"velkor_listAudioModels">>;

struct TranscribeLoadCmd {
    std::string model;
    std::string encoder_path;  // paths on the node's filesystem; never touched here
    std::string decoder_path;
    std::optional<std::string> catalog_id;
    std::optional<std::string> family;
    std::optional<std::string> tokenizer_path;
    std::optional<std::string> preprocessor_path;
    std::optional<std::string> vocab_path;
    std::optional<std::string> whisper_variant;
    std::optional<std::uint32_t> max_audio_seconds;
    std::optional<std::string> source_lang;
    std::optional<std::string> target_lang;
    std::string rpc;
};

using TranscribeUnloadCmd = ModelRpcCmd<Method<"velkor_unloadAudioModel">>;

struct TranscribeRunCmd {
    std::string model;
    std::string audio;  // a local file, sent as base64
    std::optional<std::string> language;
    bool timestamps = false;
    std::optional<float> temperature;
    std::string rpc;
};

using TranscribeCommand = std::variant<TranscribeCatalogCmd, TranscribeListCmd, TranscribeLoadCmd,
                                       TranscribeUnloadCmd, TranscribeRunCmd>;

VELKOR_DECLARE_GRAMMAR(TranscribeCommand);

void run_transcribe(const TranscribeCommand& command);

}  // namespace velkor::cli::transcribe

// `forecast`: univariate time-series forecasters (an ONNX graph on the
// node), run on a series given inline or in a local JSON file.
namespace velkor::cli::forecast {

using ForecastCatalogCmd = RpcOnlyCmd<Method<"velkor_listForecastCatalog">>;
using ForecastListCmd = RpcOnlyCmd<Method<"velkor_listForecastModels">>;

struct ForecastLoadCmd {
    std::string model;
    std::string path;  // on the node's filesystem; never touched here
    std::optional<std::string> catalog_id;
    std::optional<std::uint32_t> context_length;
    std::optional<std::uint32_t> max_horizon;
    std::optional<std::string> output_name;
    std::optional<std::uint32_t> batch_size;
    std::string rpc;
};

using ForecastUnloadCmd = ModelRpcCmd<Method<"velkor_unloadForecastModel">>;

struct ForecastRunCmd {
    std::string model;
    std::vector<double> context;  // oldest first
    std::optional<std::string> context_file;
    std::uint32_t horizon = 0;
    std::vector<double> quantiles;
    std::optional<std::uint64_t> frequency_seconds;
    std::string rpc;
};

using ForecastCommand =
    std::variant<ForecastCatalogCmd, ForecastListCmd, ForecastLoadCmd, ForecastUnloadCmd, ForecastRunCmd>;

VELKOR_DECLARE_GRAMMAR(ForecastCommand);

void run_forecast(const ForecastCommand& command);

}  // namespace velkor::cli::forecast
