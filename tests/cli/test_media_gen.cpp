// `media-gen` against the fake node: per sub-command the exact request and
// what is printed, the job printer's fallbacks, documents forwarded as they
// are, published and fetched bytes checked against Python's base64, the
// strict reading of fetched outputs, and the parser's refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "command_case.hpp"
#include "support/file_util.hpp"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

// The lines of a job with only an id and a status.
std::string job_lines(std::string_view id, std::string_view status) {
    // The labels and their order are what every job-printing row pins, and rows about roles or
    // settlement append their lines after these two. Passing "" for both arguments gives the
    // fallback form, where the labels still print with nothing after them.
    return field("Job ID", id) + field("Status", status);
}

// Has neither `required_roles` nor `settlement`, so `job_lines("j1", "pending")` is the whole
// printed job. The `get-job` row spells out the same two members as indented JSON, so a member
// added here must be added there as well.
const json kJob = json::parse(R"({"job_id":"j1","status":"pending"})");

// Covers the sub-commands of the party that asks for work. In each row `.method` and `.params`
// give the request to expect, `.reply` or `.error` gives the node's answer, and `.out` gives the
// text to expect from it.
TEST(MediaGen, RequesterSubCommands) {
    TempHome files;
    const fs::path spec = files.path() / "spec.json";
    // The `post-job` rows expect `{"z":1,"a":[1,2.5]}` from this text, so the blanks around the
    // document must be tolerated, the fraction must survive and `task_spec` must hold the parsed
    // value rather than a string.
    write_fixture(spec, " {\"z\": 1, \"a\": [1, 2.5]}\n");
    const fs::path params = files.path() / "params.json";
    // An array instead of an object: `quote` has to put any JSON value under `params` as it
    // stands, without checking its shape.
    write_fixture(params, "[1, 2]");
    // Each entry tests one fallback. `m1` has a null `expert_pair`, which counts as absent; `m2`
    // mixes a number into `kinds`, and only the text is joined; the third has no id and a plain
    // string for `kinds`, so it prints as `?` with nothing after it, as does the bare string.
    // Filtering by `text2video` leaves only `m2`, because a string in place of the list does not
    // match even when it equals the kind. That is why the unfiltered row ends in 4 models and the
    // filtered one in 1.
    const json catalog = json::parse(R"({"models":[
        {"id":"m1","kinds":["text2image","image2image"],"expert_pair":null},
        {"id":"m2","kinds":["text2video",5],"expert_pair":{"high":"a"}},
        {"kinds":"text2video"},
        "odd"]})");

    // A few rows turn on small rules. `quote` prints in an order of its own, not that of the
    // answer, and drops the numeric `pixel_steps`. The catalog answer `"odd"` is no object and
    // reads as an empty list. The worker figure is the number of assignments over the number of
    // required roles, with the latter raised to 1: one assignment and two roles give `1/2`, an
    // empty role list gives `0/1`. `--format` compares case, so `JSON` falls back to text.
    const CommandCase rows[] = {
        {.name = "catalog: every entry; a null expert pair is no split; fallbacks",
         .args = {"media-gen", "catalog"},
         .method = "velkor_mediaGen_listCatalog",
         .params = "{}",
         .reply = catalog,
         .out = header("Media Gen Catalog") + field("m1", "text2image,image2image") +
                field("m2", "text2video [split]") + field("?", "") + field("?", "") + info("4 model(s)")},
        {.name = "catalog: the kind filters locally and is not sent",
         .args = {"media-gen", "catalog", "--kind", "text2video"},
         .method = "velkor_mediaGen_listCatalog",
         .params = "{}",
         .reply = catalog,
         .out = header("Media Gen Catalog") + field("m2", "text2video [split]") + info("1 model(s)")},
        {.name = "catalog: json prints the filtered list only",
         .args = {"media-gen", "catalog", "--kind", "none", "--format", "json"},
         .method = "velkor_mediaGen_listCatalog",
         .params = "{}",
         .reply = catalog,
         .out = "[]\n"},
        {.name = "catalog: nothing left in text",
         .args = {"media-gen", "catalog", "--kind", "x"},
         .method = "velkor_mediaGen_listCatalog",
         .params = "{}",
         .reply = "odd",
         .out = header("Media Gen Catalog") + info("No matching models.")},
        {.name = "quote: the document as parsed; only text members print",
         .args = {"media-gen", "quote", "--kind", "text2image", "--params", params.string()},
         .method = "velkor_mediaGen_quote",
         .params = R"({"kind":"text2image","params":[1,2]})",
         .reply = json::parse(R"({"pixel_steps":100,"quote":"5","base_fee":"1","kind":"text2image"})"),
         .out = header("Media Gen Quote") + field("kind", "text2image") + field("base_fee", "1") + field("quote", "5")},
        {.name = "post-job: header, success and the job",
         .args = {"media-gen", "post-job", "--spec", spec.string()},
         .method = "velkor_mediaGen_postJob",
         .params = R"({"task_spec":{"z":1,"a":[1,2.5]}})",
         .reply = kJob,
         .out = header("Post Media Gen Job") + success("Job posted!") + job_lines("j1", "pending")},
        {.name = "post-job: a failed call after the header",
         .args = {"media-gen", "post-job", "--spec", spec.string()},
         .method = "velkor_mediaGen_postJob",
         .params = R"({"task_spec":{"z":1,"a":[1,2.5]}})",
         .error = kNodeBoom,
         .out = header("Post Media Gen Job"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
        {.name = "list-jobs: a status filter is sent; workers at least /1",
         .args = {"media-gen", "list-jobs", "--status", "weird"},
         .method = "velkor_mediaGen_listJobs",
         .params = R"({"status":"weird"})",
         .reply = json::parse(R"({"jobs":[
             {"job_id":"j1","status":"running","task_spec":{"model_id":"wan"},"assignments":[{}],
              "required_roles":["high-noise","low-noise"]},
             {"required_roles":[]}, 3]})"),
         .out = header("Media Gen Jobs") + field("j1", "status=running, model=wan, workers=1/2") +
                field("?", "status=?, model=?, workers=0/1") + field("?", "status=?, model=?, workers=0/1")},
        {.name = "list-jobs: JSON in upper case is text",
         .args = {"media-gen", "list-jobs", "--format", "JSON"},
         .method = "velkor_mediaGen_listJobs",
         .params = "{}",
         .reply = json::object(),
         .out = header("Media Gen Jobs") + info("No jobs.")},
        {.name = "list-jobs: json prints the whole answer",
         .args = {"media-gen", "list-jobs", "--format", "json"},
         .method = "velkor_mediaGen_listJobs",
         .params = "{}",
         .reply = json::parse(R"({"jobs":[]})"),
         .out = "{\n  \"jobs\": []\n}\n"},
        {.name = "get-job: pretty JSON",
         .args = {"media-gen", "get-job", "--job-id", "j1"},
         .method = "velkor_mediaGen_getJob",
         .params = R"({"job_id":"j1"})",
         .reply = kJob,
         .out = "{\n  \"job_id\": \"j1\",\n  \"status\": \"pending\"\n}\n"},
        {.name = "cancel-job",
         .args = {"media-gen", "cancel-job", "--job-id", "j1", "--requester-did", ""},
         .method = "velkor_mediaGen_cancelJob",
         .params = R"({"job_id":"j1","requester_did":""})",
         .reply = kJob,
         .out = success("Job cancelled.") + job_lines("j1", "pending")},
    };
    // The failing `post-job` row still expects its header, since that line is printed before the
    // call is made; the success line and the job may only follow an answer. Moving the header
    // behind the call would break that row alone.
    for (const auto& row : rows) check(row);
}

