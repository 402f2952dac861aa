// The `model` sub-commands that work on this machine, or on a node in their
// place: download (from the model hub, or by a node), progress, delete,
// serve (in this process, or by a node) and stop. Besides the model files,
// the configuration's list of served models is the only state they keep.
#include "cli/commands/model/local.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "cli/commands/model/local_serve.hpp"
#include "cli/commands/model/steps.hpp"
#include "cli/config.hpp"
#include "cli/output.hpp"
#include "cli/prompt.hpp"
#include "model/hf_download.hpp"
#include "model/runtime.hpp"
#include "types/error.hpp"
#include "types/paths.hpp"
#include "types/thread_start.hpp"
#include "types/utf8.hpp"

namespace velkor::cli {

// The catalog is asked before the disk, so an id the catalog does not know gets that error
// whatever files are present. The path is resolved only once the store has confirmed a model file.
// A caller that gets a LocalModel therefore had both parts when this returned.
LocalModel find_local_model(std::string_view model_id) {
    const std::string id(model_id);
    auto entry = catalog::find_catalog_entry(id);
    if (!entry) throw Error("Model '" + id + "' not found in catalog");
    const velkor::model::ModelStore store = model::local_store();
    if (!store.has_model_file(id))
        throw Error("Model '" + id + "' is not downloaded. Run 'velkor model download " + id + "' first.");
    std::filesystem::path path = velkor::model::resolve_model_path(store.models_dir, id);
    return LocalModel{std::move(*entry), std::move(path)};
}

// Failures that are velkor Errors are reworded with a common prefix. Other exception types pass
// through unchanged, so callers that clean up first, as serve_locally does, have to catch more
// than Error.
void load_local_model(velkor::model::ModelRuntime& runtime, const LocalModel& model) {
    try {
        runtime.load_model(model.entry.id, model.path, model.entry.context_length);
    } catch (const Error& e) {
        // The new Error is built from the message text alone, so the hint of the first one is
        // carried over by hand. Without that step the user would lose it.
        Error failed("Failed to load model: " + e.message());
        failed.set_hint(e.hint());
        throw failed;
    }
}

}  // namespace velkor::cli

namespace velkor::cli::model {

namespace {

// The node that `serve` turns to when an engine is named without `--rpc`: an external engine is
// registered with a node and is not loaded into this process.
constexpr std::string_view kLocalNode = grammar::kDefaultRpc;

// Drops each occurrence and keeps the order of the rest: {"a", "b", "a"} without "a" becomes
// {"b"}. An id that is not listed changes nothing, so a repeated stop or delete does no harm here.
void remove_id(std::vector<std::string>& ids, const std::string& id) {
    ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
}

// ------------------------------------------------------------------ download

struct SourceChoice {
    // Handed to download_model, which does the fetching.
    velkor::model::SourcePolicy policy;
    // Shown beside the bar. It views a string literal, so it stays valid for the whole run.
    std::string_view bar_message;
};

// Only the exact words choose; anything else is the default order.
SourceChoice source_choice(const std::optional<std::string>& source) {
    using velkor::model::SourcePolicy;
    // An empty optional equals no literal, so a command without `--source` falls through to the
    // last line. The comparison is case-sensitive: "hf" picks the hub alone, while "HF" gets the
    // network-first order.
    if (source == "network") return {SourcePolicy::NetworkOnly, "Downloading from verified network providers..."};
    if (source == "huggingface" || source == "hf") return {SourcePolicy::HubOnly, "Downloading from HuggingFace..."};
    return {SourcePolicy::NetworkFirst, "Downloading (network-first, HuggingFace fallback)..."};
}

// Moves the bar to the bytes each progress value reports, on a thread of
// its own, until stopped.
class BarUpdater {
public:
    // The starting version is read while the lambda is being built, on the caller's thread, before
    // the new thread runs. A value sent after construction therefore counts as a change even if
    // the thread is slow to start. The thread holds `this` and a reference to the bar, so the
    // object cannot be copied and the bar must outlive it.
    BarUpdater(velkor::model::ProgressChannel channel, ProgressHandle& bar)
        : channel_(std::move(channel)),
          thread_(types::start_thread<std::jthread>([this, &bar, seen = channel_->version()]() mutable {
              while (true) {
                  // Passing the last version seen makes the thread wait for something newer
                  // instead of handling the same value again.
                  auto [version, value] = channel_->wait_changed(seen);
                  seen = version;
                  // Checked before the bar is touched: the value that ends the wait may be the one
                  // stop() resent, and the bar then belongs to the caller again.
                  if (stopped_.load()) return;
                  bar.set_position(value.bytes_done);
              }
          })) {}
    // Covers the exits where nobody called stop(), such as an exception that is not an Error
    // leaving download_model. The thread is joined before the members it uses are destroyed.
    ~BarUpdater() { stop(); }
    BarUpdater(const BarUpdater&) = delete;
    BarUpdater& operator=(const BarUpdater&) = delete;

