// Hub transfer throughput: download_hub_file against `curl -o` fetching the
// same file from the same local hub server, and the download that checks the
// file's SHA-256 as it arrives against `curl -o` followed by `openssl dgst
// -sha256`, interleaved round by round, with the memory each one needed.
// Files live under /tmp and are removed after.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "model/hf_download.hpp"
#include "support/fake_hub.hpp"
#include "types/digest.hpp"
#include "types/encoding.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Builds one random source file in a temporary directory, serves it from an in-process hub under
// two names, and times four ways of fetching it. The digest computed while writing the source is
// what the hub announces for the hashed name. External programs run as child processes that report
// their own memory, whereas the velkor transfers run inside this process, so their memory is read
// as growth of its peak. Each way collects one time per round, and the medians become the printed
// rates.
long max_rss_kib_self() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Writes `mib` MiB of pseudo-random bytes and returns their SHA-256.
std::string write_source(const fs::path& path, std::uint64_t mib) {
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint64_t> block((1 << 20) / 8);
    // The xorshift state must not be zero, since zero would map to itself for ever; it carries
    // over between blocks, so the blocks don't simply repeat.
    std::uint64_t x = 0x9E3779B97F4A7C15ULL;
    velkor::types::Sha256 sha;
    for (std::uint64_t i = 0; i < mib; ++i) {
        for (auto& w : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        const auto* p = reinterpret_cast<const std::uint8_t*>(block.data());
        out.write(reinterpret_cast<const char*>(p), 1 << 20);
        // Hashes the same buffer that was just written, which saves reading the file back.
        sha.update(std::span<const std::uint8_t>(p, 1 << 20));
    }
    return velkor::types::hex_encode(sha.finish());
}

// Wall time and peak memory of one transfer; rss_kib stays 0 for in-process runs.
struct Run {
    double seconds = 0;
    long rss_kib = 0;
};

// Runs a program to its end with its output discarded; exits when it fails.
Run run_program(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // The pointers refer into the strings of args, which outlive the call; execvp also needs the
    // null entry at the end.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Taken before fork, so process creation and program start count towards the time.
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        execvp(argv[0], argv.data());
        // _exit skips the exit handlers and stdio buffers copied from the parent; the parent sees
        // 127 as a failure.
        _exit(127);
    }
    int status = 0;
    rusage u{};
    // wait4 returns the usage of this one child, where getrusage with RUSAGE_CHILDREN would mix in
    // earlier ones.
    wait4(pid, &status, 0, &u);
    Run r{std::chrono::duration<double>(Clock::now() - start).count(), u.ru_maxrss};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", args[0].c_str());
        std::exit(1);
    }
    return r;
}

Run run_curl(const std::string& url, const fs::path& dest) {
    // With -f an HTTP error status gives a non-zero exit, so run_program stops the benchmark
    // rather than timing an error page.
    return run_program({"curl", "-s", "-f", "-o", dest.string(), url});
}

Run run_velkor(const std::string& file, const fs::path& dest) {
    const auto start = Clock::now();
    velkor::model::download_hub_file("bench", "bench/repo", file, dest, fs::path(dest.string() + ".tmp"), 0,
                                     velkor::model::make_progress_channel());
    return Run{std::chrono::duration<double>(Clock::now() - start).count(), 0};
}