// Covers the sub-commands of the party that does the work, from enrolling to claiming, running and
// failing a job. The rows are independent: each brings its own answer, so none relies on a job or
// worker left behind by another.
TEST(MediaGen, WorkerSubCommands) {
    TempHome files;
    const fs::path capability = files.path() / "cap.json";
    // Compact text whose members match the expected `capability` value one for one. The empty
    // `expert_holdings` list must be sent as an empty list and not left out.
    write_fixture(capability, R"({"worker_did":"w","expert_holdings":[]})");

    // In the listing, `models` and `expert_halves` are the lengths of two arrays, with a missing
    // array counting 0. Memory must be a JSON number: 24 prints as `24GB` and 23.5 as `23.5GB`,
    // while the text `"24"` prints as `0GB`. For `claim-job`, the order of the request's members
    // is fixed by the command and not by the command line, so `--role` typed first is still sent
    // last, and without the option the member is absent instead of null.
    const CommandCase rows[] = {
        {.name = "enroll-worker: an answer without a DID",
         .args = {"media-gen", "enroll-worker", "--capability", capability.string()},
         .method = "velkor_mediaGen_enrollWorker",
         .params = R"({"capability":{"worker_did":"w","expert_holdings":[]}})",
         .reply = json::object(),
         .out = success("Worker enrolled.") + field("Worker DID", "")},
        {.name = "list-workers: counts and the plain number form",
         .args = {"media-gen", "list-workers"},
         .method = "velkor_mediaGen_listWorkers",
         .params = "{}",
         .reply = json::parse(R"({"workers":[
             {"worker_did":"w1","supported_models":[1,2,3],"gpu_vram_gb":24},
             {"worker_did":"w2","expert_holdings":["h"],"gpu_vram_gb":23.5},
             {"gpu_vram_gb":"24"}]})"),
         .out = header("Media Gen Workers") + field("w1", "models=3, expert_halves=0, vram=24GB") +
                field("w2", "models=0, expert_halves=1, vram=23.5GB") +
                field("?", "models=0, expert_halves=0, vram=0GB")},
        {.name = "list-workers: none",
         .args = {"media-gen", "list-workers"},
         .method = "velkor_mediaGen_listWorkers",
         .params = "{}",
         .reply = json::object(),
         .out = header("Media Gen Workers") + info("No workers enrolled.")},
        {.name = "claim-job: no role member without --role",
         .args = {"media-gen", "claim-job", "--job-id", "j1", "--worker-did", "w"},
         .method = "velkor_mediaGen_claimJob",
         .params = R"({"job_id":"j1","worker_did":"w"})",
         .reply = kJob,
         .out = success("Job claimed.") + job_lines("j1", "pending")},
        {.name = "claim-job: the role last",
         .args = {"media-gen", "claim-job", "--role", "low-noise", "--job-id", "j1", "--worker-did", "w"},
         .method = "velkor_mediaGen_claimJob",
         .params = R"({"job_id":"j1","worker_did":"w","role":"low-noise"})",
         .reply = kJob,
         .out = success("Job claimed.") + job_lines("j1", "pending")},
        {.name = "mark-running: the job and nothing before it",
         .args = {"media-gen", "mark-running", "--job-id", "j1", "--worker-did", "w"},
         .method = "velkor_mediaGen_markRunning",
         .params = R"({"job_id":"j1","worker_did":"w"})",
         .reply = kJob,
         .out = job_lines("j1", "pending")},
        {.name = "fail-job: a warning line",
         .args = {"media-gen", "fail-job", "--job-id", "j1", "--worker-did", "w", "--error", "oom"},
         .method = "velkor_mediaGen_failJob",
         .params = R"({"job_id":"j1","worker_did":"w","error":"oom"})",
         .reply = kJob,
         .out = warning("Job failed.") + job_lines("j1", "pending")},
    };
    // `mark-running` is the one row here whose output is the bare job, with no success or warning
    // line in front. The next test relies on that to look at the job printer by itself.
    for (const auto& row : rows) check(row);
}