    // Can be called repeatedly: after the first join the thread is no longer joinable, so the
    // destructor's later call returns at once.
    void stop() {
        if (!thread_.joinable()) return;
        // The flag has to be set before the send. The other way round, the thread could wake, find
        // the flag still false and wait again with no further send to come, and the join would
        // hang.
        stopped_.store(true);
        channel_->send(channel_->borrow());  // wakes the waiting thread
        thread_.join();
    }

private:
    // Members are initialised in declaration order, and the thread starts inside the constructor's
    // initialiser list. The channel and the flag must therefore stay declared above the thread
    // that reads them.
    velkor::model::ProgressChannel channel_;
    std::atomic<bool> stopped_{false};
    std::jthread thread_;
};

// Looks the model up, returns early if its file is already there, and otherwise downloads it while
// a BarUpdater moves the bar. The served list is not touched: downloading a model does not mark it
// as served.
void download_locally(const ModelDownloadCmd& c) {
    const auto entry = catalog::find_catalog_entry(c.model_id);
    if (!entry) {
        throw Error("Model '" + c.model_id +
                    "' not found in catalog. Use 'velkor model list' to see available models.");
    }
    const velkor::model::ModelStore store = local_store();
    // A model that is already present counts as success, so repeating the command shows the path
    // and fetches nothing.
    if (store.has_model_file(entry->id)) {
        print_success("Model '" + c.model_id + "' is already downloaded");
        print_field("Path", velkor::model::resolve_model_path(store.models_dir, entry->id).string());
        return;
    }
    print_header("Downloading Model: " + entry->name);
    print_blank_line();
    print_field("Model", entry->name);
    print_field("Source", entry->hf_repo + "/" + entry->file);
    print_field("Size", format_model_size(entry->size_bytes));
    print_blank_line();

    const SourceChoice source = source_choice(c.source);
    const auto bar = new_download_bar(entry->size_bytes, source.bar_message);
    const auto channel = velkor::model::make_progress_channel();
    // Gives the channel a first value for this model: pending, 0 bytes done out of the catalog's
    // size. It is sent before the updater exists, so the updater takes it as already seen and
    // waits for the next one.
    channel->send({entry->id, velkor::model::DownloadPhase::Pending, 0.0, 0, entry->size_bytes});
    // Declared after the bar, so it is destroyed first and its thread cannot outlive the bar it
    // moves.
    BarUpdater updater(channel, *bar);
    std::filesystem::path path;
    try {
        path = velkor::model::download_model(store, *entry, std::nullopt, channel, source.policy);
    } catch (const Error& e) {
        // The updater is stopped before the closing message on both the failing and the successful
        // path. Otherwise its thread could still move the bar while the final text is being set.
        updater.stop();
        bar->set_message("Download failed");
        bar->finish();
        throw Error("Download failed: " + e.message());
    }
    updater.stop();
    bar->set_message("Download complete!");
    bar->finish();
    print_success("Model downloaded to: " + path.string());
}

// The node does the work and its reply decides what is printed. Neither this machine's catalog nor
// its models directory is consulted.
void download_on_node(const ModelDownloadCmd& c, const std::string& rpc) {
    print_header("Downloading Model on Node: " + c.model_id);
    print_blank_line();
    print_field("Node", rpc);
    print_field("Model", c.model_id);
    print_blank_line();
    const ordered_json result =
        frame::call(rpc, {.method = "velkor_downloadModel",
                          .params = frame::Params().add("model_id", c.model_id).add_opt("source", c.source),
                          .spinner = "Requesting model download on node...",
                          .errors = frame::Errors::Prefix,
                          .context = "Download request failed: ",
                          .kind = CallKind::Work,
                          .clear_on_failure = true});
    const std::string status = json_member_text(result, "status").value_or("unknown");
    const std::string lower = types::ascii_lower(status);
    const bool done = lower.find("complet") != std::string::npos || lower.find("ok") != std::string::npos ||
                      lower.find("success") != std::string::npos;
    if (done) print_success("Model '" + c.model_id + "' downloaded on node");
    else print_field("Status", status);
    if (const auto message = json_member_text(result, "message")) print_info(*message);
}

// ------------------------------------------------------------------ serve

ordered_json serve_params(const ModelServeCmd& c) {
    frame::Params p;
    // Private is tested before gated, so a command with both flags sends "private"; with neither
    // it sends "network".
    p.add("model_id", c.model_id)
        .add("user_forced", c.cluster)
        .add("force_single", c.force_single)
        .add("visibility", c.private_ ? "private" : c.gated ? "gated" : "network");
    // The URL, upstream model and key describe the external engine, so they are sent only along
    // with its name. Of these, the ones not given are left out of the request.
    if (c.engine) {
        p.add("engine", *c.engine)
            .add_opt("base_url", c.base_url)
            .add_opt("upstream_model", c.upstream_model)
            .add_opt("api_key", c.api_key);
    }
    // The node has long taken load_drafter; declining the drafter applies to
    // every node serve, fronted engine or not.
    if (c.no_speculative) p.add("load_drafter", false);
    return p;
}

// Used for a node the user named and for the local one that run_steps picks when only an engine is
// given. The closing hint repeats the same address, so the suggested chat reaches the node that
// was asked.
void serve_on_node(const std::string& rpc, const ModelServeCmd& c) {
    print_header("Serving Model on Node: " + c.model_id);
    print_blank_line();
    print_field("Node", rpc);
    print_field("Model", c.model_id);
    print_blank_line();
    const ordered_json result = frame::call(
        frame::Endpoint{.rpc = rpc, .admin_token = c.admin_token},
        {.method = "velkor_serveModel",
         .params = serve_params(c),
         .spinner = c.engine ? "Registering external engine on node..." : "Loading model on node...",
         .errors = frame::Errors::Prefix,
         .context = "Serve request failed: ",
         .kind = CallKind::Work,
         .clear_on_failure = true});
    // A concurrency limit in the reply is taken as the sign that the model is up. Without one the
    // line says only that the request was sent, with the node's status, or "ok" if it gave none.
    if (const auto max = json_member_u64(result, "max_concurrent")) {
        print_success("Model '" + c.model_id + "' is now serving on node (max_concurrent: " + std::to_string(*max) +
                      ")");
    } else {
        print_success("Model '" + c.model_id + "' serve request sent \u2014 status: " +
                      json_member_text(result, "status").value_or("ok"));
    }
    frame::print_text_fields(result,
                             {{"API Endpoint", "api_endpoint"}, {"Engine", "engine"}, {"Engine URL", "base_url"}});
    print_blank_line();
    print_info("Use 'velkor chat " + c.model_id + " --rpc " + rpc + "' to interact.");
}

// The weights are loaded into a runtime of this process and released when
// the command ends; what lasts is the served entry in the configuration.
void serve_locally(const ModelServeCmd& c) {
    const LocalModel model = find_local_model(c.model_id);
    print_header("Serving Model: " + model.entry.name);
    frame::Waiting waiting("Loading model into memory...");
    velkor::model::ModelRuntime runtime;
    try {
        // Whatever is thrown, the waiting line is cleared first so that the error is not printed
        // over it.
        load_local_model(runtime, model);
    } catch (...) {
        waiting.clear();
        throw;
    }
    waiting.clear();
    print_success("Model '" + model.entry.name + "' loaded successfully!");
    // The id is added only if absent, so serving a model twice leaves one entry. This runs after
    // the load, so a model that failed to load is never listed. The returned error is dropped on
    // purpose: the model did load, and no line below speaks of the list.
    update_served_models([&](std::vector<std::string>& ids) {
        if (std::find(ids.begin(), ids.end(), c.model_id) == ids.end()) ids.push_back(c.model_id);
    });
    print_blank_line();
    print_info("Model is ready for inference. Use 'velkor chat' to interact.");
}

}  // namespace

// ------------------------------------------------------------------ shared

velkor::model::ModelStore local_store() { return velkor::model::ModelStore{types::models_dir(), nullptr}; }

// An unreadable configuration gives the same empty list as one with nothing served, so callers
// cannot tell the two apart.
std::vector<std::string> served_model_ids() {
    try {
        return load_cli_config().served_models;
    } catch (const Error&) {
        return {};
    }
}

std::optional<Error> update_served_models(const std::function<void(std::vector<std::string>&)>& change,
                                          ConfigSave* record) {
    try {
        // Wraps the edit of the list as a change to the whole configuration, the form that both
        // ways of saving take. The other settings are left as they are.
        const ConfigChange served = [&](PersistedConfig& config) { change(config.served_models); };
        if (record) record->save(served);
        else update_cli_config(served);
        return std::nullopt;
    } catch (const Error& e) {
        // The model's own work is done; the list is only its record.
        return e;
    }
}

void refuse_unsafe_model_id(std::string_view id) {
    if (!velkor::model::is_safe_model_id(id))
        throw Error("Model ID '" + std::string(id) + "' cannot name files in the models directory");
}

// ------------------------------------------------------------------ run operations

void run_steps(const ModelDownloadCmd& c) {
    // The presence of `--rpc` alone decides where the download happens.
    if (c.rpc) download_on_node(c, *c.rpc);
    else download_locally(c);
}

void run_steps(const ModelDeleteCmd& c) {
    // Delete does not look the id up in the catalog, unlike the local download and serve. The raw
    // argument would otherwise reach the store's file operations, so it is checked before the
    // store is asked anything.
    refuse_unsafe_model_id(c.model_id);
    const velkor::model::ModelStore store = local_store();
    // An interrupted download is the model's too: its partial files go the same way.
    if (!store.has_model_file(c.model_id) && !store.has_partial_download(c.model_id)) {
        print_info("Model '" + c.model_id + "' is not downloaded");
        return;
    }
    if (!c.yes && !prompt::confirm("Delete model '" + c.model_id + "' and all cached files?", false)) {
        print_info("Cancelled");
        return;
    }
    // The list is changed before the files go. If the deletion then fails, the configuration at
    // least no longer names a model whose files may be partly gone. A configuration that cannot be
    // saved does not hold up the deletion.
    update_served_models([&](std::vector<std::string>& ids) { remove_id(ids, c.model_id); });
    try {
        store.delete_model(c.model_id);
    } catch (const Error& e) {
        throw Error("Failed to delete model: " + e.message());
    }
    print_success("Model '" + c.model_id + "' deleted (local files and HF cache removed)");
}

void run_steps(const ModelServeCmd& c) {
    // An explicit node comes first, with or without an engine. An engine alone goes to the local
    // node, and only a command with neither loads the weights here.
    if (c.rpc) serve_on_node(*c.rpc, c);
    else if (c.engine) serve_on_node(std::string(kLocalNode), c);
    else serve_locally(c);
}

void run_steps(const ModelStopCmd& c) {
    print_header("Stopping Model: " + c.model_id);
    // The stop lasts across restarts only through the served list, so its
    // save is made ready first; taking an id out adds nothing to the record.
    ConfigSave record = reserve_config_save(0);
    const RpcClient client = frame::client(frame::Endpoint{.rpc = c.rpc, .admin_token = c.admin_token});
    // The error is kept instead of thrown, because at this point it could mean either that no node
    // is there or that the node refused. The probe further down tells the two apart.
    std::optional<Error> refusal;
    {
        frame::Waiting waiting("Stopping model on node...");
        try {
            client.call("velkor_stopModel", frame::Params().add("model_id", c.model_id).in_array());
        } catch (const Error& e) {
            refusal = e;
        }
        waiting.clear();
    }
    // Takes the model out of the served list through the reservation. The
    // node's work is done by then, so a failure is a warning, and the line
    // before it claims no lasting stop.
    const auto record_stop = [&] {
        return update_served_models([&](std::vector<std::string>& ids) { remove_id(ids, c.model_id); }, &record);
    };
    // Writes to standard error and does not throw: the stop itself stands, so the command still
    // ends normally.
    const auto not_recorded = [&](const Error& e) {
        write_stderr(warning_line("The stop was not recorded, so '" + c.model_id +
                                  "' is still listed to be warmed on restart: " + error_chain_text(e)));
    };
    if (!refusal) {
        const std::string stopped = "Model '" + c.model_id + "' stopped on " + c.rpc + " \u2014 memory released";
        // The save is tried before anything is printed, since the wording depends on it: only a
        // recorded stop may promise that the model will not be warmed on restart.
        if (const auto failed = record_stop()) {
            print_success(stopped);
            not_recorded(*failed);
            return;
        }
        print_success(stopped + ", and it will not be warmed again on restart");
        return;
    }
    bool node_answers = true;
    try {
        // The answer's content does not matter, only whether the call succeeds. It goes through
        // the same client as the stop, so it tests the same address.
        client.call("velkor_nodeInfo", ordered_json::array());
    } catch (const Error&) {
        node_answers = false;
    }
    if (!node_answers) {
        // With no node to ask, the served list is what is left to change. Taking the id out still
        // has an effect at the next start, so this path ends as a success.
        if (const auto failed = record_stop()) {
            print_info("No node answered at " + c.rpc + ".");
            not_recorded(*failed);
            return;
        }
        print_info("No node answered at " + c.rpc + ". Recorded locally: '" + c.model_id +
                   "' will not be served when a node starts here.");
        return;
    }
    // The node is up and said no, so the model is still in memory. The served list is left alone
    // to match that, and the throw makes the command fail.
    print_error("Model '" + c.model_id + "' was NOT stopped: " + refusal->message());
    print_info("The node at " + c.rpc +
               " is running and still serving it, still holding its memory. If its admin gate is enabled, pass "
               "--admin-token (or set VELKOR_ADMIN_TOKEN).");
    throw Error("stop refused by " + c.rpc + ": " + refusal->message());
}

// Describes the request and how to print its reply, without sending it. The id is copied into the
// printer, so the printer does not depend on the command object still existing.
frame::Call call_of(const ModelProgressCmd& c) {
    return {.method = "velkor_getDownloadProgress",
            .params = frame::Params().add("model_id", c.model_id),
            .header = "Download Progress",
            .print = [id = c.model_id](const ordered_json& result) {
                print_field("Model", id);
                print_field("Status", json_member_text(result, "status").value_or("unknown"));
                // Shown with one decimal, so 42.57 prints as "42.6%". A reply without a percentage
                // gets no line.
                if (const auto percent = json_member_f64(result, "progress_percent"))
                    print_field("Progress", fmt::format("{:.1f}%", *percent));
                if (const auto done = json_member_u64(result, "downloaded_bytes")) {
                    // A missing total counts as 0, so a reply with only the bytes done reads like
                    // "4.7 GB / 0 KB".
                    const std::uint64_t total = json_member_u64(result, "total_bytes").value_or(0);
                    print_field("Downloaded", format_model_size(*done) + " / " + format_model_size(total));
                }
            }};
}

}  // namespace velkor::cli::model
