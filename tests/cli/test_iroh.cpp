// `iroh` against the fake node: each sub-command's params, the member lines,
// a binary published as base64 (checked with Python's encoder) and fetched
// back byte-identical into a file and onto standard output, the local
// faults, usage errors and a failed node.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command_case.hpp"
#include "support/file_util.hpp"
#include "support/temp_dir.hpp"
#include "types/encoding.hpp"
#include "types/utf8.hpp"

namespace velkor::test {
namespace {

// Binary mode and istreambuf_iterator hand over the bytes as stored, with no newline translation
// and no whitespace skipped. That matters because the blobs compared below hold arbitrary bytes. A
// path that cannot be opened gives an empty string, not an error.
std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Table-driven: a row pairs one command line with the request the node must see, the reply it
// gives and the exact text printed. Members a row leaves out keep the defaults of CommandCase, and
// designated initialisers must follow the order in which that struct declares its members.
TEST(Iroh, EachSubCommandSendsItsParamsAndPrintsTheAnswer) {
    TempDir dir;
    const auto empty = write_fixture(dir.path() / "empty", "");
    // The byte 0xe9 before an ASCII letter is no valid UTF-8 sequence, so this path could not
    // travel in a JSON string. The row built on it shows that only the contents are sent: the two
    // bytes of "hi" become "aGk=", one padding sign because two bytes fill only part of a group of
    // three.
    const auto odd_name = write_fixture(dir.path() / "\xe9t\xe9.bin", "hi");  // Latin-1, no UTF-8
    // Never created. Kept as a string because the row needs it twice, as the argument and inside
    // the expected error.
    const std::string missing = (dir.path() / "missing").string();
    const std::vector<CommandCase> rows = {
        {.name = "info: every member as a field line",
         .args = {"iroh", "info"},
         .method = "velkor_iroh_getInfo",
         .params = "{}",
         .reply = json::parse(R"({"endpoint_id":"z1","alpns":["a","b"],"relay":null,"q":"\"x\""})"),
         .out = header("Iroh Endpoint Info") + field("endpoint_id", "z1") + field("alpns", R"(["a","b"])") +
                field("relay", "null") + field("q", R"(\"x\)")},
        {.name = "info: an empty object",
         .args = {"iroh", "info"},
         .method = "velkor_iroh_getInfo",
         .params = "{}",
         .reply = json::object(),
         .out = header("Iroh Endpoint Info")},
        {.name = "endpoint-id: the id alone, then the hex",
         .args = {"iroh", "endpoint-id"},
         .method = "velkor_iroh_getEndpointId",
         .params = "{}",
         .reply = json{{"endpoint_id", "zb32"}, {"endpoint_id_hex", "ab"}},
         .out = "zb32\n" + field("hex", "ab")},
        {.name = "endpoint-id: neither",
         .args = {"iroh", "endpoint-id"},
         .method = "velkor_iroh_getEndpointId",
         .params = "{}",
         .reply = json{{"endpoint_id_hex", 5}},
         .out = "\n"},
        {.name = "alpns: a line per protocol, ? for an element without one",
         .args = {"iroh", "alpns"},
         .method = "velkor_iroh_listAlpns",
         .params = "{}",
         .reply = json::parse(R"({"alpns":[{"alpn":"velkor/blob/1","description":"blobs"},"bare"]})"),
         .out = header("Iroh Bound ALPNs") + field("velkor/blob/1", "blobs") + field("?", "")},
        {.name = "alpns: none",
         .args = {"iroh", "alpns"},
         .method = "velkor_iroh_listAlpns",
         .params = "{}",
         .reply = json{{"alpns", "x"}},
         .out = header("Iroh Bound ALPNs") + warning("No ALPNs bound (iroh disabled?).")},
        {.name = "publish: an empty file; the answer's members",
         .args = {"iroh", "publish", "--file", empty.string()},
         .method = "velkor_iroh_publishBlob",
         .params = R"({"bytes_b64":""})",
         .reply = json{{"velkor_uri", "velkor://blob/h"}, {"size", 0}},
         .out = header("Publish to Iroh Blob Store") + success("Published") + field("velkor_uri", "velkor://blob/h") +
                field("size", "0")},
        {.name = "publish: a file whose name is no UTF-8",
         .args = {"iroh", "publish", "--file", odd_name.string()},
         .method = "velkor_iroh_publishBlob",
         .params = R"({"bytes_b64":"aGk="})",
         .reply = json{{"velkor_uri", "velkor://blob/h"}},
         .out = header("Publish to Iroh Blob Store") + success("Published") + field("velkor_uri", "velkor://blob/h")},
        {.name = "publish: an answer that is no object",
         .args = {"iroh", "publish", "--file", empty.string()},
         .method = "velkor_iroh_publishBlob",
         .params = R"({"bytes_b64":""})",
         .reply = 1,
         .out = header("Publish to Iroh Blob Store") + success("Published")},
        {.name = "publish: a missing file sends nothing",
         .args = {"iroh", "publish", "--file", missing},
         .out = header("Publish to Iroh Blob Store"),
         .status = 1,
         .err = "Error: read " + missing + "\n\nCaused by:\n    No such file or directory"},
        {.name = "a node error",
         .args = {"iroh", "info"},
         .method = "velkor_iroh_getInfo",
         .params = "{}",
         .error = kNodeBoom,
         .out = header("Iroh Endpoint Info"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
    };
    for (const auto& row : rows) check(row);

    // fetch has no row in the table: its answers are covered by the next test, and here it meets
    // only a node that fails.
    check_dead_node({"iroh", "fetch", "--uri", "velkor://blob/h"});
    // Each entry pairs an incomplete command line with a piece of text tied to what is absent: the
    // required option, or the usage text when no sub-command is given.
    check_usage_errors({
        {{"iroh", "publish"}, "--file"},
        {{"iroh", "fetch"}, "--uri"},
        {{"iroh"}, "Usage"},
    });
}

// One fake node serves the whole test. Scripting a method again puts the new answer in place of
// the former one, and a single scripted result answers as many calls as follow, so a fetch into a
// file and one onto standard output can share it.
TEST(Iroh, BinaryPublishedAndFetchedBackByteIdentical) {
    TempDir dir;
    // 2097155 bytes leave a remainder of 2 when divided by 3, so the base64 text is 2796208
    // characters long and ends in one padding sign. A length divisible by 3 would leave the
    // padding untested.
    const std::string original = random_bytes(2 * 1024 * 1024 + 3, 75);
    const auto source = write_fixture(dir.path() / "blob.bin", original);
    // The expected text comes from an encoder outside the program, so a mistake shared by the
    // program's own encoder and decoder cannot cancel out in the round trip.
    const std::string b64 = python_base64({source}).at(0);

    FakeNode node;
    node.on("velkor_iroh_publishBlob").result(json{{"velkor_uri", "velkor://blob/h"}});
    const RunResult up = run_velkor({"iroh", "publish", "--file", source.string(), "--rpc", node.url()});
    // Fatal on failure, since the next line reads the first request and there may be none.
    ASSERT_EQ(up.status, 0) << up;
    // Compared inside EXPECT_TRUE, which prints only the expression on a mismatch; EXPECT_EQ would
    // print two bodies of about 2.8 million characters.
    EXPECT_TRUE(node.requests().at(0).body == rpc_body("velkor_iroh_publishBlob", R"({"bytes_b64":")" + b64 + "\"}"));

    // Into a file that already exists: replaced.
    node.on("velkor_iroh_fetchBlob").result(json{{"bytes_b64", b64}});
    // The old file is longer than the blob, 5242880 bytes against 2097155. A write that did not
    // cut the file off first would leave more than three million 'x' bytes at the end and fail the
    // comparison below.
    const auto out = write_fixture(dir.path() / "out.bin", std::string(5 * 1024 * 1024, 'x'));
    const RunResult to_file =
        run_velkor({"iroh", "fetch", "--uri", "velkor://blob/h", "--out", out.string(), "--rpc", node.url()});
    ASSERT_EQ(to_file.status, 0) << to_file;
    EXPECT_EQ(to_file.out, success("Fetched") + field("path", out.string()) +
                               field("size_bytes", std::to_string(original.size())));
    // back() is the fetch just made, as the publish request comes first in the list. The value of
    // --uri goes out under the name velkor_uri.
    EXPECT_EQ(node.requests().back().body, rpc_body("velkor_iroh_fetchBlob", R"({"velkor_uri":"velkor://blob/h"})"));
    EXPECT_TRUE(read_all(out) == original) << "the fetched file differs";

    // Onto standard output: the bytes and nothing else.
    const RunResult to_stdout = run_velkor({"iroh", "fetch", "--uri", "velkor://blob/h", "--rpc", node.url()});
    // Only standard error is printed on failure, because standard output is two megabytes of
    // random bytes.
    ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;
    EXPECT_TRUE(to_stdout.out == original) << "standard output holds other bytes";

    // On a terminal the blob is the node's text: its escapes are shown, not
    // obeyed, and bytes that are no UTF-8 (a lone 8-bit CSI among them)
    // become U+FFFD: the terminal gets valid UTF-8 only. Into a pipe the same
    // bytes stay exact.
    const struct {
        // Control characters are expected in caret form, the byte plus 0x40: 0x1b gives ^[ and
        // 0x07 gives ^G. In the second row four stray bytes give four U+FFFD, while the cut-off
        // sequence e2 82 gives just one and the complete c3 a9 passes unchanged. The literal is
        // split after \x9b because a hex escape reads on through any hex digits that follow.
        std::string blob, shown;
        std::vector<std::string> raw;  // sequences that must not reach the terminal
    } on_terminal_rows[] = {
        {"\x1b[31mred\x1b[0m \x1b]52;c;aGk=\x07", "^[[31mred^[[0m ^[]52;c;aGk=^G", {"\x1b[31m", "\x1b]52"}},
        {"\x9b" "31mred \x80\x9f\xfe\xff caf\xc3\xa9 \xe2\x82",
         "\uFFFD31mred \uFFFD\uFFFD\uFFFD\uFFFD caf\xc3\xa9 \uFFFD", {"\x9b" "31m"}},
    };
    for (const auto& row : on_terminal_rows) {
        SCOPED_TRACE(row.shown);
        const types::ByteView blob(reinterpret_cast<const std::uint8_t*>(row.blob.data()), row.blob.size());
        // Base64 is what lets bytes that are no UTF-8 travel inside a JSON answer. The terminal
        // run and the piped run below both receive this one result.
        node.on("velkor_iroh_fetchBlob").result(json{{"bytes_b64", types::base64_encode(blob)}});
        const RunResult on_terminal =
            run_velkor_pty({"iroh", "fetch", "--uri", "velkor://blob/h", "--rpc", node.url()});
        ASSERT_EQ(on_terminal.status, 0) << on_terminal;
        // A search, not an equality, so this line pins the escaped text without fixing what
        // surrounds it. The two checks after it cover the whole output instead.
        EXPECT_NE(on_terminal.out.find(row.shown), std::string::npos) << on_terminal;
        for (const std::string& raw : row.raw) EXPECT_EQ(on_terminal.out.find(raw), std::string::npos) << on_terminal;
        EXPECT_TRUE(types::is_valid_utf8(on_terminal.out)) << on_terminal;
        const RunResult piped = run_velkor({"iroh", "fetch", "--uri", "velkor://blob/h", "--rpc", node.url()});
        EXPECT_TRUE(piped.out == row.blob) << piped;
    }

    // An empty blob: an empty file, nothing on standard output.
    node.on("velkor_iroh_fetchBlob").result(json{{"bytes_b64", ""}});
    // Not created beforehand, unlike out.bin above, so the fetch has to make the file even when
    // there is nothing to put in it.
    const auto empty_out = dir.path() / "empty.bin";
    const RunResult empty_file =
        run_velkor({"iroh", "fetch", "--uri", "u", "--out", empty_out.string(), "--rpc", node.url()});
    EXPECT_EQ(empty_file.out, success("Fetched") + field("path", empty_out.string()) + field("size_bytes", "0"));
    EXPECT_EQ(read_all(empty_out), "");
    const RunResult empty_stdout = run_velkor({"iroh", "fetch", "--uri", "u", "--rpc", node.url()});
    EXPECT_EQ(empty_stdout.status, 0) << empty_stdout;
    EXPECT_EQ(empty_stdout.out, "");

    // Answers that carry no blob, and a file that cannot be written.
    const std::pair<json, std::string> faults[] = {
        {json{{"bytes_b64", nullptr}}, "Error: response missing bytes_b64\n"},
        {json{{"bytes_b64", 5}}, "Error: response missing bytes_b64\n"},
        {json::array(), "Error: response missing bytes_b64\n"},
        {json{{"bytes_b64", "aGk"}}, "Error: decode bytes_b64\n\nCaused by:\n"},
    };
    // null, a number and an answer that is an array all count as a missing member. "aGk" is
    // present but lacks its padding, three characters where groups of four are required, so it
    // fails later, in decoding. The comparison covers the start of the report only, leaving the
    // wording of the cause open.
    for (const auto& [reply, err] : faults) {
        node.on("velkor_iroh_fetchBlob").result(reply);
        const RunResult r = run_velkor({"iroh", "fetch", "--uri", "u", "--rpc", node.url()});
        EXPECT_EQ(r.status, 1) << r;
        // A failed fetch must leave standard output empty, or a pipe would take an error or a
        // partial blob for data.
        EXPECT_EQ(r.out, "") << r;
        EXPECT_TRUE(starts_with(r.err, err)) << r;
    }
    // A valid blob, so that the only thing left to fail is the write. The folder "nope" does not
    // exist, and the fetch is expected to report that rather than create it.
    node.on("velkor_iroh_fetchBlob").result(json{{"bytes_b64", "aGk="}});
    const std::string unwritable = (dir.path() / "nope" / "x").string();
    const RunResult cannot = run_velkor({"iroh", "fetch", "--uri", "u", "--out", unwritable, "--rpc", node.url()});
    EXPECT_EQ(cannot.status, 1) << cannot;
    EXPECT_TRUE(starts_with(cannot.err, "Error: write " + unwritable + "\n\nCaused by:\n")) << cannot;
}

}  // namespace
}  // namespace velkor::test