// The job printer's roles, settlement and payouts, through mark-running.
TEST(MediaGen, JobLinesFallBackMemberByMember) {
    // `job` is the JSON text of the node's answer, parsed for each row, and `out` is everything
    // the command prints for it.
    struct Row {
        std::string name;
        std::string job;
        std::string out;
    };
    // In the first row the number 3 is dropped from the required roles, and only
    // `{"role":"high-noise"}` counts as a claim, as `"x"` and `{"role":1}` carry no text role.
    // What remains is `low-noise` twice, since duplicates are not merged. A `settlement` member
    // that is present but null still prints its three lines, whereas a missing one prints none. A
    // payout is labelled by role, else by DID, else `worker`. `network_wei` must be text, so 7
    // gives 0, and `share_bps` must be an integer, so 2500.0 gives 0.
    const Row rows[] = {
        {"one role claimed, a duplicate role listed twice",
         R"({"job_id":"j","status":"claimed","required_roles":["high-noise","low-noise","low-noise",3],
             "assignments":[{"role":"high-noise"},"x",{"role":1}]})",
         job_lines("j", "claimed") +
             field("Roles", "required=[high-noise,low-noise,low-noise], unclaimed=[low-noise,low-noise]")},
        {"assignments that are no array leave every role unclaimed",
         R"({"required_roles":["a"],"assignments":{"role":"a"}})",
         job_lines("", "") + field("Roles", "required=[a], unclaimed=[a]")},
        {"no roles line for an empty list", R"({"required_roles":[]})", job_lines("", "")},
        {"a null settlement prints the three fallbacks and no payouts", R"({"settlement":null})",
         job_lines("", "") + field("Paid", "0") + field("Network share", "0") + field("Economic mode", "unknown")},
        {"payouts by role, DID or neither; a fractional share is no count",
         R"({"settlement":{"price_paid":"10","network_wei":7,"mode":"split","payouts":[
             {"role":"high-noise","worker_did":"w0","amount":"4","share_bps":4000},
             {"worker_did":"w1","amount":"5","share_bps":2500},
             {"amount":"1","share_bps":2500.0},
             "x"]}})",
         job_lines("", "") + field("Paid", "10") + field("Network share", "0") + field("Economic mode", "split") +
             field("  high-noise", "4 (4000 bps)") + field("  w1", "5 (2500 bps)") + field("  worker", "1 (0 bps)") +
             field("  worker", "0 (0 bps)")},
        {"an answer that is no object", R"([1])", job_lines("", "")},
    };
    // The request is the same for every row and only the answer changes, so a failure points at
    // the printer and not at the arguments.
    for (const auto& row : rows) {
        check({.name = row.name,
               .args = {"media-gen", "mark-running", "--job-id", "j", "--worker-did", "w"},
               .method = "velkor_mediaGen_markRunning",
               .params = R"({"job_id":"j","worker_did":"w"})",
               .reply = json::parse(row.job),
               .out = row.out});
    }
}

