// `identity export-car` and `import-car`: CAR bundles moved between a file
// and the node unaltered, and written where --output points.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "command_case.hpp"
#include "crypto/test_bls_mldsa65_child.hpp"
#include "identity_case.hpp"
#include "support/file_util.hpp"
#include "types/encoding.hpp"
#include "types/paths.hpp"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The node's answer to velkor_exportIdentityCar: `bundle`, in base64.
json exported_car(const std::string& bundle) {
    return json{{"car_base64", types::base64_encode(types::as_bytes(bundle))}};
}

// A small CARv1 file: a header (varint length, DAG-CBOR {roots, version})
// and one raw block.
std::string sample_car() {
    const std::string cid = std::string("\x01\x55\x12\x20", 4) + std::string(32, '\x07');
    std::string header_cbor = "\xa2\x65roots\x81\xd8\x2a\x58";
    header_cbor += static_cast<char>(cid.size() + 1);
    header_cbor += '\0' + cid + "\x67version\x01";
    std::string car;
    car += static_cast<char>(header_cbor.size());
    car += header_cbor;
    const std::string block = std::string("\x00\xff\x10hello", 8);
    car += static_cast<char>(cid.size() + block.size());
    car += cid + block;
    return car;
}

TEST(Identity, CarBundlesTravelAsTheirBytes) {
    TempDir dir;
    const std::string car = sample_car();
    const fs::path in = write_fixture(dir.path() / "in.car", car);
    const std::string b64 = python_base64({in}).at(0);

    FakeNode node;
    node.on("velkor_exportIdentityCar")
        .result(json{{"car_base64", b64}, {"wallet_id", "w1"}})
        .result(json{{"car_base64", "AAA-"}})
        .result(json{{"car_base64", 5}})
        .result(json{{"car_base64", ""}});
    node.on("velkor_importIdentityCar")
        .result(json{{"did", "did:x"}, {"credential_count", 2.0}, {"imported_wallet_files", 0}});

    const fs::path out = dir.path() / "out.car";
    RunResult r = run_velkor({"identity", "export-car", "did:x", "--output", out.string(), "--rpc", node.url()});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, header("Export Identity (CARv1)") + success("Bundle written") + blank() + field("DID", "did:x") +
                         field("Output", out.string()) + field("Size (bytes)", std::to_string(car.size())) +
                         field("Wallet ID", "w1"));
    EXPECT_EQ(slurp(out), car);
    // An independent CAR reader finds the root and the one block in what was written.
    const json read = test::run_checker("node", "car_reader.mjs", json{{"path", out.string()}});
    EXPECT_EQ(read.at("version"), 1);
    ASSERT_EQ(read.at("roots").size(), 1u);
    ASSERT_EQ(read.at("blocks").size(), 1u);
    EXPECT_EQ(read.at("blocks")[0].at("cid"), read.at("roots")[0]);
    EXPECT_EQ(read.at("blocks")[0].at("bytes"), "00ff1068656c6c6f");

    // Undecodable and missing bundles write nothing over what is there.
    for (const std::string& err :
         {std::string("Error: base64 decode failed: "), std::string("Error: RPC response missing car_base64\n")}) {
        r = run_velkor({"identity", "export-car", "did:x", "--output", out.string(), "--rpc", node.url()});
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_TRUE(starts_with(r.err, err)) << r;
        EXPECT_EQ(slurp(out), car);
    }
    const fs::path missing_dir = dir.path() / "no" / "x.car";
    r = run_velkor({"identity", "export-car", "d", "--output", missing_dir.string(), "--rpc", node.url()});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_TRUE(starts_with(r.err, "Error: write " + missing_dir.string() + ": ")) << r;

    // Import sends the exported file back byte for byte.
    r = run_velkor({"identity", "import-car", "--input", out.string(), "--rpc", node.url()});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, header("Import Identity (CARv1)") + success("Identity restored") + blank() + field("DID", "did:x") +
                         field("Wallet Files", "0"));
    const auto imports = node.requests_for("velkor_importIdentityCar");
    ASSERT_EQ(imports.size(), 1u);
    EXPECT_EQ(imports[0].body, rpc_body("velkor_importIdentityCar", R"({"car_base64":")" + b64 + "\"}"));

    const fs::path nothing = dir.path() / "nothing.car";
    r = run_velkor({"identity", "import-car", "--input", nothing.string(), "--rpc", node.url()});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_TRUE(starts_with(r.err, "Error: read " + nothing.string() + ": No such file")) << r;
    EXPECT_EQ(node.requests_for("velkor_importIdentityCar").size(), 1u);
}

