// The memory bound of a bounded child: of its address space, or of its
// private memory alone, in which a file mapped read-only is not counted.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "model/bounded_child.hpp"
#include "support/temp_dir.hpp"

namespace velkor::model::bounded {
namespace {

const Names kNames{"the work", "the step", "the engine"};

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kBig = 256 * kMiB;  // four times the bound below

// "map PATH": maps the file read-only and reads every page of it; "grow":
// allocates kBig bytes and writes them.
std::string use_memory(std::string_view argument) {
    const std::string a(argument);
    if (a == "grow") {
        std::string block(kBig, 'x');
        return "grew " + std::to_string(block.size() / kMiB) + " MiB";
    }
    const std::string path = a.substr(4);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("open failed");
    void* at = ::mmap(nullptr, kBig, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (at == MAP_FAILED) throw std::runtime_error(std::string("mmap failed: ") + std::strerror(errno));
    const auto* bytes = static_cast<const volatile unsigned char*>(at);
    unsigned sum = 0;
    for (std::size_t i = 0; i < kBig; i += 4096) sum += bytes[i];
    ::munmap(at, kBig);
    return "mapped " + std::to_string(kBig / kMiB) + " MiB, " + std::to_string(sum);
}

const Entry kUseMemory{"test-use-memory", &use_memory};

std::string answer(const ChildRun& run, const Limits& limits) {
    for (const Record& r : run.records) {
        if (r.tag == kResult && !run.stopped) return "result " + r.payload;
    }
    return "failed: " + ending_of(run, limits, kNames).first;
}

TEST(BoundedChild, APrivateMemoryBoundLeavesOutAFileMappedReadOnly) {
    test::TempDir dir;
    const std::filesystem::path file = dir.path() / "weights";
    {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kBig)), 0);
        ::close(fd);
    }
    const auto bound = [](bool private_memory) {
        return Limits{60, std::chrono::seconds{300}, rlim_t{64} << 20, std::chrono::seconds{0}, private_memory};
    };
    struct Row {
        std::string name;
        Limits limits;
        std::string argument;
        std::string answer;
    };
    const std::string mapped = "result mapped 256 MiB, 0";
    std::vector<Row> rows = {
        {"a mapping under a private bound", bound(true), "map " + file.string(), mapped},
    };
#if !defined(__SANITIZE_ADDRESS__)  // the address sanitizer runs under neither bound
    rows.push_back({"an allocation under a private bound", bound(true), "grow",
                    "failed: the work needed more memory than it may have"});
    rows.push_back({"a mapping under an address-space bound", bound(false), "map " + file.string(),
                    "failed: mmap failed: Cannot allocate memory"});
#endif
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ChildRun run = run_in_child(row.limits, kNames, kUseMemory, row.argument, nullptr);
        EXPECT_EQ(answer(run, row.limits), row.answer);
    }
}

}  // namespace
}  // namespace velkor::model::bounded