// A document is read and parsed before the node is called, so none of the rows names a method. The
// files below each break one stage: opening, decoding as UTF-8, or parsing as a single JSON value.
TEST(MediaGen, DocumentsAreForwardedOrRefusedBeforeAnythingIsSent) {
    TempHome files;
    const fs::path two = files.path() / "two.json";
    // Two valid values in one file. A parser that stopped after the first would accept it, so this
    // pins that anything but blanks after the document is an error.
    write_fixture(two, "{} {}");
    const fs::path empty = files.path() / "empty.json";
    // Zero bytes can be read without trouble but hold no JSON value, so the error has to come from
    // the parse step and not from the read step.
    write_fixture(empty, "");
    const fs::path bom = files.path() / "bom.json";
    // The three bytes EF BB BF are the UTF-8 byte order mark. A reader that skipped them would
    // find a valid `{}` and go on to send the job, so the mark has to reach the parser and be
    // refused there.
    write_fixture(bom, "\xef\xbb\xbf{}");
    const fs::path bad_utf8 = files.path() / "bad.json";
    // The byte FF never occurs in UTF-8. The matching row expects a read error and not a parse
    // error, so the check of the encoding belongs to reading the file and has to run before the
    // JSON parser sees the text.
    write_fixture(bad_utf8, "\"\xff\"");
    // Never written, so opening it fails. The path is kept as a string because the expected
    // messages quote it exactly as it was typed.
    const std::string missing = (files.path() / "nope.json").string();

    struct Row {
        std::vector<std::string> args;
        std::string err;
    };
    // The first row pins the whole line, including the system's reason. Those that stop after a
    // colon and a blank pin the stage, the kind of document and, for read errors, the path, but
    // leave the reason's wording open.
    const Row rows[] = {
        {{"media-gen", "quote", "--kind", "k", "--params", missing},
         "Error: read params file '" + missing + "': No such file or directory (os error 2)\n"},
        {{"media-gen", "post-job", "--spec", two.string()}, "Error: parse spec JSON: "},
        {{"media-gen", "post-job", "--spec", empty.string()}, "Error: parse spec JSON: "},
        {{"media-gen", "post-job", "--spec", bom.string()}, "Error: parse spec JSON: "},
        {{"media-gen", "enroll-worker", "--capability", bad_utf8.string()},
         "Error: read capability file '" + bad_utf8.string() + "': "},
        {{"media-gen", "record-handoff", "--handoff", missing}, "Error: read handoff file '" + missing + "': "},
        {{"media-gen", "submit-receipt", "--receipt", two.string()}, "Error: parse receipt JSON: "},
    };
    // The case name is the sub-command, so the three `post-job` rows share one name. They also
    // share the expected error, and only the path in the arguments tells them apart.
    for (const auto& row : rows) {
        // Nothing is printed at all: the header comes after the document.
        check({.name = row.args.at(1), .args = row.args, .status = 1, .err = row.err});
    }
}