// The bundle holds the wallet's keystore files. A new file that --output
// names, or that its symlink points to, is made like a secret: 0600 as the
// umask leaves it, whole or not at all. An existing one open to others is
// narrowed to its owner, and the command says so. A FIFO or standard output
// is written in place, and any name the file system takes will do.
TEST(Identity, CarBundleIsWrittenWhereOutputPoints) {
    enum class At { Nothing, OldBundle, OldSecret, Symlink, Fifo, Stdout };
    struct Case {
        std::string name;
        At at;
        std::string shell = "umask 000";  // run before velkor, in the same shell
        std::string file_name = "id.car";
        int status = 0;
    };
    const Case cases[] = {
        {"a new name", At::Nothing},
        {"a new name under umask 077", At::Nothing, "umask 077"},
        {"an old bundle open to others: narrowed", At::OldBundle},
        {"an old bundle of its owner's alone", At::OldSecret},
        {"a name of 250 bytes", At::Nothing, "umask 000", std::string(250, 'c')},
        {"a symlink: the file it points to", At::Symlink},
        {"a FIFO", At::Fifo},
        {"a link to standard output, as /dev/stdout", At::Stdout},
        // A file-size limit below the bundle's size: the write fails part way,
        // whether the limit's signal is ignored or at its default.
        {"a failed write", At::OldBundle, "trap '' XFSZ; ulimit -f 1", "id.car", 1},
        {"a failed write, the limit's signal at its default", At::OldBundle, "ulimit -f 1", "id.car", 1},
    };
    const std::string bundle(4096, 'B');
    FakeNode node;
    node.on("velkor_exportIdentityCar").result(exported_car(bundle));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TempHome home;
        const fs::path out = dir.path() / c.file_name;
        const fs::path other = dir.path() / "other";
        write_fixture(other, "other file");
        fs::permissions(other, static_cast<fs::perms>(0644));
        std::vector<std::string> names = {c.file_name, "other"};
        switch (c.at) {
            case At::Nothing: break;
            case At::OldBundle:
                write_fixture(out, "old bundle");
                fs::permissions(out, static_cast<fs::perms>(0644));
                break;
            case At::OldSecret:
                write_fixture(out, "old bundle");
                fs::permissions(out, static_cast<fs::perms>(0600));
                break;
            case At::Symlink: fs::create_symlink("other", out); break;
            case At::Fifo: break;
            case At::Stdout: fs::create_symlink("/proc/self/fd/1", out); break;
        }
        std::optional<FifoCatcher> reader;
        if (c.at == At::Fifo) reader.emplace(out);

        const RunResult r = run_process({"sh", "-c", c.shell + "; exec \"$0\" \"$@\"", VELKOR_BINARY, "identity",
                                         "export-car", "did:x", "--output", out.string(), "--rpc", node.url()},
                                        make_env({}, &home));
        const std::string from_fifo = reader ? reader->take() : "";
        EXPECT_EQ(r.status, c.status) << r;
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names_in(dir.path()), names) << "no temporary file left";
        if (c.status != 0) {
            EXPECT_TRUE(starts_with(r.err, "Error: write " + out.string() + ": File too large")) << r;
            EXPECT_EQ(slurp(out), "old bundle");
            continue;
        }
        const auto secret = fs::perms::owner_read | fs::perms::owner_write;
        const std::string narrowed =
            warning("The bundle carries keys: the mode of " + out.string() + " was narrowed from 0644 to 0600");
        if (c.at == At::Stdout) {
            EXPECT_TRUE(r.out == bundle) << "standard output holds the bundle alone: " << r;
            EXPECT_NE(r.err.find("Size (bytes)"), std::string::npos) << r;
        } else {
            EXPECT_NE(r.out.find("Size (bytes)"), std::string::npos) << r;
            // The file a symlink points to is narrowed as the file itself is.
            EXPECT_EQ(r.err, c.at == At::OldBundle || c.at == At::Symlink ? narrowed : "") << r;
        }
        switch (c.at) {
            case At::Nothing:
            case At::OldBundle:
            case At::OldSecret:
                EXPECT_TRUE(slurp(out) == bundle);
                EXPECT_EQ(fs::status(out).permissions() & fs::perms::all, secret);
                EXPECT_EQ(slurp(other), "other file");
                break;
            case At::Symlink:
                EXPECT_TRUE(fs::is_symlink(out));
                EXPECT_TRUE(slurp(other) == bundle);
                EXPECT_EQ(fs::status(other).permissions() & fs::perms::all, secret);
                break;
            case At::Fifo:
                EXPECT_TRUE(fs::is_fifo(out));
                EXPECT_TRUE(from_fifo == bundle) << from_fifo.size();
                break;
            case At::Stdout:
                EXPECT_TRUE(fs::is_symlink(out));
                break;
        }
    }
}

