// `files` against the fake node: each sub-command's params (the optional
// members present or absent, the API key header), the answer's lenient
// reads, a few-MB binary uploaded and downloaded back byte-identical, the
// local faults, the one-line report of a failed call, and usage errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/commands/files/files.hpp"
#include "command_case.hpp"
#include "support/file_util.hpp"
#include "support/temp_dir.hpp"

namespace velkor::test {
namespace {

const std::string kDash = "\u2014";

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(Files, FormatSize) {
    const std::pair<std::uint64_t, std::string> rows[] = {
        {0, "0 B"},          {1023, "1023 B"},        {1024, "1.0 KB"},
        {1536, "1.5 KB"},    {1048575, "1024.0 KB"}, {1048576, "1.0 MB"},
        {1ULL << 50, "1024.0 TB"}, {UINT64_MAX, "16777216.0 TB"},
    };
    for (const auto& [n, text] : rows) EXPECT_EQ(cli::files::format_size(n), text) << n;
}

TEST(Files, EachSubCommandSendsItsParamsAndPrintsTheAnswer) {
    TempDir dir;
    const auto small = write_fixture(dir.path() / "notes.txt", "hello");
    const auto empty = write_fixture(dir.path() / "empty.bin", "");
    // Paths are bytes: a folder and a file whose names are no UTF-8.
    std::filesystem::create_directory(dir.path() / "\xff\xfe");
    const auto in_odd_folder = write_fixture(dir.path() / "\xff\xfe" / "notes.txt", "hello");
    const auto odd_name = write_fixture(dir.path() / "caf\xe9.txt", "hello");
    const std::string warn_no_deal = warning(
        "No storage deal was opened \u2014 the file is stored but unbilled, and its shards are not funded. Do not "
        "rely on it persisting.");
    auto record = [&](const std::string& id, const std::string& name, const std::string& size,
                      const std::string& purpose, const std::string& owner) {
        return "\n" + field("File ID", id) + field("Filename", name) + field("Size", size) + field("Purpose", purpose) +
               field("Owner", owner);
    };
    const std::vector<CommandCase> rows = {
        {.name = "upload: filename, data, purpose in that order; a deal",
         .args = {"files", "upload", small.string(), "--purpose", "anything"},
         .method = "velkor_uploadFile",
         .params = R"({"filename":"notes.txt","data":"aGVsbG8=","purpose":"anything"})",
         .reply = json::parse(R"({"id":"file-1","filename":"notes.txt","bytes":5,"purpose":"anything","owner":"o","deal_id":""})"),
         .out = header("Upload File") + record("file-1", "notes.txt", "5 B", "anything", "o") + field("Storage Deal", "")},
        {.name = "upload: an empty file, no purpose; no deal is a warning",
         .args = {"files", "upload", empty.string()},
         .method = "velkor_uploadFile",
         .params = R"({"filename":"empty.bin","data":""})",
         .reply = json::parse(R"({"bytes":1024.0,"deal_id":7})"),
         .out = header("Upload File") + record(kDash, kDash, "0 B", kDash, kDash) + warn_no_deal},
        {.name = "upload: a path whose folder is no UTF-8 is read as given",
         .args = {"files", "upload", in_odd_folder.string()},
         .method = "velkor_uploadFile",
         .params = R"({"filename":"notes.txt","data":"aGVsbG8="})",
         .reply = json::parse(R"({"id":"file-2","deal_id":"d"})"),
         .out = header("Upload File") + record("file-2", kDash, "0 B", kDash, kDash) + field("Storage Deal", "d")},
        {.name = "upload: a readable file whose name is no UTF-8 has no filename",
         .args = {"files", "upload", odd_name.string()},
         .status = 1,
         .err = "Error: the path has no filename\n"},
        {.name = "upload: a missing file fails before anything is printed",
         .args = {"files", "upload", (dir.path() / "gone").string()},
         .status = 1,
         .err = "Error: reading " + (dir.path() / "gone").string() + "\n\nCaused by:\n    No such file or directory"},
        {.name = "upload: a directory fails in the read",
         .args = {"files", "upload", dir.path().string() + "/.."},
         .status = 1,
         .err = "Error: reading " + dir.path().string() + "/..\n\nCaused by:\n    Is a directory"},
        {.name = "upload: a failed call is one line and status 1",
         .args = {"files", "upload", small.string()},
         .method = "velkor_uploadFile",
         .params = R"({"filename":"notes.txt","data":"aGVsbG8="})",
         .error = kNodeBoom,
         .out = header("Upload File"),
         .status = 1,
         .err = "Error: Upload failed: RPC error [-32000]: boom\n"},
        {.name = "list: nothing given sends {}; no data",
         .args = {"files", "list"},
         .method = "velkor_listFiles",
         .params = "{}",
         .reply = json::object(),
         .out = header("Files") + "\n" + field("Files", "0") + field("Total", "0 B") +
                info("No files. Upload one with `velkor files upload <path>`.")},
        {.name = "list: purpose before limit; one line pair per file",
         .args = {"files", "list", "--limit", "25", "--purpose", "batch"},
         .method = "velkor_listFiles",
         .params = R"({"purpose":"batch","limit":25})",
         .reply = json::parse(R"({"data":[{"id":"file-a","filename":"a.txt","bytes":2048},"odd"],"total_bytes":1536})"),
         .out = header("Files") + "\n" + field("Files", "2") + field("Total", "1.5 KB") + "\n" +
                field("file-a", "a.txt") + field("  Size", "2.0 KB \u00b7 " + kDash) + "\n" + field(kDash, kDash) +
                field("  Size", "0 B \u00b7 " + kDash)},
        {.name = "get: the deal or a dash",
         .args = {"files", "get", "file-1"},
         .method = "velkor_getFile",
         .params = R"({"file_id":"file-1"})",
         .reply = json::parse(R"({"id":"file-1","filename":"a","bytes":"5","purpose":"batch","owner":"o"})"),
         .out = header("File") + record("file-1", "a", "0 B", "batch", "o") + field("Storage Deal", kDash)},
        {.name = "get: a failed lookup",
         .args = {"files", "get", "file-1"},
         .method = "velkor_getFile",
         .params = R"({"file_id":"file-1"})",
         .error = kNodeBoom,
         .out = header("File"),
         .status = 1,
         .err = "Error: Lookup failed: RPC error [-32000]: boom\n"},
        {.name = "delete: the answer's id, always yes, the note as a warning",
         .args = {"files", "delete", "file-1"},
         .method = "velkor_deleteFile",
         .params = R"({"file_id":"file-1"})",
         .reply = json::parse(R"({"note":"shards linger"})"),
         .out = header("Delete File") + "\n" + field("File ID", kDash) + field("Deleted", "yes") + "\n" +
                warning("shards linger")},
        {.name = "usage: no warning when every file has a deal",
         .args = {"files", "usage"},
         .method = "velkor_fileStorageUsage",
         .params = "{}",
         .reply = json::parse(R"({"owner":"o","file_count":2,"total_bytes":3072,"renter_address":"0xr","files_without_open_deal":0})"),
         .out = header("Storage Usage") + "\n" + field("Owner", "o") + field("Files", "2") + field("Total", "3.0 KB") +
                field("Billing Address", "0xr")},
        {.name = "usage: unfunded files",
         .args = {"files", "usage"},
         .method = "velkor_fileStorageUsage",
         .params = "{}",
         .reply = json::parse(R"({"files_without_open_deal":3})"),
         .out = header("Storage Usage") + "\n" + field("Owner", kDash) + field("Files", "0") + field("Total", "0 B") +
                field("Billing Address", kDash) + "\n" +
                warning("3 file(s) have no open storage deal. They are stored but unbilled, and their shards are not "
                        "funded \u2014 do not rely on them persisting.")},
    };
    for (const auto& row : rows) check(row);

    const std::string dead = refused_url();
    const RunResult gone = run_velkor({"files", "usage", "--rpc", dead});
    EXPECT_EQ(gone.status, 1) << gone;
    EXPECT_EQ(gone.out, header("Storage Usage")) << gone;
    EXPECT_EQ(gone.err, "Error: Usage lookup failed: error sending request for url (" + dead + "/)\n") << gone;
    check_usage_errors({
        {{"files", "upload"}, "PATH"},
        {{"files", "list", "--limit", "-1"}, "--limit"},
        {{"files", "list", "--limit", "18446744073709551616"}, "--limit"},
        {{"files", "get"}, "FILE_ID"},
        {{"files", "--rpc", "http://x", "usage"}, "--rpc"},
        {{"files"}, "Usage"},
    });
}

// The API key: the option's own, else VELKOR_API_KEY (also for an empty option).
TEST(Files, ApiKeyHeader) {
    struct Row {
        std::vector<std::string> extra;
        std::optional<std::string> env;
        std::optional<std::string> header;
    };
    const Row rows[] = {
        {{"--api-key", "k-opt"}, "k-env", "k-opt"},
        {{}, "k-env", "k-env"},
        {{"--api-key", ""}, "k-env", "k-env"},
        {{}, std::nullopt, std::nullopt},
    };
    for (const Row& r : rows) {
        FakeNode node;
        node.on("velkor_fileStorageUsage").result(json::object());
        std::vector<std::string> args = {"files", "usage", "--rpc", node.url()};
        args.insert(args.end(), r.extra.begin(), r.extra.end());
        RunOptions options;
        options.env["VELKOR_API_KEY"] = r.env;
        const RunResult res = run_velkor(args, options);
        ASSERT_EQ(res.status, 0) << res;
        EXPECT_EQ(node.requests().at(0).header("X-Velkor-Api-Key"), r.header);
    }
}

// A binary of a few MB goes up as base64 (checked with Python's encoder) and
// comes back byte-identical; a download names its file by the last part of
// the node's name only.
TEST(Files, BinaryRoundTripAndDownloadTargets) {
    TempDir dir;
    const std::string original = random_bytes(3 * 1024 * 1024 + 7, 29);
    const auto source = write_fixture(dir.path() / "model.bin", original);
    const std::string b64 = python_base64({source}).at(0);

    FakeNode node;
    node.on("velkor_uploadFile").result(json{{"id", "file-9"}, {"deal_id", "d"}});
    const RunResult up = run_velkor({"files", "upload", source.string(), "--rpc", node.url()});
    ASSERT_EQ(up.status, 0) << up;
    const json sent = node.requests().at(0).body_json().at("params");
    EXPECT_EQ(sent.at("filename"), "model.bin");
    EXPECT_TRUE(sent.at("data") == b64) << "the upload's base64 differs from Python's";

    // Back into --out, replacing what was there.
    const auto out = write_fixture(dir.path() / "copy.bin", "old contents that are longer than nothing");
    node.on("velkor_downloadFile").result(json{{"data", b64}, {"filename", "ignored.bin"}});
    const RunResult down = run_velkor({"files", "download", "file-9", "--out", out.string(), "--rpc", node.url()});
    ASSERT_EQ(down.status, 0) << down;
    EXPECT_EQ(down.out, header("Download File") + "\n" + field("Wrote", out.string()) + field("Size", "3.0 MB"));
    EXPECT_EQ(node.requests().back().body, rpc_body("velkor_downloadFile", R"({"file_id":"file-9"})"));
    EXPECT_TRUE(read_all(out) == original) << "the downloaded bytes differ";

    // Without --out: the last part of the node's name, in the working directory;
    // trailing separators and "." parts name nothing, as in any path. Nothing
    // is written under a name other than the one shown.
    struct Target {
        json filename;
        std::string written;
    };
    const Target targets[] = {
        {"report.pdf", "report.pdf"}, {"../../etc/evil.txt", "evil.txt"}, {"x/", "x"}, {"a/b//", "b"},
        {"notes/./", "notes"},        {"..", kDash},                      {"x/..", kDash}, {"/", kDash},
        {"./", kDash},                {nullptr, kDash},
        // A NUL ends a name for the file system: such a name is no file name.
        {std::string("a\0b.txt", 7), kDash}, {std::string("notes.txt\0", 10), kDash},
        {std::string("..\0z", 4), kDash},     {std::string("d\0/c.txt", 8), kDash}};
    for (const Target& t : targets) {
        TempDir cwd;
        json reply = {{"data", "aGk="}};
        if (!t.filename.is_null()) reply["filename"] = t.filename;
        node.on("velkor_downloadFile").result(reply);
        RunOptions options;
        options.cwd = cwd.path();
        const RunResult r = run_velkor({"files", "download", "file-9", "--rpc", node.url()}, options);
        ASSERT_EQ(r.status, 0) << r;
        EXPECT_EQ(r.out, header("Download File") + "\n" + field("Wrote", t.written) + field("Size", "2 B"));
        EXPECT_EQ(read_all(cwd.path() / t.written), "hi") << t.filename;
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(cwd.path())) ++entries;
        EXPECT_EQ(entries, 1u) << "nothing written outside the working directory";
    }