TEST(MediaGen, OutputsHandOffsAndReceipts) {
    TempHome files;
    const fs::path handoff = files.path() / "h.json";
    // The content is not a real hand-off. The command forwards the object unchecked, so any
    // well-formed document will do here.
    write_fixture(handoff, R"({"sig":"ab"})");
    const fs::path receipt = files.path() / "r.json";
    // `null` is a complete JSON document. It must be sent as `"receipt":null`, neither refused as
    // empty nor left out of the request.
    write_fixture(receipt, "null");
    const fs::path one = files.path() / "one.bin";
    // One byte, FF, is the smallest input that shows both the alphabet and the padding. Its eight
    // bits split into 111111 and 110000, which are 63 and 48, so the standard alphabet gives `/w`
    // and two padding signs complete the group. The URL alphabet would start with `_` instead.
    write_fixture(one, "\xff");
    const fs::path empty = files.path() / "empty.bin";
    // `publish-output` refuses this file before calling the node, so its row has an error and no
    // method. On the fetch side an empty payload is accepted.
    write_fixture(empty, "");

    // The byte count printed after publishing comes from the node's answer and not from the file.
    // The file holds one byte in both rows, yet the answer with the text `"1"` prints 0 and the
    // one with the number 1 prints 1. A missing locator prints as `-`, and `get-receipt` prints
    // whatever JSON comes back, here an empty array.
    const CommandCase rows[] = {
        {.name = "publish-output: fallbacks for a missing locator and a text byte count",
         .args = {"media-gen", "publish-output", "--file", one.string()},
         .method = "velkor_mediaGen_publishOutput",
         .params = R"({"bytes":"/w=="})",
         .reply = json::parse(R"({"output_hash":"aa","bytes":"1"})"),
         .out = success("Published.") + field("Output hash (SHA-256)", "aa") + field("Locator (BLAKE3)", "-") +
                field("Bytes", "0")},
        {.name = "publish-output: the node's answer",
         .args = {"media-gen", "publish-output", "--file", one.string()},
         .method = "velkor_mediaGen_publishOutput",
         .params = R"({"bytes":"/w=="})",
         .reply = json::parse(R"({"output_hash":"aa","locator":"bb","bytes":1})"),
         .out = success("Published.") + field("Output hash (SHA-256)", "aa") + field("Locator (BLAKE3)", "bb") +
                field("Bytes", "1")},
        {.name = "publish-output: an empty file is refused",
         .args = {"media-gen", "publish-output", "--file", empty.string()},
         .status = 1,
         .err = "Error: file '" + empty.string() + "' is empty\n"},
        {.name = "publish-output: a missing file",
         .args = {"media-gen", "publish-output", "--file", "no/such"},
         .status = 1,
         .err = "Error: read file 'no/such': No such file or directory (os error 2)\n"},
        {.name = "record-handoff",
         .args = {"media-gen", "record-handoff", "--handoff", handoff.string()},
         .method = "velkor_mediaGen_recordHandoff",
         .params = R"({"handoff":{"sig":"ab"}})",
         .reply = kJob,
         .out = success("Handoff recorded.") + job_lines("j1", "pending")},
        {.name = "submit-receipt: a null document is sent as null",
         .args = {"media-gen", "submit-receipt", "--receipt", receipt.string()},
         .method = "velkor_mediaGen_submitReceipt",
         .params = R"({"receipt":null})",
         .reply = kJob,
         .out = success("Receipt submitted.") + job_lines("j1", "pending")},
        {.name = "get-receipt",
         .args = {"media-gen", "get-receipt", "--job-id", "j1"},
         .method = "velkor_mediaGen_getReceipt",
         .params = R"({"job_id":"j1"})",
         .reply = json::array(),
         .out = "[]\n"},
    };
    for (const auto& row : rows) check(row);

    // Published bytes go out as Python's encoder writes them.
    const fs::path blob = files.path() / "blob.bin";
    // 3001 is 3 * 1000 + 1, so the last group holds a single byte and the encoding ends in two
    // padding signs. The text is 1001 * 4 = 4004 characters long, which would also expose an
    // encoder that breaks lines.
    write_fixture(blob, random_bytes(3001, 11));
    FakeNode node;
    // The answer has to be set before the command runs. An empty object is enough, because this
    // part looks only at the request and at the exit status.
    node.on("velkor_mediaGen_publishOutput").result(json::object());
    const RunResult r = run_velkor({"media-gen", "publish-output", "--file", blob.string(), "--rpc", node.url()});
    ASSERT_EQ(r.status, 0) << r;
    // Has to be an `ASSERT`, as the next line indexes the first request and would read past the
    // end if nothing had been sent.
    ASSERT_EQ(node.requests().size(), 1u);
    EXPECT_EQ(node.requests()[0].body_json()["params"]["bytes"], python_base64({blob}).at(0));
}