// Sorts its own copy and takes the upper middle for an even count: 1, 2, 3, 4 gives 3. The input
// must not be empty, which main ensures by running at least one round.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    std::uint64_t mib = 1024;
    // Reads flags and values in pairs, so a last flag without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        // atoi gives 0 for text that is not a number, which the clamp turns into 1.
        if (a == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        if (a == "--mib") mib = std::max(1, std::atoi(argv[i + 1]));
    }
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/velkor-bench-download-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const fs::path dir = tmpl;
    setenv("HOME", dir.c_str(), 1);
    setenv("VELKOR_HOME", (dir / "home").c_str(), 1);
    unsetenv("HF_TOKEN");
    unsetenv("HUGGING_FACE_HUB_TOKEN");
    std::fprintf(stderr, "writing a %llu MiB source file...\n", static_cast<unsigned long long>(mib));
    const std::string digest = write_source(dir / "source.bin", mib);
    {
        velkor::test::FakeHub hub;
        // The address is known only once the hub exists, and it must be set before the first
        // download.
        setenv("HF_ENDPOINT", hub.url().c_str(), 1);
        hub.set_metadata("bench/repo", 200, R"({"gated":false})");
        hub.add_file("bench/repo", "plain.gguf", {.path = dir / "source.bin"});
        // Both names serve the same bytes; only this one carries a digest.
        hub.add_file("bench/repo", "hashed.gguf", {.path = dir / "source.bin", .linked_etag = digest});
        const double bytes = static_cast<double>(mib) * 1024 * 1024;
        const std::string url = hub.url() + "/bench/repo/resolve/main/plain.gguf";
        std::vector<double> velkor_s, curl_s, hashed_s, curl_hash_s;
        long curl_rss = 0;
        // The peak never falls, so reading it here puts the source writing and hub setup into the
        // baseline.
        const long rss_before = max_rss_kib_self();
        for (int r = 0; r < rounds; ++r) {
            // Rotate who goes first, so that nobody always meets a warmer cache.
            for (int k = 0; k < 4; ++k) {
                // Round 0 runs cases 0, 1, 2, 3 and round 1 runs 1, 2, 3, 0, so each case still
                // runs once per round.
                switch ((r + k) % 4) {
                    case 0:
                        velkor_s.push_back(run_velkor("plain.gguf", dir / "v.gguf").seconds);
                        fs::remove(dir / "v.gguf");
                        break;
                    case 1: {
                        const Run c = run_curl(url, dir / "c.gguf");
                        curl_s.push_back(c.seconds);
                        curl_rss = std::max(curl_rss, c.rss_kib);
                        fs::remove(dir / "c.gguf");
                        break;
                    }
                    case 2:
                        hashed_s.push_back(run_velkor("hashed.gguf", dir / "h.gguf").seconds);
                        fs::remove(dir / "h.gguf");
                        break;
                    default: {
                        const Run c = run_curl(url, dir / "ch.gguf");
                        const Run d = run_program({"openssl", "dgst", "-sha256", (dir / "ch.gguf").string()});
                        // The two programs run one after the other, so their times add up to the
                        // cost of fetching and then checking.
                        curl_hash_s.push_back(c.seconds + d.seconds);
                        fs::remove(dir / "ch.gguf");
                        break;
                    }
                }
            }
        }
        const long rss_growth = max_rss_kib_self() - rss_before;
        // Rates use decimal megabytes although the size is in MiB: 1024 MiB in 2 seconds prints as
        // 537 MB/s.
        const double v = bytes / median(velkor_s) / 1e6;
        const double c = bytes / median(curl_s) / 1e6;
        const double h = bytes / median(hashed_s) / 1e6;
        const double ch = bytes / median(curl_hash_s) / 1e6;
        std::printf("file: %llu MiB from a local hub server, %d interleaved rounds (median)\n",
                    static_cast<unsigned long long>(mib), rounds);
        std::printf("curl -o                              %8.0f MB/s   peak RSS %6.1f MiB\n", c, curl_rss / 1024.0);
        std::printf("velkor download_hub_file             %8.0f MB/s   (%.2fx curl)\n", v, v / c);
        std::printf("curl -o, then openssl dgst -sha256   %8.0f MB/s\n", ch);
        std::printf("velkor with SHA-256 check            %8.0f MB/s   (%.2fx curl then openssl)\n", h, h / ch);
        std::printf("velkor process peak RSS growth over all its transfers (server included): %.1f MiB\n",
                    rss_growth / 1024.0);
    }
    // Runs after the hub's scope has closed, so the source file is not deleted while the hub still
    // exists.
    fs::remove_all(dir);
    return 0;
}