// When --output names standard output (/dev/stdout, /proc/self/fd/1, or the
// file the shell opened on it), the bundle goes through the shell's
// descriptor at its offset, nothing the shell wrote is lost, and every line
// of the command's own goes to standard error: the stream holds the data
// alone.
TEST(Identity, CarBundleOnStandardOutputIsTheDataAlone) {
    struct Case {
        std::string name;
        std::string script;  // "$@" is velkor with its arguments, --output last
        std::string out;     // velkor's standard output, as the test reads it
        std::string file;    // dir/"g" afterwards; empty: not there
    };
    const std::string bundle(1024, 'B');
    const Case cases[] = {
        {"/dev/stdout on a pipe", "exec \"$@\" /dev/stdout", bundle, ""},
        {"/dev/stdout with --format json", "exec \"$@\" /dev/stdout --format json", bundle, ""},
        {"/dev/stdout between the shell's own lines", "{ echo H; \"$@\" /dev/stdout; echo T; } > g", "",
         "H\n" + bundle + "T\n"},
        {"/proc/self/fd/1 appended to a file", "echo PREV > g; \"$@\" /proc/self/fd/1 >> g", "", "PREV\n" + bundle},
        {"the file standard output is open on, by its name", "\"$@\" g > g", "", bundle},
    };
    FakeNode node;
    node.on("velkor_exportIdentityCar").result(exported_car(bundle));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TempHome home;
        const RunResult r = run_process({"sh", "-c", "cd \"$0\" && " + c.script, dir.path().string(), VELKOR_BINARY,
                                         "identity", "export-car", "did:x", "--rpc", node.url(), "--output"},
                                        make_env({}, &home));
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_TRUE(r.out == c.out) << r;
        EXPECT_TRUE(starts_with(r.err, header("Export Identity (CARv1)"))) << r;
        EXPECT_NE(r.err.find(field("Size (bytes)", "1024")), std::string::npos) << r;
        if (c.file.empty()) {
            EXPECT_FALSE(fs::exists(dir.path() / "g"));
        } else {
            EXPECT_TRUE(slurp(dir.path() / "g") == c.file) << slurp(dir.path() / "g").size();
        }
    }
}

// A writer stopped by the file-size limit removes its own temporary file
// and says why, naming where it could not write; one a killed writer left (named as ours, held by nobody)
// is removed by the next write in that folder, its writer being gone:
// bundles, the configuration and hybrid keys alike.
TEST(Identity, TemporaryFilesOfStoppedAndKilledWritersAreRemoved) {
    FakeNode node;
    node.on("velkor_exportIdentityCar").result(exported_car(std::string(4096, 'B')));
    node.on("velkor_linkWalletForAuth").result(json{{"access_token", "at"}, {"refresh_token", "rt"}, {"expires_in", 60}});
    TempDir dir;
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::function<fs::path(const TempHome&)> folder;
    };
    const Case cases[] = {
        {"a bundle", {"identity", "export-car", "did:x", "--output", (dir.path() / "id.car").string(), "--rpc", node.url()},
         [&](const TempHome&) { return dir.path(); }},
        {"config.json", {"auth", "link-wallet", "--wallet-id", "w", "--rpc", node.url()},
         [](const TempHome& h) { return h.velkor_home(); }},
        {"a hybrid key", {"wallet", "create-local"},
         [](const TempHome& h) { return h.velkor_home() / "identities" / types::identity_dir_name("anonymous"); }},
    };
    const auto temporary_files = [](const fs::path& folder) {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(folder)) n += e.path().filename().string().starts_with(".velkor-");
        return n;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        fs::create_directories(c.folder(home));
        const auto env = make_env({{"VELKOR_KEYSTORE_PASSWORD", "pw"}}, &home);
        std::vector<std::string> stopped = {"sh", "-c", "ulimit -f 0; exec \"$0\" \"$@\"", VELKOR_BINARY};
        stopped.insert(stopped.end(), c.args.begin(), c.args.end());
        for (int i = 0; i < 2; ++i) {
            const RunResult r = run_process(stopped, env);
            EXPECT_EQ(r.signal, 0) << r;
            EXPECT_EQ(r.status, 1) << r;
            EXPECT_NE(r.err.find("File too large"), std::string::npos) << r;
            EXPECT_NE(r.err.find(c.folder(home).string()), std::string::npos) << "names where: " << r;
            EXPECT_EQ(temporary_files(c.folder(home)), 0u);
        }
        // As a writer killed part way leaves it: unlocked, its writer gone.
        write_fixture(c.folder(home) / ".velkor-0123456789ab.tmp", std::string(1024, 'B'));
        std::vector<std::string> again = {VELKOR_BINARY};
        again.insert(again.end(), c.args.begin(), c.args.end());
        const RunResult r = run_process(again, env);
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(temporary_files(c.folder(home)), 0u);
    }
}