// The three fetches share one path: take `data` from the answer, decode it, write the file, then
// report. The first half checks what lands on disk, the second that a failure leaves the disk as
// it was.
TEST(MediaGen, FetchesWriteTheDecodedBytes) {
    TempHome files;
    struct Kind {
        std::string sub;
        std::string method;
        std::string done;
        // True only for `fetch-output`, which prints the hash and the MIME type between its
        // success line and the `Written` line.
        bool output_lines;
    };
    const Kind kinds[] = {
        {"fetch-output", "velkor_mediaGen_fetchOutput", "Output fetched.", true},
        {"fetch-latent", "velkor_mediaGen_fetchLatent", "Latent fetched.", false},
        {"fetch-input", "velkor_mediaGen_fetchInput", "Input image fetched.", false},
    };
    // Bytes encoded by Python, decoded by us, compared whole.
    const std::string bytes = random_bytes(4097, 21);
    // The length is 3 * 1365 + 2, so the last group carries two bytes and one padding sign, the
    // case that the 3001-byte upload does not reach.
    const fs::path source = files.path() / "source.bin";
    write_fixture(source, bytes);
    const std::string encoded = python_base64({source}).at(0);

    for (const auto& k : kinds) {
        SCOPED_TRACE(k.sub);
        const fs::path out = files.path() / (k.sub + ".bin");
        // The first answer carries nothing but `data`, so both labels print with empty values: a
        // missing hash or type is no error.
        const std::string lines = k.output_lines ? field("Output hash", "") + field("MIME", "") : "";
        check({.name = "the bytes",
               .args = {"media-gen", k.sub, "--job-id", "j1", "--out", out.string()},
               .method = k.method,
               .params = R"({"job_id":"j1"})",
               .reply = json{{"data", encoded}},
               .out = success(k.done) + lines + field("Written", out.string() + " (4097 bytes)")});
        // Reads the file back because the printed size alone would not notice wrong content of the
        // right length.
        EXPECT_EQ(read_file(out), bytes);

        // An empty payload writes an empty file.
        check({.name = "empty",
               .args = {"media-gen", k.sub, "--job-id", "j1", "--out", out.string()},
               .method = k.method,
               .params = R"({"job_id":"j1"})",
               .reply = json{{"data", ""}, {"output_hash", "h"}, {"output_mime", "image/png"}},
               .out = success(k.done) + (k.output_lines ? field("Output hash", "h") + field("MIME", "image/png") : "") +
                      field("Written", out.string() + " (0 bytes)")});
        // The same path held 4097 bytes a moment ago, so this also shows that an existing file is
        // replaced and cut to length, not written over from the start with the old tail left in
        // place.
        EXPECT_EQ(read_file(out), "");
    }

    // Anything but strict standard base64, or no text `data`, is refused and
    // the file is not touched.
    const fs::path kept = files.path() / "kept.bin";
    struct Bad {
        json reply;
        std::string err;
    };
    // One way of being wrong per row: missing padding, leftover bits that are not zero in `QR==`,
    // a line break inside, the URL alphabet, a leading blank, and padding after a group that is
    // already full. The last four never reach the decoder, since `data` is null, a number or
    // absent, or the answer is an array; they share a message of their own.
    const Bad bad[] = {
        {json{{"data", "QQ"}}, "Error: decode payload: "},
        {json{{"data", "QR=="}}, "Error: decode payload: "},
        {json{{"data", "QUJD\nREVG"}}, "Error: decode payload: "},
        {json{{"data", "-_8="}}, "Error: decode payload: "},
        {json{{"data", " QUJD"}}, "Error: decode payload: "},
        {json{{"data", "QUJD===="}}, "Error: decode payload: "},
        {json{{"data", nullptr}}, "Error: response carried no 'data' field\n"},
        {json{{"data", 5}}, "Error: response carried no 'data' field\n"},
        {json::object(), "Error: response carried no 'data' field\n"},
        {json::array(), "Error: response carried no 'data' field\n"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.reply.dump());
        // Written afresh for each row, so a row that damaged the file could not make the following
        // ones fail too. The command must therefore decode the whole payload before it opens the
        // target, as opening for writing would already empty it.
        write_fixture(kept, "old");
        check({.name = "refused",
               .args = {"media-gen", "fetch-output", "--job-id", "j", "--out", kept.string()},
               .method = "velkor_mediaGen_fetchOutput",
               .params = R"({"job_id":"j"})",
               .reply = b.reply,
               .status = 1,
               .err = b.err});
        EXPECT_EQ(read_file(kept), "old");
    }
    const fs::path gone = files.path() / "gone.bin";
    check({.name = "a bad payload creates no file",
           .args = {"media-gen", "fetch-latent", "--job-id", "j", "--out", gone.string()},
           .method = "velkor_mediaGen_fetchLatent",
           .params = R"({"job_id":"j"})",
           .reply = json{{"data", "QQ"}},
           .status = 1,
           .err = "Error: decode payload: "});
    // Complements the loop above, where the target existed beforehand: here even an empty file
    // left behind by an early open would fail.
    EXPECT_FALSE(fs::exists(gone));

    // The payload is valid this time, so the error stems from the write. Parent directories are
    // not created, and with no `.out` in the row the success line must wait until the file has
    // been written.
    const std::string nowhere = (files.path() / "no" / "dir.bin").string();
    check({.name = "a directory that does not exist",
           .args = {"media-gen", "fetch-input", "--job-id", "j", "--out", nowhere},
           .method = "velkor_mediaGen_fetchInput",
           .params = R"({"job_id":"j"})",
           .reply = json{{"data", "QUJD"}},
           .status = 1,
           .err = "Error: write '" + nowhere + "': No such file or directory (os error 2)\n"});
}