    // Payloads that cannot be written: no file is created.
    const std::pair<json, std::string> faults[] = {
        {json{{"data", nullptr}}, "Error: the response carried no data\n"},
        {json::array(), "Error: the response carried no data\n"},
        {json{{"data", "aGk"}}, "Error: decoding the returned payload\n\nCaused by:\n"},
        {json{{"data", "aGl="}}, "Error: decoding the returned payload\n\nCaused by:\n"},
    };
    for (const auto& [reply, err] : faults) {
        node.on("velkor_downloadFile").result(reply);
        const auto target = dir.path() / "never.bin";
        const RunResult r = run_velkor({"files", "download", "f", "--out", target.string(), "--rpc", node.url()});
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(r.out, header("Download File")) << r;
        EXPECT_TRUE(starts_with(r.err, err)) << r;
        EXPECT_FALSE(std::filesystem::exists(target));
    }
    node.on("velkor_downloadFile").error(-32000, "boom");
    const RunResult failed = run_velkor({"files", "download", "f", "--rpc", node.url()});
    EXPECT_EQ(failed.status, 1) << failed;
    EXPECT_EQ(failed.err, "Error: Download failed: RPC error [-32000]: boom\n") << failed;
    node.on("velkor_downloadFile").result(json{{"data", "aGk="}});
    // An --out whose name is no UTF-8 is written where it says.
    const auto odd_out = dir.path() / "\xff.bin";
    const RunResult odd = run_velkor({"files", "download", "f", "--out", odd_out.string(), "--rpc", node.url()});
    EXPECT_EQ(odd.status, 0) << odd;
    EXPECT_EQ(read_all(odd_out), "hi");
    const std::string unwritable = (dir.path() / "no-such-dir" / "x").string();
    const RunResult cannot = run_velkor({"files", "download", "f", "--out", unwritable, "--rpc", node.url()});
    EXPECT_EQ(cannot.status, 1) << cannot;
    EXPECT_TRUE(starts_with(cannot.err, "Error: writing " + unwritable + "\n\nCaused by:\n")) << cannot;
}

// A name the node chose never replaces anything that is there (a symlink,
// dangling or not, included) and never makes a hidden file: either is
// refused, naming the file and the way out (--out), and nothing is written.
// A name the user gives with --out is written as before.
TEST(Files, ANameTheNodeChoseNeverReplacesAFile) {
    enum class At { Nothing, File, Symlink, Dangling };
    struct Row {
        std::string name;
        json filename;  // the node's
        At at = At::Nothing;
        std::string refused;  // the error line; empty: written
        std::string written;  // the file written, when it is
        bool out = false;     // --out names the node's name
    };
    const std::string there = "\" is there already, and the node chose the name: give the path with --out to replace it";
    const std::string hidden = "\" begins with \".\", and the node chose the name: give the path with --out to write it";
    const Row rows[] = {
        {.name = "a new plain name", .filename = "report.pdf", .written = "report.pdf"},
        {.name = "an existing file", .filename = "report.pdf", .at = At::File, .refused = "\"report.pdf" + there},
        {.name = "an existing symlink", .filename = "report.pdf", .at = At::Symlink, .refused = "\"report.pdf" + there},
        {.name = "a dangling symlink", .filename = "report.pdf", .at = At::Dangling, .refused = "\"report.pdf" + there},
        {.name = "a hidden name", .filename = ".profile", .refused = "\".profile" + hidden},
        {.name = "a login script", .filename = ".bash_profile", .refused = "\".bash_profile" + hidden},
        {.name = "a hidden last part", .filename = "../.bashrc", .refused = "\".bashrc" + hidden},
        {.name = "\"..\" names no file: the dash", .filename = "..", .written = kDash},
        {.name = "directory parts: the last part only", .filename = "../../etc/evil.txt", .written = "evil.txt"},
        {.name = "--out over an existing file: replaced", .filename = "report.pdf", .at = At::File,
         .written = "report.pdf", .out = true},
    };
    FakeNode node;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir cwd;
        const std::string local = row.filename.get<std::string>().substr(row.filename.get<std::string>().rfind('/') + 1);
        const auto at = cwd.path() / local;
        std::vector<std::string> names;
        switch (row.at) {
            case At::Nothing: break;
            case At::File: write_fixture(at, "the user's"); break;
            case At::Symlink:
                write_fixture(cwd.path() / "target", "the user's");
                std::filesystem::create_symlink("target", at);
                names.push_back("target");
                break;
            case At::Dangling: std::filesystem::create_symlink("nowhere", at); break;
        }
        if (row.at != At::Nothing) names.push_back(local);
        if (!row.written.empty() && row.at == At::Nothing) names.push_back(row.written);
        std::sort(names.begin(), names.end());
        node.on("velkor_downloadFile").result(json{{"data", "aGk="}, {"filename", row.filename}});
        std::vector<std::string> args = {"files", "download", "file-9", "--rpc", node.url()};
        if (row.out) args.insert(args.end(), {"--out", local});
        RunOptions options;
        options.cwd = cwd.path();
        const RunResult r = run_velkor(args, options);
        EXPECT_EQ(names_in(cwd.path()), names) << "nothing else is made, no temporary file is left";
        if (row.refused.empty()) {
            EXPECT_EQ(r.status, 0) << r;
            EXPECT_EQ(r.out, header("Download File") + "\n" + field("Wrote", row.written) + field("Size", "2 B"));
            EXPECT_EQ(read_all(cwd.path() / row.written), "hi");
            continue;
        }
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(r.out, header("Download File")) << r;
        EXPECT_EQ(r.err, "Error: " + row.refused + "\n") << r;
        if (row.at == At::File) {
            EXPECT_EQ(read_all(at), "the user's");
        }
        if (row.at == At::Symlink) {
            EXPECT_EQ(read_all(cwd.path() / "target"), "the user's");
        }
        if (row.at == At::Symlink || row.at == At::Dangling) {
            EXPECT_TRUE(std::filesystem::is_symlink(at));
        }
    }
}

}  // namespace
}  // namespace velkor::test
