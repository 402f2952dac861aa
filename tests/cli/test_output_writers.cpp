// The commands that write their data to a path the user names (--out,
// --out-file, --output-file): a descriptor of the process named as a path
// (/dev/stdout, /dev/fd/N, /proc/self/fd/N) is written through that
// descriptor at its offset, keeping what the shell wrote before, and one
// not open for writing is refused with its file unchanged; when the data
// goes to standard output, every line of the command's own goes to standard
// error, and when it goes to standard error, every line meant for standard
// error goes to standard output, so that the stream holds the data alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "command_case.hpp"
#include "support/file_util.hpp"
#include "support/pty_driver.hpp"
#include "support/temp_dir.hpp"
#include "types/encoding.hpp"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

std::string base64_of(std::string_view bytes) { return types::base64_encode(types::as_bytes(bytes)); }

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l;
    return out;
}

TEST(OutputWriters, DataNamedAsADescriptorGoesThroughItAndTheLinesStandAside) {
    if (!fs::is_symlink("/dev/stdout") || !fs::is_symlink("/dev/stderr") || !fs::is_symlink("/dev/fd"))
        GTEST_SKIP() << "/dev/stdout, /dev/stderr and /dev/fd are not the usual links to /proc/self here";
    struct Writer {
        std::string name;
        std::vector<std::string> args;  // before --rpc and the output option
        std::string option;             // the output option, its value last
        std::string method;
        json reply;
        std::string data;  // what the output receives
        // The command's own lines when its output is `path`, with the
        // notice it writes to standard error in its place (empty: none).
        std::function<std::vector<std::string>(const std::string& path, const std::string& notice)> lines;
        bool asks = false;     // confirms on a terminal (standard input, and where standard error's lines go)
        bool secret = false;   // a regular file that takes the data is narrowed to 0600, with a notice
    };
    const std::string bytes = std::string("\x00\x01 binary \xff\xfe\n tail", 17);
    const std::string dash = " \u2014 ";
    const std::string f32 = std::string("\x00\x00\x00\x3f\x00\x00\x80\xbf\x00\x00\xe8\x40", 12);
    const json vdc = json::parse(R"({"payload":{"mandate_id":"m1"},"signer_did":"did:a","sig":"ab"})");
    const std::string bundle = std::string("\x0a\xa1\x67version\x01 keys \x00\xff", 18);
    const Writer writers[] = {
        {.name = "identity export-car --output",
         .args = {"identity", "export-car", "did:x"},
         .option = "--output",
         .method = "velkor_exportIdentityCar",
         .reply = json{{"car_base64", base64_of(bundle)}, {"wallet_id", "w1"}},
         .data = bundle,
         .lines =
             [](const std::string& p, const std::string& notice) {
                 return std::vector<std::string>{header("Export Identity (CARv1)"), notice, success("Bundle written"),
                                                 "\n", field("DID", "did:x"), field("Output", p),
                                                 field("Size (bytes)", "18"), field("Wallet ID", "w1")};
             },
         .secret = true},
        {.name = "model sealed-get --out",
         .args = {"model", "sealed-get", "--model-id", "m"},
         .option = "--out",
         .method = "velkor_getSealedModel",
         .reply = json::parse(R"({"b":2,"a":1})"),
         .data = "{\n  \"b\": 2,\n  \"a\": 1\n}",
         .lines =
             [](const std::string& p, const std::string&) {
                 return std::vector<std::string>{success("Manifest written to " + p)};
             }},
        {.name = "iroh fetch --out",
         .args = {"iroh", "fetch", "--uri", "velkor://blob/h"},
         .option = "--out",
         .method = "velkor_iroh_fetchBlob",
         .reply = json{{"bytes_b64", base64_of(bytes)}},
         .data = bytes,
         .lines =
             [](const std::string& p, const std::string&) {
                 return std::vector<std::string>{success("Fetched"), field("path", p), field("size_bytes", "17")};
             }},
        {.name = "files download --out",
         .args = {"files", "download", "file-9"},
         .option = "--out",
         .method = "velkor_downloadFile",
         .reply = json{{"data", base64_of(bytes)}, {"filename", "ignored.bin"}},
         .data = bytes,
         .lines =
             [](const std::string& p, const std::string&) {
                 return std::vector<std::string>{header("Download File"), "\n", field("Wrote", p),
                                                 field("Size", "17 B")};
             }},
        {.name = "media-gen fetch-output --out",
         .args = {"media-gen", "fetch-output", "--job-id", "j1"},
         .option = "--out",
         .method = "velkor_mediaGen_fetchOutput",
         .reply = json{{"data", base64_of(bytes)}, {"output_hash", "h"}, {"output_mime", "image/png"}},
         .data = bytes,
         .lines =
             [](const std::string& p, const std::string&) {
                 return std::vector<std::string>{success("Output fetched."), field("Output hash", "h"),
                                                 field("MIME", "image/png"), field("Written", p + " (17 bytes)")};
             }},
        {.name = "moe forward --out-file",
         .args = {"moe", "forward", "--model-id", "m", "--layer", "5", "--d-model", "3", "--hidden-file", "hidden.f32"},
         .option = "--out-file",
         .method = "velkor_moeForward",
         .reply = json{{"n_tokens", 1}, {"outputs", base64_of(f32)}, {"d_model", 3}},
         .data = f32,
         .lines =
             [dash](const std::string& p, const std::string&) {
                 return std::vector<std::string>{header("MoE Forward" + dash + "m l5"),
                                                 "{\n  \"n_tokens\": 1,\n  \"outputs\": \"written to " + p +
                                                     " (12 bytes)\",\n  \"d_model\": 3\n}\n"};
             }},
        {.name = "ap2 sign-mandate --out",
         .args = {"ap2", "sign-mandate", "--kind", "payment", "--mandate-file", "mandate.json", "--signer-did",
                  "did:a"},
         .option = "--out",
         .method = "velkor_ap2SignMandate",
         .reply = vdc,
         .data = vdc.dump(2),
         .lines =
             [](const std::string& p, const std::string&) {
                 return std::vector<std::string>{header("Sign AP2 Mandate"), success("VDC written to " + p),
                                                 field("Mandate ID", "m1"), field("Signer DID", "did:a")};
             }},
        {.name = "inference request --output-file",
         .args = {"inference", "request", "m", "hello"},
         .option = "--output-file",
         .method = "velkor_inferenceRequest",
         .reply = json{{"response", "The answer."}, {"request_id", "r1"}},
         .data = "The answer.",
         .lines =
             [](const std::string& p, const std::string&) {
                 return std::vector<std::string>{header("Inference Request"), field("Model", "m"),
                                                 success("Inference completed successfully!"), header("Response"),
                                                 "The answer.\n", field("Request ID", "r1"),
                                                 success("Response saved to: " + p)};
             },
         .asks = true},
    };
    // Where the command's lines go: each to its own stream, standard
    // output's on standard error (the data is standard output's), or
    // standard error's on standard output (the data is standard error's).
    enum class Aside { None, ToStderr, ToStdout };
    // What takes the data: dir/"g" as a file, g behind a pipe, or no g.
    enum class Into { File, Pipe, Nothing };
    struct Kind {
        std::string name;
        std::string script;  // "$@" is velkor with its arguments, the output option last
        std::string path;    // the output option's value
        std::string before;  // dir/"g" afterwards: before + data + after (before + after when refused)
        std::string after;
        Aside aside = Aside::ToStderr;
        Into into = Into::File;
        std::string refused;  // the reason the write is refused; empty: written
        bool terminal_question = true;  // a writer that asks can ask on the terminal
    };
    const Kind kinds[] = {
        {"/dev/stdout on a pipe", "{ echo H; \"$@\" /dev/stdout; echo T; } | cat > g", "/dev/stdout", "H\n", "T\n",
         Aside::ToStderr, Into::Pipe},
        {"/dev/stdout on a file the shell wrote into", "{ echo H; \"$@\" /dev/stdout; echo T; } > g", "/dev/stdout",
         "H\n", "T\n"},
        {"/proc/self/fd/1 on a file opened for appending", "echo PREV > g; \"$@\" /proc/self/fd/1 >> g",
         "/proc/self/fd/1", "PREV\n", ""},
        {"the file standard output is open on, by its name", "\"$@\" g > g", "g", "", ""},
        {"/dev/stderr on a file the shell emptied", "echo PREV > g; \"$@\" /dev/stderr 2> g", "/dev/stderr", "", "",
         Aside::ToStdout},
        {"/dev/fd/2 on a file opened for appending", "echo PREV > g; \"$@\" /dev/fd/2 2>> g", "/dev/fd/2", "PREV\n",
         "", Aside::ToStdout},
        {"the file standard error is open on, by its name", "\"$@\" g 2> g", "g", "", "", Aside::ToStdout},
        {"/dev/fd/3 on a file: the lines stay on their streams",
         "exec 3> g; echo H >&3; \"$@\" /dev/fd/3; echo T >&3", "/dev/fd/3", "H\n", "T\n", Aside::None},
        // Standard error held for one that was closed is not the user's,
        // though it is open on /dev/null too. (A writer that asks needs
        // standard error's terminal here, and is left out.)
        {"/dev/null with standard error closed: the lines stay on standard output", "\"$@\" /dev/null 2>&-",
         "/dev/null", "", "", Aside::None, Into::Nothing, "", false},
        {"/dev/fd/9, not open: refused as a missing file", "\"$@\" /dev/fd/9", "/dev/fd/9", "", "", Aside::None,
         Into::Nothing, "No such file or directory"},
        {"/dev/fd/3 open for reading only: refused, the file unchanged", "echo PREV > g; \"$@\" /dev/fd/3 3< g",
         "/dev/fd/3", "PREV\n", "", Aside::None, Into::File, "/dev/fd/3 is not open for writing"},
    };
    FakeNode node;
    for (const Writer& w : writers) node.on(w.method).result(w.reply);
    for (const Writer& w : writers) {
        for (const Kind& k : kinds) {
            if (w.asks && !k.terminal_question) continue;
            SCOPED_TRACE(w.name + ", " + k.name);
            TempDir dir;
            TempHome home;
            write_fixture(dir.path() / "hidden.f32", std::string(12, '\0'));
            write_fixture(dir.path() / "mandate.json", R"({"a":1})");
            std::vector<std::string> argv = {"sh", "-c", "umask 022; cd \"$0\" && " + k.script, dir.path().string(),
                                             VELKOR_BINARY};
            argv.insert(argv.end(), w.args.begin(), w.args.end());
            argv.insert(argv.end(), {"--rpc", node.url(), w.option});
            const bool written = k.refused.empty();
            // A secret narrows the file the shell made (0644) and says so.
            const bool narrowed = w.secret && written && k.into == Into::File;
            const std::string notice =
                narrowed ? warning("The bundle carries keys: the mode of " + k.path + " was narrowed from 0644 to 0600")
                         : "";
            // The notice is a line of standard error's: it stands aside with
            // the others, and otherwise goes to standard error.
            const std::vector<std::string> lines = w.lines(k.path, k.aside == Aside::None ? "" : notice);
            if (w.asks) {
                // The question and the lines on standard error are on the
                // terminal, or the lines of both streams where the data goes
                // to one of them; the script redirects the other.
                PtySession s(argv, make_env({}, &home), home.path());
                ASSERT_TRUE(s.expect("Submit inference request?")) << s.output();
                s.send("y\n");
                const RunResult r = s.wait();
                EXPECT_EQ(r.status, written ? 0 : 1) << r;
                if (written) {
                    EXPECT_TRUE(in_order(r.out, lines)) << r;
                } else {
                    EXPECT_NE(r.out.find(k.refused), std::string::npos) << r;
                }
            } else {
                const RunResult r = run_process(argv, make_env({}, &home));
                EXPECT_EQ(r.status, written ? 0 : 1) << r;
                if (!written) {
                    EXPECT_NE(r.err.find(k.refused), std::string::npos) << r;
                } else if (k.aside == Aside::None) {
                    EXPECT_EQ(r.out, joined(lines)) << r;
                    EXPECT_EQ(r.err, notice) << r;
                } else if (k.aside == Aside::ToStderr) {
                    EXPECT_EQ(r.out, "") << r;
                    EXPECT_EQ(r.err, joined(lines)) << r;
                } else {
                    EXPECT_EQ(r.out, joined(lines)) << r;
                    EXPECT_EQ(r.err, "") << r;
                }
            }
            const fs::path g = dir.path() / "g";
            if (k.into == Into::Nothing) {
                EXPECT_FALSE(fs::exists(g));
                continue;
            }
            const std::string held = read_file(g);
            const std::string expected = k.before + (written ? w.data : "") + k.after;
            EXPECT_TRUE(held == expected) << "g holds " << held.size() << " bytes:\n" << held;
            struct stat st {};
            ASSERT_EQ(::stat(g.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, narrowed ? 0600u : 0644u);
        }
    }
}

// Past the file-size limit (ulimit -f), every writer of a path the user
// names ends with status 1 and the system's "File too large", naming the
// file, instead of dying by the limit's signal; what was at the path is
// whole (a file of its owner's alone, replaced by a rename, or one with a
// second link, written in place), nothing is made where nothing was, and no
// temporary file is left.
TEST(OutputWriters, PastTheFileSizeLimitTheOldFileStaysAndTheCommandSaysSo) {
    struct Writer {
        std::string name;
        std::vector<std::string> args;  // before --rpc and the output option
        std::string option;
        std::string method;
        json reply;
        bool asks = false;  // confirms on a terminal
    };
    const std::string big(4096, 'B');
    const std::string big64 = base64_of(big);
    const Writer writers[] = {
        {"files download --out", {"files", "download", "file-9"}, "--out", "velkor_downloadFile",
         json{{"data", big64}, {"filename", "ignored.bin"}}},
        {"identity export-car --output", {"identity", "export-car", "did:x"}, "--output", "velkor_exportIdentityCar",
         json{{"car_base64", big64}}},
        {"model sealed-get --out", {"model", "sealed-get", "--model-id", "m"}, "--out", "velkor_getSealedModel",
         json{{"manifest", big}}},
        {"iroh fetch --out", {"iroh", "fetch", "--uri", "velkor://blob/h"}, "--out", "velkor_iroh_fetchBlob",
         json{{"bytes_b64", big64}}},
        {"media-gen fetch-output --out", {"media-gen", "fetch-output", "--job-id", "j1"}, "--out",
         "velkor_mediaGen_fetchOutput", json{{"data", big64}, {"output_hash", "h"}, {"output_mime", "image/png"}}},
        {"moe forward --out-file",
         {"moe", "forward", "--model-id", "m", "--layer", "5", "--d-model", "3", "--hidden-file", "hidden.f32"},
         "--out-file", "velkor_moeForward", json{{"n_tokens", 1}, {"outputs", big64}, {"d_model", 3}}},
        {"ap2 sign-mandate --out",
         {"ap2", "sign-mandate", "--kind", "payment", "--mandate-file", "mandate.json", "--signer-did", "did:a"},
         "--out", "velkor_ap2SignMandate",
         json{{"payload", {{"mandate_id", "m1"}, {"pad", big}}}, {"signer_did", "did:a"}, {"sig", "ab"}}},
        {"inference request --output-file", {"inference", "request", "m", "hello"}, "--output-file",
         "velkor_inferenceRequest", json{{"response", big}}, true},
    };
    enum class At { Nothing, OwnFile, LinkedFile };
    const std::pair<std::string, At> kinds[] = {
        {"nothing there", At::Nothing},
        {"a file of its owner's alone", At::OwnFile},
        {"a file with a second link, written in place", At::LinkedFile},
    };
    const std::string old(120, 'o');
    FakeNode node;
    for (const Writer& w : writers) node.on(w.method).result(w.reply);
    for (const Writer& w : writers) {
        for (const auto& [kind, at] : kinds) {
            SCOPED_TRACE(w.name + ", " + kind);
            TempDir dir;
            TempHome home;
            write_fixture(dir.path() / "hidden.f32", std::string(12, '\0'));
            write_fixture(dir.path() / "mandate.json", R"({"a":1})");
            const fs::path out = dir.path() / "f.bin";
            std::vector<std::string> names = {"f.bin", "hidden.f32", "mandate.json"};
            if (at != At::Nothing) write_fixture(out, old);
            if (at == At::LinkedFile) {
                fs::create_hard_link(out, dir.path() / "link");
                names.push_back("link");
            }
            if (at == At::Nothing) names.erase(names.begin());
            std::sort(names.begin(), names.end());
            std::vector<std::string> argv = {"sh", "-c", "cd \"$0\" && ulimit -f 1 && exec \"$@\"", dir.path().string(),
                                             VELKOR_BINARY};
            argv.insert(argv.end(), w.args.begin(), w.args.end());
            argv.insert(argv.end(), {"--rpc", node.url(), w.option, out.string()});
            RunResult r;
            if (w.asks) {
                PtySession s(argv, make_env({}, &home), home.path());
                ASSERT_TRUE(s.expect("Submit inference request?")) << s.output();
                s.send("y\n");
                r = s.wait();
                r.err = r.out;  // one terminal for both
            } else {
                r = run_process(argv, make_env({}, &home));
            }
            EXPECT_EQ(r.signal, 0) << r;
            EXPECT_EQ(r.status, 1) << r;
            EXPECT_NE(r.err.find(out.string()), std::string::npos) << "the file is named: " << r;
            EXPECT_NE(r.err.find("File too large"), std::string::npos) << r;
            if (at == At::Nothing) {
                EXPECT_FALSE(fs::exists(out));
            } else {
                EXPECT_EQ(read_file(out), old);
            }
            EXPECT_EQ(names_in(dir.path()), names) << "no temporary file is left";
        }
    }
}

}  // namespace
}  // namespace velkor::test
