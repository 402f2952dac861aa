/*
 * Defines the command-line options of the forecaster sub-commands and builds the node calls for
 * `load` and `run`. run_forecast passes the parsed variant to frame::run_calls, which finds the
 * call_of for the sub-command it holds; catalog, list and unload are aliases of shared record
 * types that name their node method. A load is checked for a complete graph description before its
 * call is built. A run first settles on one series, from the command line or a local file, and
 * then sends that series itself.
 */
#include "cli/commands/model_family/model_family.hpp"

#include "cli/commands/words.hpp"
#include "cli/readers.hpp"
#include "types/error.hpp"

namespace velkor::cli::forecast {

// Here `--context` and `--context-file` exclude each other, but the need for one of them is left
// to the call_of for ForecastRunCmd, as the choice between catalog id and explicit lengths is left
// to the one for ForecastLoadCmd. The sub-command entries name no types and stand in the same
// order as the alternatives of ForecastCommand; keep the two in step.
VELKOR_ARGS(ForecastLoadCmd,
    args::model<&Self::model>("Model id to register the forecaster under"),
    opt<&Self::path>("path", "path").help("Path on the node to the ONNX file"),
    opt<&Self::catalog_id>("catalog_id", "catalog-id")
        .help("Catalog id (e.g. `timesfm-2.5-200m`, `tirex-35m`). Supplies context length, horizon, output tensor "
              "name and batch width from the catalog entry, and enforces its license tier"),
    opt<&Self::context_length>("context_length", "context-length")
        .help("Input context window length. Required without `--catalog-id`"),
    opt<&Self::max_horizon>("max_horizon", "max-horizon")
        .help("Maximum single-pass forecast horizon. Required without `--catalog-id`"),
    opt<&Self::output_name>("output_name", "output-name")
        .help("Prediction output tensor name, for multi-output graphs whose first output is not the forecast"),
    opt<&Self::batch_size>("batch_size", "batch-size").help("Fixed leading batch dimension the graph requires"),
    args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(ForecastRunCmd,
    args::model<&Self::model>("Model id of a loaded forecaster"),
    opt<&Self::context>("context", "context").words(',')
        .help("Context series, most-recent-last. Comma-separated or repeated"),
    opt<&Self::context_file>("context_file", "context-file")
        .conflicts_with("context")
        .help("JSON file holding the context series as an array of numbers. Use this instead of `--context` for "
              "series too long for a command line"),
    opt<&Self::horizon>("horizon", "horizon").help("Steps ahead to predict. Must not exceed the model's max horizon"),
    opt<&Self::quantiles>("quantiles", "quantile").words(',')
        .help("Quantile levels to return, e.g. `--quantile 0.1,0.5,0.9`"),
    opt<&Self::frequency_seconds>("frequency_seconds", "frequency-seconds")
        .help("Sampling interval of the context series, in seconds"),
    args::rpc_bare<&Self::rpc>())

VELKOR_SUBCOMMANDS(ForecastCommand,
    {"catalog", "List the curated forecast catalog (TimesFM 2.5, TiRex)"},
    {"list", "List currently-loaded forecasters on this node"},
    {"load", "Register a forecast ONNX already present on the node's filesystem"},
    {"unload", "Unregister a previously-loaded forecaster"},
    {"run", "Run a univariate forecast"})

frame::Call call_of(const ForecastLoadCmd& c) {
    // Only presence counts: the node takes the graph's shape from the
    // catalog entry or from both options.
    if (!c.catalog_id && (!c.context_length || !c.max_horizon))
        throw Error("pass --catalog-id, or both --context-length and --max-horizon");
    // The node loads the model before it answers: work, not a query.
    return {.method = "velkor_loadForecastModel",
            .params = frame::Params()
                          .add("model_id", c.model)
                          .add("path", c.path)
                          .add_opt("catalog_id", c.catalog_id)
                          .add_opt("context_length", c.context_length)
                          .add_opt("max_horizon", c.max_horizon)
                          .add_opt("output_name", c.output_name)
                          .add_opt("batch_size", c.batch_size),
            .kind = frame::CallKind::Work};
}

frame::Call call_of(const ForecastRunCmd& c) {
    // A given file decides the series even if it holds no numbers; there is no fallback to the
    // inline values. The two strings are the messages for an unreadable file and for content that
    // is not an array of numbers.
    const std::vector<double> history =
        c.context_file ? read_number_array_file(*c.context_file, {"failed to read context file " + *c.context_file,
                                                                  "context file must be a JSON array of numbers"})
                       : c.context;
    // Testing the resulting series rather than the options covers both cases at once: neither
    // option given, and a file that holds just `[]`.
    if (history.empty()) throw Error("pass --context or --context-file");
    // The order of the series is kept: `--context 1,2,3` sends 1, 2, 3, with 3 as the latest
    // value. Quantiles are added even when the list is empty, whereas the sampling interval goes
    // through add_opt because it may be unset.
    return {.method = "velkor_forecast",
            .params = frame::Params()
                          .add("model_id", c.model)
                          .add("history", history)
                          .add("horizon", c.horizon)
                          .add("quantiles", c.quantiles)
                          .add_opt("frequency_seconds", c.frequency_seconds),
            .kind = frame::CallKind::Work};
}

void run_forecast(const ForecastCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(ForecastCommand, run_forecast)

}  // namespace velkor::cli::forecast