// A bundle is never written into a file whose mode its writer cannot narrow
// to the owner's alone: a file of another user's (root's) open to all, in
// a folder of the writer's. It is refused before anything is written, and
// the file is left as it was. Runs as an ordinary user (65534), whom root
// makes from the test's own process.
TEST(Identity, CarBundleIsRefusedWhereItsModeCannotBeNarrowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give the file to another user and to run as 65534";
    constexpr uid_t kNobody = 65534;
    const std::vector<std::string> as_nobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    struct Case {
        std::string name;
        mode_t mode;
        bool roots;          // the file is root's; else the writer's own
        std::string refused;  // the error's text after "Error: "; empty: written
        mode_t mode_after;
    };
    const Case cases[] = {
        {"root's file open to all: refused", 0666, true,
         "the bundle carries keys, and the mode of {f} (0666, owned by root) cannot be narrowed to 0600: Operation "
         "not permitted",
         0666},
        {"root's file others may write only: refused", 0622, true,
         "the bundle carries keys, and the mode of {f} (0622, owned by root) cannot be narrowed to 0600: Operation "
         "not permitted",
         0622},
        {"the writer's own file open to all: narrowed", 0666, false, "", 0600},
    };
    const std::string bundle(2048, 'K');
    FakeNode node;
    node.on("velkor_exportIdentityCar").result(exported_car(bundle));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TempHome home;
        for (const fs::path& p : {dir.path(), home.path()}) {
            ASSERT_EQ(::chown(p.c_str(), kNobody, kNobody), 0);
        }
        const fs::path f = dir.path() / "f";
        write_fixture(f, "old bundle");
        if (!c.roots) {
            ASSERT_EQ(::chown(f.c_str(), kNobody, kNobody), 0);
        }
        ASSERT_EQ(::chmod(f.c_str(), c.mode), 0);
        std::vector<std::string> argv = as_nobody;
        argv.insert(argv.end(), {VELKOR_BINARY, "identity", "export-car", "did:x", "--output", f.string(), "--rpc",
                                 node.url()});
        RunOptions options;
        options.cwd = dir.path();
        const RunResult r = run_process(argv, make_env({}, &home), options);
        struct stat st {};
        ASSERT_EQ(::stat(f.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode_after);
        EXPECT_EQ(st.st_uid, c.roots ? 0u : kNobody);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f"}) << "no temporary file is left";
        if (c.refused.empty()) {
            EXPECT_EQ(r.status, 0) << r;
            EXPECT_TRUE(slurp(f) == bundle);
            continue;
        }
        std::string refused = c.refused;
        refused.replace(refused.find("{f}"), 3, f.string());
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_TRUE(r.err.ends_with("Error: " + refused + "\n")) << r;
        EXPECT_EQ(r.out.find("Bundle written"), std::string::npos) << r;
        EXPECT_EQ(slurp(f), "old bundle");
    }
}

