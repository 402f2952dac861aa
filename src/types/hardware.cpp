/*
 * Builds a picture of the machine from Linux sources: CPU affinity and cgroup files,
 * /proc/meminfo, and the CSV text printed by nvidia-smi. probe_hardware drives the work, passing
 * raw text to parsers that depend only on their input. GPU text goes from the list parser to the
 * line parser and then to the precision flags. A source that can't be read becomes a default, such
 * as no GPUs, 0 GiB or 4 threads, instead of an error. hardware_snapshot keeps the first result
 * for the life of the process, so later changes to the machine or its limits don't show there.
 */
#include "types/hardware.hpp"

#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>

#include "types/env.hpp"
#include "types/file_size_signal.hpp"
#include "types/utf8.hpp"

extern char** environ;

namespace velkor::types {

namespace {

// Unsigned 32-bit decimal with one optional leading "+".
std::optional<std::uint32_t> parse_u32(std::string_view s) {
    auto v = parse_unsigned(s);
    if (!v || *v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

// The CPU limit of the process's cgroup (v2 "cpu.max"), walking up to the
// root and keeping the smallest, as whole processors (at least 1).
std::optional<std::uint32_t> cgroup_cpu_limit() {
    std::ifstream cg("/proc/self/cgroup");
    std::string line, path;
    while (std::getline(cg, line)) {
        // Only the cgroup v2 entry starts with "0::". With v1 entries alone the path stays empty
        // and no limit is reported.
        if (line.rfind("0::", 0) == 0) path = line.substr(3);
    }
    if (path.empty()) return std::nullopt;
    std::optional<std::uint32_t> best;
    while (true) {
        std::ifstream f("/sys/fs/cgroup" + path + "/cpu.max");
        std::string quota, period;
        // "max" means no quota at this level. A level without a readable cpu.max is passed over
        // and its parent is tried next.
        if (f >> quota >> period && quota != "max") {
            auto q = parse_unsigned(quota);
            auto p = parse_unsigned(period);
            if (q && p && *p > 0) {
                // The division rounds down: quota 250000 over period 100000 gives 2. A quota of
                // 50000 gives 0, which is raised to 1.
                std::uint64_t n = std::max<std::uint64_t>(1, *q / *p);
                auto limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
                if (!best || limit < *best) best = limit;
            }
        }
        // Tested after the read, so the root level is examined too before the walk ends.
        if (path.empty() || path == "/") break;
        auto slash = path.rfind('/');
        // "/a/b" becomes "/a", then "/". A path with no slash also goes to "/"; cutting at npos
        // would leave it unchanged and the loop would not end.
        path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
    return best;
}

}  // namespace

// Decided at compile time, so a 32-bit x86 build reports "x86" even on a 64-bit machine.
const char* arch_name() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "x86";
#elif defined(__arm__)
    return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#else
    return "unknown";
#endif
}

// Runs `program` (found through PATH) with `args`, standard input and
// standard error on the null device; its standard output when it exits
// with status 0.
std::optional<std::string> capture_tool_output(const char* program, std::vector<std::string> args) {
    int out[2];
    // Close-on-exec keeps the pipe's own descriptors out of the started program; the copy made by
    // dup2 onto standard output stays open there.
    if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    // These pointers refer to the strings inside args, which must stay unmodified until the spawn
    // returns.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const ForeignProgramAttributes attributes;
    int rc = posix_spawnp(&pid, program, &actions, attributes.get(), argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or the read loop below would never see end of file.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return std::nullopt;
    }
    std::string output;
    char buf[4096];
    // The pipe is drained before waiting for the child: a program that filled the pipe would
    // otherwise block while the parent waited for it to exit.
    while (true) {
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n > 0) {
            output.append(buf, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    // Output from a program that failed or was killed by a signal is discarded, even if some had
    // arrived.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
}

// Major and minor are compared as whole numbers, not as one decimal: "8.9" and "8.10" both give
// FP8 only, "8.6" gives neither, and "10.0" gives both. An unreadable major counts as 0, and a
// bare "8" has no minor, so both flags are false.
std::pair<bool, bool> gpu_precision_flags(std::string_view capability) {
    std::string_view major_part = capability;
    std::optional<std::string_view> minor_part;
    if (auto dot = capability.find('.'); dot != std::string_view::npos) {
        major_part = capability.substr(0, dot);
        std::string_view rest = capability.substr(dot + 1);
        minor_part = rest.substr(0, rest.find('.'));
    }
    std::uint32_t major = parse_u32(major_part).value_or(0);
    bool fp8 = major > 8;
    if (major == 8 && minor_part) {
        auto minor = parse_u32(*minor_part);
        fp8 = minor && *minor >= 9;
    }
    return {fp8, major >= 10};
}

std::optional<GpuInfo> parse_gpu_line(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = line.find(',', start);
        fields.push_back(trim(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (fields.size() < 3 || fields[0].empty()) return std::nullopt;
    GpuInfo gpu;
    gpu.name = std::string(fields[0]);
    // Memory that isn't a number leaves 0 and keeps the GPU; probe_hardware relies on that 0. For
    // example, 24564 MiB is 23 GiB with 1012 left over, so it becomes 24.
    if (auto mib = parse_unsigned(fields[1])) {
        // Rounded to the nearest GiB, an exact half going up.
        std::uint64_t gb = (*mib / 1024) + ((*mib % 1024) >= 512 ? 1 : 0);
        gpu.memory_gb = static_cast<std::uint32_t>(std::min<std::uint64_t>(gb, std::numeric_limits<std::uint32_t>::max()));
    }
    gpu.compute_capability = std::string(fields[2]);
    auto [fp8, fp4] = gpu_precision_flags(gpu.compute_capability);
    gpu.supports_fp8 = fp8;
    gpu.supports_fp4 = fp4;
    return gpu;
}

std::vector<GpuInfo> parse_gpu_list(std::string_view output) {
    std::vector<GpuInfo> gpus;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t nl = output.find('\n', start);
        std::string_view line = output.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Blank and malformed lines are skipped, so an index in the result need not match the
        // line's position in the output.
        if (auto gpu = parse_gpu_line(line)) gpus.push_back(std::move(*gpu));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return gpus;
}

// Rounds down, unlike GPU memory: "16303428 kB" gives 15. A missing or unreadable MemTotal gives
// 0, which probe_hardware treats as unknown.
std::uint32_t total_ram_gb_from_meminfo(std::string_view meminfo) {
    std::size_t start = 0;
    while (start < meminfo.size()) {
        std::size_t nl = meminfo.find('\n', start);
        std::string_view line = meminfo.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (line.starts_with("MemTotal:")) {
            std::string_view rest = trim(line.substr(9));
            std::string_view number = rest.substr(0, rest.find(' '));
            std::string_view unit = trim(rest.substr(number.size()));
            auto v = parse_unsigned(number);
            if (!v) return 0;
            std::uint64_t bytes = unit == "kB" ? *v * 1024 : *v;
            return static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes >> 30, std::numeric_limits<std::uint32_t>::max()));
        }
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return 0;
}

std::uint32_t available_cpu_threads() {
    std::uint32_t n = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    // The call can fail when the kernel's CPU mask is larger than cpu_set_t; the count of online
    // processors then takes over.
    if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<std::uint32_t>(CPU_COUNT(&set));
    if (n == 0) {
        long online = sysconf(_SC_NPROCESSORS_ONLN);
        if (online > 0) n = static_cast<std::uint32_t>(online);
    }
    // The cgroup quota can only lower the count: 16 allowed processors with a limit of 4 give 4.
    if (auto limit = cgroup_cpu_limit(); limit && n > 0 && *limit < n) n = *limit;
    return n == 0 ? 4 : n;
}

HardwareSnapshot probe_hardware() {
    HardwareSnapshot hw;
    hw.arch = arch_name();
    hw.gpu_backend = true;
    hw.accelerator = 0;
    hw.cpu_threads = available_cpu_threads();
    {
        std::ifstream f("/proc/meminfo");
        std::stringstream ss;
        ss << f.rdbuf();
        hw.total_ram_gb = f ? total_ram_gb_from_meminfo(ss.str()) : 0;
    }
    auto output = capture_tool_output("nvidia-smi", {"--query-gpu=name,memory.total,compute_cap", "--format=csv,noheader,nounits"});
    // Output that isn't valid UTF-8 is dropped whole, leaving the GPU list empty.
    if (output && is_valid_utf8(*output)) hw.gpus = parse_gpu_list(*output);
    if (!hw.gpus.empty()) hw.accelerator = 2;
    // A single GPU reporting no memory of its own shares system memory.
    if (hw.gpus.size() == 1 && hw.total_ram_gb != 0 && hw.gpus[0].memory_gb == 0) {
        hw.gpus[0].memory_gb = hw.total_ram_gb;
    }
    // Summed after the shared-memory substitution so that it counts, and in 64 bits so that the
    // total is capped instead of wrapping.
    std::uint64_t sum = 0;
    for (const auto& g : hw.gpus) sum += g.memory_gb;
    hw.total_gpu_memory_gb = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
    return hw;
}

const HardwareSnapshot& hardware_snapshot() {
    // Initialisation of a local static runs once even with concurrent first callers; the others
    // wait for the probe, including its child process.
    static const HardwareSnapshot snapshot = probe_hardware();
    return snapshot;
}

}  // namespace velkor::types