// Two kinds of failure: a node that answers with an error, and one that cannot be reached. Both
// have to end with status 1.
TEST(MediaGen, NodeFailuresEndWithStatusOne) {
    TempHome files;
    const fs::path spec = files.path() / "spec.json";
    write_fixture(spec, "{}");
    // Neither row expects output. The fetch reports only after it has written its file, and the
    // listing in JSON format has no header to print ahead of the call.
    const CommandCase rows[] = {
        {.name = "a node error on a fetch prints nothing",
         .args = {"media-gen", "fetch-output", "--job-id", "j", "--out", "never.bin"},
         .method = "velkor_mediaGen_fetchOutput",
         .params = R"({"job_id":"j"})",
         .error = kNodeBoom,
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
        {.name = "a node error on a listing",
         .args = {"media-gen", "list-workers", "--format", "json"},
         .method = "velkor_mediaGen_listWorkers",
         .params = "{}",
         .error = kNodeBoom,
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
    };
    for (const auto& row : rows) check(row);
    check_dead_node({"media-gen", "get-job", "--job-id", "j"});
    // The extra argument is the text expected before the failure: `post-job` prints its header and
    // only then calls the node. Its document must exist and parse, or the run would stop earlier
    // without the header.
    check_dead_node({"media-gen", "post-job", "--spec", spec.string()}, header("Post Media Gen Job"));
}

TEST(MediaGen, TheParserRefusesBeforeAnythingIsSent) {
    // `err_holds` is a fragment the usage error has to contain, such as the missing option or the
    // unknown name, so the parser's remaining wording may change.
    struct Row {
        std::vector<std::string> args;
        std::string err_holds;
    };
    // Besides missing options, the rows pin that a repeated option is refused instead of the last
    // one winning, that `claim` is not completed to `claim-job`, and that sub-command names are
    // compared with their case.
    const Row rows[] = {
        {{"media-gen", "quote", "--kind", "text2image"}, "--params"},
        {{"media-gen", "cancel-job", "--job-id", "j"}, "--requester-did"},
        {{"media-gen", "get-job", "--job-id", "a", "--job-id", "b"}, "cannot be used multiple times"},
        {{"media-gen", "claim", "--job-id", "j"}, "claim"},
        {{"media-gen", "Claim-Job", "--job-id", "j"}, "Claim-Job"},
        {{"media-gen", "publish-output"}, "--file"},
        {{"media-gen", "fetch-latent", "--job-id", "j"}, "--out"},
        {{"media-gen", "fail-job", "--job-id", "j", "--worker-did", "w"}, "--error"},
        {{"media-gen", "mark-running", "--job-id", "j"}, "--worker-did"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args.at(1));
        check_usage_error(row.args, row.err_holds);
    }
    const RunResult empty = run_velkor({"media-gen"});
    // Naming the group without a sub-command is a usage error, so it ends with 2 and not with the
    // 1 used for failed calls, and the list of sub-commands goes to the error stream.
    EXPECT_EQ(empty.status, 2) << empty;
    const auto first = empty.err.find("catalog");
    const auto last = empty.err.find("fetch-input");
    EXPECT_NE(first, std::string::npos) << empty;
    // Needed next to the order check below: `npos` is the largest `size_t`, so if `fetch-input`
    // were missing, `first < last` would still hold.
    EXPECT_NE(last, std::string::npos) << empty;
    EXPECT_LT(first, last) << empty;
    const RunResult help = run_velkor({"media-gen", "claim-job", "--help"});
    EXPECT_EQ(help.status, 0) << help;
    // `rfind` with position 0 can match only at the very start, so this is a prefix test: the
    // description has to be the first line of the help, which goes to standard output.
    EXPECT_EQ(help.out.rfind("Claim a job, or one half of a split job\n", 0), 0u) << help;
}

}  // namespace
}  // namespace velkor::test
