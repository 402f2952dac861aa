/*
 * Drives generative-media jobs on the node: pricing and posting them, claiming and reporting on
 * them as a worker, and fetching the resulting bytes to disk. run_media_gen visits the parsed
 * command and picks the `run` overload for its struct, which reads any input file first, then
 * makes the call and prints the answer. Many of the calls answer with a job, and these share
 * print_media_gen_job. The three fetch commands go through fetch(), which writes the decoded bytes
 * before it reports success.
 */
#include "cli/commands/media_gen/media_gen.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "types/encoding.hpp"
#include "types/error.hpp"

namespace velkor::cli::media_gen {

// Only the catalog and the two list commands take a format option, since they have both a table
// and a JSON form. Options whose help says "Path to a JSON file" hold a path; the matching `run`
// overload reads the document from it.
VELKOR_ARGS(MediaGenCatalogCmd,
    opt<&Self::kind>("kind", "kind")
        .help("Only entries serving this kind (text2image, image2image, text2video, image2video)"),
    args::rpc<&Self::rpc>(),
    args::format<&Self::format>())

VELKOR_ARGS(MediaGenQuoteCmd,
    opt<&Self::kind>("kind", "kind").help("Media kind (text2image, image2image, text2video, image2video)"),
    opt<&Self::params>("params", "params").help("Path to a JSON file containing `MediaGenParams`"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(MediaGenPostJobCmd,
    opt<&Self::spec>("spec", "spec").help("Path to a JSON file containing a `MediaGenTaskSpec`"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(MediaGenListJobsCmd,
    opt<&Self::status>("status", "status")
        .help("Only jobs in this status (pending, claimed, running, completed, failed, cancelled)"),
    args::rpc<&Self::rpc>(),
    args::format<&Self::format>())

VELKOR_ARGS(MediaGenGetJobCmd,
    opt<&Self::job_id>("job_id", "job-id").help("Job ID to look up"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(MediaGenCancelJobCmd,
    opt<&Self::job_id>("job_id", "job-id").help("Job ID to cancel"),
    opt<&Self::requester_did>("requester_did", "requester-did").help("DID of the requester that posted the job"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(MediaGenEnrollWorkerCmd,
    opt<&Self::capability>("capability", "capability")
        .help("Path to a JSON file containing a `MediaGenWorkerCapability`"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(MediaGenListWorkersCmd,
    args::rpc<&Self::rpc>(),
    args::format<&Self::format>())

VELKOR_ARGS(MediaGenClaimJobCmd,
    opt<&Self::job_id>("job_id", "job-id").help("Job ID to claim"),
    opt<&Self::worker_did>("worker_did", "worker-did").help("DID of an enrolled worker"),
    opt<&Self::role>("role", "role").help("Half of the denoising schedule to run (high-noise, low-noise)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(MediaGenMarkRunningCmd,
    opt<&Self::job_id>("job_id", "job-id").help("Job ID"),
    opt<&Self::worker_did>("worker_did", "worker-did").help("DID of the worker holding the job"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(MediaGenFailJobCmd,
    opt<&Self::job_id>("job_id", "job-id").help("Job ID"),
    opt<&Self::worker_did>("worker_did", "worker-did").help("DID of the worker holding the job"),
    opt<&Self::error>("error", "error").help("Why the job cannot be finished"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(MediaGenPublishOutputCmd,
    opt<&Self::file>("file", "file").help("Path to the file to publish"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(MediaGenRecordHandoffCmd,
    opt<&Self::handoff>("handoff", "handoff").help("Path to a JSON file containing a signed `MediaGenHandoff`"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(MediaGenSubmitReceiptCmd,
    opt<&Self::receipt>("receipt", "receipt").help("Path to a JSON file containing a signed `MediaGenReceipt`"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(MediaGenGetReceiptCmd,
    opt<&Self::job_id>("job_id", "job-id").help("Job ID to look up"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(MediaGenFetchOutputCmd,
    opt<&Self::job_id>("job_id", "job-id").help("Job ID to fetch"),
    opt<&Self::out>("out", "out").help("Where to write the bytes"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(MediaGenFetchLatentCmd,
    opt<&Self::job_id>("job_id", "job-id").help("Job ID to fetch the latent of"),
    opt<&Self::out>("out", "out").help("Where to write the bytes"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(MediaGenFetchInputCmd,
    opt<&Self::job_id>("job_id", "job-id").help("Job ID to fetch the input image of"),
    opt<&Self::out>("out", "out").help("Where to write the bytes"),
    args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(MediaGenCommand,
    {"catalog", "List the curated generative-media model catalog"},
    {"quote", "Price a job before posting it"},
    {"post-job", "Post a generation job (requester flow)"},
    {"list-jobs", "List jobs this node holds, optionally filtered by status"},
    {"get-job", "Look up a single job by id"},
    {"cancel-job", "Withdraw a job before a worker claims it"},
    {"enroll-worker", "Enroll a local worker's capability (worker flow)"},
    {"list-workers", "List workers enrolled on this node"},
    {"claim-job", "Claim a job, or one half of a split job"},
    {"mark-running", "Report that the pipeline started"},
    {"fail-job", "Report that the job cannot be finished"},
    {"publish-output", "Put rendered bytes into the content-addressed store"},
    {"record-handoff", "Record the intermediate latent handed to the low-noise expert"},
    {"submit-receipt", "Seal a finished job with a signed receipt"},
    {"get-receipt", "Look up a completed job's receipt"},
    {"fetch-output", "Download a completed job's rendered bytes"},
    {"fetch-latent", "Download a split job's intermediate latent"},
    {"fetch-input", "Download the conditioning image an image-conditioned job names"})

namespace {

// ------------------------------------------------------------------ reading answers

bool has_text(const ordered_json& object, std::string_view key) { return json_member_or_null(object, key).is_string(); }

// The length of an array member. A missing member and one of another kind both give the fallback,
// so callers can print counts without checking the shape of the answer first.
std::uint64_t length_or(const ordered_json& object, std::string_view key, std::uint64_t fallback = 0) {
    const ordered_json& v = json_member_or_null(object, key);
    return v.is_array() ? v.size() : fallback;
}

// The text elements of an array, in order; other kinds are skipped.
std::vector<std::string> texts_of(const ordered_json& array) {
    std::vector<std::string> out;
    // Needed because nlohmann's JSON lets a loop run over other kinds too: a lone string would be
    // visited as its own single element and an object would give its values.
    if (!array.is_array()) return out;
    for (const auto& e : array)
        if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
}

// Joins with a bare comma and no space, so "high-noise" and "low-noise" become
// "high-noise,low-noise". An empty list gives empty text.
std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& t : texts) {
        if (!out.empty()) out += ",";
        out += t;
    }
    return out;
}

// ------------------------------------------------------------------ shared printers

// The job's field lines: id, status, roles still unclaimed, settlement and
// payouts. Anything missing or of another kind takes its fallback.
void print_media_gen_job(const ordered_json& job) {
    print_field("Job ID", text_or(job, "job_id"));
    print_field("Status", text_or(job, "status"));

    const ordered_json& required_roles = json_member_or_null(job, "required_roles");
    // Only split jobs list required roles, so an ordinary job has no "Roles" line.
    if (required_roles.is_array() && !required_roles.empty()) {
        const std::vector<std::string> required = texts_of(required_roles);
        // Collects the roles already taken. An assignment without a text role is passed over, and
        // the has_text test also guards `a["role"]`, because operator[] on a const object must not
        // be used with a missing key.
        std::vector<std::string> claimed;
        const ordered_json& assignments = json_member_or_null(job, "assignments");
        if (assignments.is_array())
            for (const auto& a : assignments)
                if (has_text(a, "role")) claimed.push_back(a["role"].get<std::string>());
        // Keeps the order of the required roles. With high-noise and low-noise required and one
        // assignment for high-noise, the line reads "required=[high-noise,low-noise],
        // unclaimed=[low-noise]".
        std::vector<std::string> unclaimed;
        for (const auto& r : required)
            if (std::find(claimed.begin(), claimed.end(), r) == claimed.end()) unclaimed.push_back(r);
        print_field("Roles", "required=[" + joined(required) + "], unclaimed=[" + joined(unclaimed) + "]");
    }

    // A job that has not been settled stops here and prints no money lines. Without this test the
    // fallbacks below would show it as paid 0 in an unknown mode.
    if (json_member(job, "settlement") == nullptr) return;
    const ordered_json& settlement = json_member_or_null(job, "settlement");
    // Amounts are read as text and printed as the node wrote them, so no arithmetic or rounding
    // happens on this side.
    print_field("Paid", text_or(settlement, "price_paid", "0"));
    print_field("Network share", text_or(settlement, "network_wei", "0"));
    print_field("Economic mode", text_or(settlement, "mode", "unknown"));
    const ordered_json& payouts = json_member_or_null(settlement, "payouts");
    if (!payouts.is_array()) return;
    for (const auto& p : payouts) {
        // Names a payout by the best label it has: the role, then the worker's DID, then the plain
        // word "worker". In a split job the role tells the two halves apart.
        const std::string who = has_text(p, "role")         ? text_or(p, "role")
                                : has_text(p, "worker_did") ? text_or(p, "worker_did")
                                                            : std::string("worker");
        // The two leading spaces set payouts below the settlement lines. Shares are in basis
        // points, so 7000 bps is 70%.
        print_field("  " + who,
                    text_or(p, "amount", "0") + " (" + std::to_string(count_or(p, "share_bps")) + " bps)");
    }
}

// A message line, then the job.
frame::Printer job_after(void (*line)(std::string_view), std::string_view message) {
    // Captures the function pointer and the string_view by value. The view does not own its text,
    // so `message` has to outlive the printer; the callers pass string literals, which do.
    return [line, message](const ordered_json& job) {
        line(message);
        print_media_gen_job(job);
    };
}

// The `data` of a fetch answer, decoded as strict standard base64 and
// written whole to `out`. Nothing is written unless all of it decodes.
std::uint64_t write_fetched_payload(const ordered_json& answer, const std::string& out) {
    // Comes before the lookup because operator[] on a const object needs the key to exist and
    // get_ref throws when the value is not a string. The message names the missing field in place
    // of a JSON library error.
    if (!has_text(answer, "data")) throw Error("response carried no 'data' field");
    types::Bytes bytes;
    try {
        bytes = types::base64_decode(answer["data"].get_ref<const std::string&>());
    } catch (const Error& e) {
        // Decoding and writing are caught separately so that the message tells a damaged answer
        // from a disk problem such as an unwritable path.
        throw Error("decode payload: " + e.message());
    }
    try {
        write_file(out, types::to_string(bytes));
    } catch (const Error& e) {
        throw Error("write '" + out + "': " + e.message());
    }
    // The decoded size, not the length of the base64 text: "AAEC" has four characters but returns
    // 3.
    return bytes.size();
}

// What differs between the three fetch commands. The callers fill it by position and the first
// three fields have the same type, so swapping two of them would still compile and send the wrong
// method or print the wrong line.
struct Fetch {
    std::string_view method;
    std::string_view spinner;
    std::string_view done;
    bool output_lines;  // the output's hash and type before "Written"
};

// Generated media may be large: the reply is held to the cap of work, not of
// a query.
void fetch(const std::string& rpc, const std::string& job_id, const std::string& out, const Fetch& f) {
    // Has to come first: it is built from the output path before the call starts its spinner and
    // lives until the last line is printed, so the spinner and the result lines both fall within
    // its lifetime.
    const LinesBesideData lines(out);
    // Uses frame::call, which returns the answer, because the payload has to be written to disk
    // and not printed.
    const ordered_json answer = frame::call(rpc, {.method = f.method,
                                                  .params = frame::Params().add("job_id", job_id),
                                                  .spinner = f.spinner,
                                                  .kind = CallKind::Work,
                                                  .clear_on_failure = true});
    // Placed before the success line on purpose of order: a decode or write failure throws here,
    // so "fetched" is printed only once the bytes are written.
    const std::uint64_t written = write_fetched_payload(answer, out);
    print_success(f.done);
    // Only fetch-output asks for these lines. Hash and type are quoted from the answer; nothing
    // here compares the hash with the written bytes.
    if (f.output_lines) {
        print_field("Output hash", text_or(answer, "output_hash"));
        print_field("MIME", text_or(answer, "output_mime"));
    }
    print_field("Written", out + " (" + std::to_string(written) + " bytes)");
}

// ------------------------------------------------------------------ text outputs

void print_quote(const ordered_json& answer) {
    // Prints the price parts in this fixed order under their own member names. Only text values
    // are shown: a member that is missing or sent as a JSON number has no line.
    print_header("Media Gen Quote");
    for (const char* key : {"kind", "pixel_steps", "per_pixel_step", "base_fee", "quote"})
        if (has_text(answer, key)) print_field(key, text_or(answer, key));
}

void print_jobs(const ordered_json& answer) {
    print_header("Media Gen Jobs");
    const ordered_json& jobs = json_member_or_null(answer, "jobs");
    // A missing list, a list of another kind and an empty list all end in the same "No jobs."
    // line.
    if (!jobs.is_array() || jobs.empty()) {
        print_info("No jobs.");
        return;
    }
    for (const auto& job : jobs) {
        // An ordinary job lists no required roles but still needs one worker, hence the minimum of
        // 1. It shows "workers=0/1" until it is claimed, while a split job with one of two halves
        // taken shows "workers=1/2". The template argument is spelled out because std::max needs
        // both sides to be of one type.
        const std::uint64_t required = std::max<std::uint64_t>(length_or(job, "required_roles"), 1);
        print_field(text_or(job, "job_id", "?"),
                    "status=" + text_or(job, "status", "?") + ", model=" +
                        text_or(json_member_or_null(job, "task_spec"), "model_id", "?") +
                        ", workers=" + std::to_string(length_or(job, "assignments")) + "/" +
                        std::to_string(required));
    }
}

// One line per worker, keyed by its DID. The lists are shown as their lengths, so a worker with
// two supported models and one expert half reads "models=2, expert_halves=1"; the names themselves
// are in the JSON form.
void print_workers(const ordered_json& answer) {
    print_header("Media Gen Workers");
    const ordered_json& workers = json_member_or_null(answer, "workers");
    if (!workers.is_array() || workers.empty()) {
        print_info("No workers enrolled.");
        return;
    }
    for (const auto& w : workers)
        print_field(text_or(w, "worker_did", "?"),
                    "models=" + std::to_string(length_or(w, "supported_models")) +
                        ", expert_halves=" + std::to_string(length_or(w, "expert_holdings")) +
                        ", vram=" + plain_number(number_or(w, "gpu_vram_gb", 0)) + "GB");
}

// The catalog entries serving `kind` (all of them without one), in order.
ordered_json filtered_models(const ordered_json& answer, const std::optional<std::string>& kind) {
    // Starts as an explicit array because a default ordered_json is null. The result is thus an
    // array in every case, and the JSON output prints [] when nothing matches.
    ordered_json out = ordered_json::array();
    const ordered_json& models = json_member_or_null(answer, "models");
    if (!models.is_array()) return out;
    for (const auto& m : models) {
        if (kind) {
            const std::vector<std::string> kinds = texts_of(json_member_or_null(m, "kinds"));
            // An exact comparison against the entry's own kinds. A mistyped kind is not an error:
            // it matches nothing and gives an empty list. An entry without a `kinds` list is
            // dropped when a filter is set and kept when there is none.
            if (std::find(kinds.begin(), kinds.end(), *kind) == kinds.end()) continue;
        }
        out.push_back(m);
    }
    return out;
}

// Takes the filtered array and not the node's answer, so the closing count is the number of
// entries shown and not the size of the whole catalog.
void print_catalog(const ordered_json& models) {
    print_header("Media Gen Catalog");
    if (models.empty()) {
        print_info("No matching models.");
        return;
    }
    for (const auto& m : models) {
        std::string value = joined(texts_of(json_member_or_null(m, "kinds")));
        // Marks models that come as a pair of experts. A missing member and an explicit null count
        // the same, so neither gets the mark.
        if (!json_member_or_null(m, "expert_pair").is_null()) value += " [split]";
        print_field(text_or(m, "id", "?"), value);
    }
    print_info(std::to_string(models.size()) + " model(s)");
}

// ------------------------------------------------------------------ the sub-commands

void run(const MediaGenCatalogCmd& c) {
    // The filter is ours: the node always sends the whole catalog.
    const ordered_json answer = frame::call(c.rpc, {.method = "velkor_mediaGen_listCatalog"});
    // Filtered before the format is chosen, so both forms show the same entries. The JSON form is
    // the bare array, without the object around `models` that the node sends.
    const ordered_json models = filtered_models(answer, c.kind);
    if (frame::wants_json(c.format)) frame::print_json(models);
    else print_catalog(models);
}

void run(const MediaGenQuoteCmd& c) {
    // Read before the call is made, so a missing or malformed file ends the command without
    // troubling the node. The other commands that take a document follow the same order.
    ordered_json document = read_json_payload_file(c.params, "params");
    frame::run(c.rpc, {.method = "velkor_mediaGen_quote",
                       .params = frame::Params().add("kind", c.kind).add("params", std::move(document)),
                       .print = print_quote});
}

// Posts the job and prints the one the node returns, whose id the later commands need. It is sent
// as CallKind::Work because it starts something on the node, unlike the quote, which only asks for
// a price.
void run(const MediaGenPostJobCmd& c) {
    ordered_json document = read_json_payload_file(c.spec, "spec");
    frame::run(c.rpc, {.method = "velkor_mediaGen_postJob",
                       .params = frame::Params().add("task_spec", std::move(document)),
                       .header = "Post Media Gen Job",
                       .spinner = "Submitting...",
                       .print = job_after(print_success, "Job posted!"),
                       .kind = CallKind::Work,
                       .clear_on_failure = true});
}

// The status filter is passed to the node, unlike the catalog's kind, which is applied on this
// side. Without --status no filter value is given.
void run(const MediaGenListJobsCmd& c) {
    frame::run(c.rpc, {.method = "velkor_mediaGen_listJobs",
                       .params = frame::Params().add_opt("status", c.status),
                       .print = frame::by_format(c.format, print_jobs)});
}

// Sets no printer, so the answer comes out as JSON. It is the command to use for fields that the
// short job lines leave out.
void run(const MediaGenGetJobCmd& c) {
    frame::run(c.rpc, {.method = "velkor_mediaGen_getJob", .params = frame::Params().add("job_id", c.job_id)});
}

// Sends the requester's DID along with the job id. Whether that requester may cancel, and whether
// the job is still unclaimed, is settled by the node; a refusal arrives as an error and the
// success line is not printed.
void run(const MediaGenCancelJobCmd& c) {
    frame::run(c.rpc, {.method = "velkor_mediaGen_cancelJob",
                       .params = frame::Params().add("job_id", c.job_id).add("requester_did", c.requester_did),
                       .print = job_after(print_success, "Job cancelled.")});
}

// The capability document is passed on whole. The answer is read as a worker record and not as a
// job, hence its own printer in place of job_after.
void run(const MediaGenEnrollWorkerCmd& c) {
    ordered_json document = read_json_payload_file(c.capability, "capability");
    frame::run(c.rpc, {.method = "velkor_mediaGen_enrollWorker",
                       .params = frame::Params().add("capability", std::move(document)),
                       .print = [](const ordered_json& answer) {
                           print_success("Worker enrolled.");
                           print_field("Worker DID", text_or(answer, "worker_did"));
                       }});
}

// Takes no filter, so the call has no params. The format option alone decides between the table of
// print_workers and JSON.
void run(const MediaGenListWorkersCmd& c) {
    frame::run(c.rpc, {.method = "velkor_mediaGen_listWorkers", .print = frame::by_format(c.format, print_workers)});
}

// The role is for split jobs, where each worker takes one half; for an ordinary job the option is
// left out. The printed job then shows under "Roles" which half is still open.
void run(const MediaGenClaimJobCmd& c) {
    frame::run(c.rpc, {.method = "velkor_mediaGen_claimJob",
                       .params = frame::Params()
                                     .add("job_id", c.job_id)
                                     .add("worker_did", c.worker_did)
                                     .add_opt("role", c.role),
                       .print = job_after(print_success, "Job claimed.")});
}

// Prints the job without a message line before it, so the "Status" line is what shows the change.
void run(const MediaGenMarkRunningCmd& c) {
    frame::run(c.rpc, {.method = "velkor_mediaGen_markRunning",
                       .params = frame::Params().add("job_id", c.job_id).add("worker_did", c.worker_did),
                       .print = print_media_gen_job});
}

// The call itself succeeded, but it reports a failed job, so the message goes through
// print_warning and not print_success.
void run(const MediaGenFailJobCmd& c) {
    frame::run(c.rpc, {.method = "velkor_mediaGen_failJob",
                       .params = frame::Params()
                                     .add("job_id", c.job_id)
                                     .add("worker_did", c.worker_did)
                                     .add("error", c.error),
                       .print = job_after(print_warning, "Job failed.")});
}

void run(const MediaGenPublishOutputCmd& c) {
    std::string bytes;
    // The error is caught only to put the path in front of it, then thrown again as an Error.
    try {
        bytes = read_file_bytes(c.file);
    } catch (const Error& e) {
        throw Error("read file '" + c.file + "': " + e.message());
    }
    // Tested before encoding, so an empty file is refused here with its name and no call is made.
    if (bytes.empty()) throw Error("file '" + c.file + "' is empty");
    // The request is JSON, which cannot hold raw bytes, so the file travels as base64. That takes
    // four characters for every three bytes: a 3,000,000-byte file becomes 4,000,000 characters,
    // all held in memory beside the original.
    const std::string encoded = types::base64_encode(types::as_bytes(bytes));
    frame::run(c.rpc, {.method = "velkor_mediaGen_publishOutput",
                       .params = frame::Params().add("bytes", encoded),
                       .spinner = "Publishing...",
                       .print = [](const ordered_json& answer) {
                           // In the answer `bytes` is a count, while in the request the member of
                           // the same name is the encoded content. A missing locator shows as "-".
                           print_success("Published.");
                           print_field("Output hash (SHA-256)", text_or(answer, "output_hash"));
                           print_field("Locator (BLAKE3)", text_or(answer, "locator", "-"));
                           print_field("Bytes", std::to_string(count_or(answer, "bytes")));
                       },
                       .kind = CallKind::Work,
                       .clear_on_failure = true});
}

// The handoff is already signed when it is read. It is passed on as parsed, with no member changed
// here, because a changed value would no longer match the signature.
void run(const MediaGenRecordHandoffCmd& c) {
    ordered_json document = read_json_payload_file(c.handoff, "handoff");
    frame::run(c.rpc, {.method = "velkor_mediaGen_recordHandoff",
                       .params = frame::Params().add("handoff", std::move(document)),
                       .print = job_after(print_success, "Handoff recorded.")});
}

// Works as the handoff does: the signed receipt goes out unaltered. The job that comes back may
// carry its settlement, and print_media_gen_job then adds the payment lines.
void run(const MediaGenSubmitReceiptCmd& c) {
    ordered_json document = read_json_payload_file(c.receipt, "receipt");
    frame::run(c.rpc, {.method = "velkor_mediaGen_submitReceipt",
                       .params = frame::Params().add("receipt", std::move(document)),
                       .print = job_after(print_success, "Receipt submitted.")});
}

// Like get-job, it sets no printer and shows the whole receipt as JSON.
void run(const MediaGenGetReceiptCmd& c) {
    frame::run(c.rpc, {.method = "velkor_mediaGen_getReceipt", .params = frame::Params().add("job_id", c.job_id)});
}

// The only fetch that passes `true`, since its answer describes a finished output with a hash and
// a type to show.
void run(const MediaGenFetchOutputCmd& c) {
    fetch(c.rpc, c.job_id, c.out, {"velkor_mediaGen_fetchOutput", "Fetching...", "Output fetched.", true});
}

// For split jobs: this is the intermediate result that passes between the two halves. No hash or
// type lines are asked for.
void run(const MediaGenFetchLatentCmd& c) {
    fetch(c.rpc, c.job_id, c.out, {"velkor_mediaGen_fetchLatent", "Fetching latent...", "Latent fetched.", false});
}

void run(const MediaGenFetchInputCmd& c) {
    fetch(c.rpc, c.job_id, c.out,
          {"velkor_mediaGen_fetchInput", "Fetching input image...", "Input image fetched.", false});
}

}  // namespace

// Overload resolution picks the `run` for the struct in the variant, so an alternative without one
// fails to compile. Inside those overloads the call to the framework has to stay written as
// frame::run, because plain `run` finds this file's own set.
void run_media_gen(const MediaGenCommand& command) {
    std::visit([](const auto& c) { run(c); }, command);
}

// Ties the command variant to the function that runs it, as the other command groups do at their
// end.
VELKOR_COMMAND_WORD(MediaGenCommand, run_media_gen)

}  // namespace velkor::cli::media_gen