// A descriptor the shell opened on a regular file (`--output /dev/stdout >
// f`, `--output /dev/fd/3 3> f`, `3>> f`) is a file like one named by its
// path: narrowed to its owner before the keys go in, with the same notice,
// or refused before any byte when its mode cannot be narrowed (root's file
// open to all, written by an ordinary user, 65534). A file already its
// owner's alone takes the bundle at the descriptor's offset without a word,
// and a device keeps its mode. A descriptor not open for writing (`3< f`,
// /dev/stdin) is refused with its file as it was.
TEST(Identity, CarBundleThroughADescriptorIsKeptFromOthers) {
    constexpr uid_t kNobody = 65534;
    struct Case {
        std::string name;
        std::string script;     // "$@" is velkor with its arguments, --output last
        mode_t mode_before;     // of dir/f, made before the run (0: not made)
        std::string narrowed;   // the notice's "from" mode; empty: no notice
        bool roots = false;     // dir/f is root's and velkor runs as 65534
        std::string refused;    // the error after "Error: "; empty: written
        mode_t mode_after = 0600;
        bool appended = false;  // dir/f holds its old content, then the bundle
    };
    const std::string bundle(2048, 'K');
    const std::string old = "old\n";
    const Case cases[] = {
        {"/dev/stdout on a file the shell made", "\"$@\" /dev/stdout > f", 0, "0644"},
        {"/dev/fd/3 on a file the shell made", "\"$@\" /dev/fd/3 3> f", 0, "0644"},
        {"/dev/fd/3 appended to a file open to others", "\"$@\" /dev/fd/3 3>> f", 0666, "0666", false, "", 0600,
         true},
        {"/dev/fd/3 appended to a file of its owner's alone", "\"$@\" /dev/fd/3 3>> f", 0600, "", false, "", 0600,
         true},
        {"/dev/fd/3 appended to root's file open to all: refused", "\"$@\" /dev/fd/3 3>> f", 0666, "", true,
         "the bundle carries keys, and the mode of /dev/fd/3 (0666, owned by root) cannot be narrowed to 0600: "
         "Operation not permitted",
         0666},
        // No dir/f: a device keeps its mode.
        {"/dev/fd/3 on /dev/null", "\"$@\" /dev/fd/3 3> /dev/null", 0, ""},
        // A file given only to be read is neither narrowed nor written.
        {"/dev/fd/3 open for reading only: refused", "\"$@\" /dev/fd/3 3< f", 0644, "", false,
         "/dev/fd/3 is not open for writing", 0644},
        {"/dev/stdin from a file: refused", "\"$@\" /dev/stdin < f", 0644, "", false,
         "/dev/stdin is not open for writing", 0644},
    };
    FakeNode node;
    node.on("velkor_exportIdentityCar").result(exported_car(bundle));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Giving the file to root and running as 65534 needs root.
        if (c.roots && ::geteuid() != 0) continue;
        TempDir dir;
        TempHome home;
        const fs::path f = dir.path() / "f";
        if (c.mode_before != 0) {
            write_fixture(f, old);
            ASSERT_EQ(::chmod(f.c_str(), c.mode_before), 0);
        }
        std::vector<std::string> argv;
        if (c.roots) {
            for (const fs::path& p : {dir.path(), home.path()}) ASSERT_EQ(::chown(p.c_str(), kNobody, kNobody), 0);
            argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        }
        argv.insert(argv.end(), {"sh", "-c", "umask 022; cd \"$0\" && " + c.script, dir.path().string(), VELKOR_BINARY,
                                 "identity", "export-car", "did:x", "--rpc", node.url(), "--output"});
        struct stat null_before {};
        ASSERT_EQ(::stat("/dev/null", &null_before), 0);
        const RunResult r = run_process(argv, make_env({}, &home));
        struct stat null_after {};
        ASSERT_EQ(::stat("/dev/null", &null_after), 0);
        EXPECT_EQ(null_after.st_mode, null_before.st_mode);
        if (!c.refused.empty()) {
            EXPECT_EQ(r.status, 1) << r;
            EXPECT_TRUE(r.err.ends_with("Error: " + c.refused + "\n")) << r;
            EXPECT_EQ(r.err.find("Bundle written"), std::string::npos) << r;
        } else {
            EXPECT_EQ(r.status, 0) << r;
            EXPECT_NE((r.out + r.err).find("Bundle written"), std::string::npos) << r;
            const std::string output = c.script.find("/dev/stdout") != std::string::npos ? "/dev/stdout" : "/dev/fd/3";
            const std::string notice = "The bundle carries keys: the mode of " + output + " was narrowed from ";
            if (c.narrowed.empty()) {
                EXPECT_EQ(r.err.find(notice), std::string::npos) << r;
            } else {
                EXPECT_NE(r.err.find(warning(notice + c.narrowed + " to 0600")), std::string::npos) << r;
            }
        }
        if (c.script.find("/dev/null") != std::string::npos) {
            EXPECT_FALSE(fs::exists(f));
            continue;
        }
        struct stat st {};
        ASSERT_EQ(::stat(f.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode_after);
        const std::string content = slurp(f);
        const std::string expected = !c.refused.empty() ? old : c.appended ? old + bundle : bundle;
        EXPECT_TRUE(content == expected) << content.size();
    }
}

}  // namespace
}  // namespace velkor::test
