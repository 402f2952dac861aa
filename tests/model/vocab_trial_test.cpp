// The vocabulary trial on real vocabularies, which must pass, and on a
// vocabulary that spells every character in bytes, which must be refused
// when any byte that text can hold has no token.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <atomic>
#include <chrono>
#include <latch>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.hpp"
#include "stopped_children.hpp"
#include "model/llama_handles.hpp"
#include "model/log.hpp"
#include "model/vocab_trial.hpp"
#include "support/file_util.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_gguf.hpp"

// ggml's lock around its contexts' set-up, taken by every ggml_init.
extern "C" void ggml_critical_section_start(void);
extern "C" void ggml_critical_section_end(void);

namespace velkor::model {
namespace {

namespace fs = std::filesystem;
using test::write_meminfo;

// Whether llama.cpp in this process reads the vocabulary at `path`: a file
// it cannot read at all passes the trial without a probe.
bool llama_reads(const fs::path& path) {
    llama_model_params params = llama_model_default_params();
    params.vocab_only = true;
    LlamaModelPtr model(llama_model_load_from_file(path.c_str(), params));
    return model != nullptr;
}

TEST(VocabTrial, EveryVocabularyOfLlamaCppPasses) {
    const auto backend = llama_backend();
    test::TempDir home;  // nothing remembered from an earlier run
    const test::ScopedEnv fresh("VELKOR_HOME", home.path().string());
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(test::llama_vocab_dir())) {
        if (entry.path().extension() == ".gguf") files.push_back(entry.path());
    }
    ASSERT_FALSE(files.empty()) << test::llama_vocab_dir();
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        ASSERT_TRUE(llama_reads(file));
        EXPECT_EQ(vocabulary_fault(file), std::nullopt);
    }
}

// Every byte value valid UTF-8 holds: below 0x80, continuation bytes, and
// the lead bytes C2 to F4.
std::vector<int> text_bytes() {
    std::vector<int> out;
    for (int b = 0; b < 256; ++b) {
        if (b == 0xC0 || b == 0xC1 || b > 0xF4) continue;
        out.push_back(b);
    }
    return out;
}

TEST(VocabTrial, AVocabularyWithoutATokenForAByteOfTextIsRefused) {
    const auto backend = llama_backend();
    test::TempDir dir;
    const test::ScopedEnv fresh("VELKOR_HOME", (dir.path() / "home").string());
    // Every character spelled in bytes: each byte of a text is looked up.
    const fs::path vocab = dir.path() / "bytes.gguf";
    test::write_byte_vocabulary(vocab);
    const auto model_without = [&](std::optional<int> byte) {
        test::TinyModelSpec spec;
        spec.n_layer = 1;
        spec.vocab_from = vocab;
        if (byte) spec.missing_bytes = {static_cast<std::uint8_t>(*byte)};
        const fs::path path = dir.path() / fmt::format("without-{}.gguf", byte ? *byte : -1);
        test::write_tiny_gguf(path, spec);
        return path;
    };
    const fs::path whole = model_without(std::nullopt);
    ASSERT_TRUE(llama_reads(whole));
    EXPECT_EQ(vocabulary_fault(whole), std::nullopt) << "every byte has its token";

    const std::vector<int> bytes = text_bytes();
    std::vector<fs::path> models;
    for (const int b : bytes) models.push_back(model_without(b));
    // A few at a time, in threads that allocate while the others' children
    // start.
    std::vector<std::optional<std::string>> faults(models.size());
    {
        constexpr std::size_t kThreads = 4;
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (std::size_t i = t; i < models.size(); i += kThreads) faults[i] = vocabulary_fault(models[i]);
            });
        }
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int b = bytes[i];
        SCOPED_TRACE(fmt::format("byte 0x{:02X}", b));
        const auto& fault = faults[i];
        if (b == ' ') {
            // Sentencepiece writes a space as U+2581, which has its token: the
            // space byte is never looked up.
            EXPECT_EQ(fault, std::nullopt);
            continue;
        }
        ASSERT_TRUE(fault.has_value()) << "no probe text needs the byte";
        // The first probe text that needs the byte names it.
        const std::string named = b < 0x80 ? fmt::format("tokenizing the probe text U+{:04X} failed: ", b)
                                           : fmt::format(" failed on its byte 0x{:02X}: ", b);
        EXPECT_NE(fault->find(named), std::string::npos) << *fault;
    }
}

// A file that passed is not tried again while it stays the same file; once
// it is rewritten it is tried again, and a refusal is never remembered.
TEST(VocabTrial, AFileThatPassedIsTriedAgainOnceItChanges) {
    const auto backend = llama_backend();
    test::TempDir dir;
    const test::ScopedEnv home("VELKOR_HOME", (dir.path() / "home").string());
    const fs::path vocab = dir.path() / "bytes.gguf";
    test::write_byte_vocabulary(vocab);
    test::TinyModelSpec spec;
    spec.n_layer = 1;
    spec.vocab_from = vocab;
    const fs::path model = dir.path() / "model.gguf";
    test::write_tiny_gguf(model, spec);
    const fs::path list = dir.path() / "home" / "cache" / "vocabulary-trials";
    const auto lines = [&] {
        std::ifstream in(list);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    };

    EXPECT_EQ(vocabulary_fault(model), std::nullopt);
    ASSERT_EQ(lines().size(), 2U) << "the header and the file that passed";
    EXPECT_EQ(vocabulary_fault(model), std::nullopt);
    EXPECT_EQ(lines().size(), 2U) << "remembered once";

    // The same path, rewritten without the token of a byte of text.
    spec.missing_bytes = {0xC3};
    test::write_tiny_gguf(model, spec);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto fault = vocabulary_fault(model);
        ASSERT_TRUE(fault.has_value());
        EXPECT_NE(fault->find("0xC3"), std::string::npos) << *fault;
    }
    EXPECT_EQ(lines().size(), 2U) << "a refusal is not remembered";

    // A list that is not ours is only a cache that misses.
    {
        std::ofstream out(list, std::ios::trunc);
        out << "something else\n";
    }
    EXPECT_TRUE(vocabulary_fault(model).has_value());
}

// A temporary folder for a test's model files, with the data root the
// program uses in it.
struct TrialFolder {
    test::TempDir dir;
    const fs::path home = dir.path() / "home";
    const test::ScopedEnv env{"VELKOR_HOME", home.string()};
};

// The entries of the list of files that passed, without its first line.
std::vector<std::string> passed_entries(const fs::path& home) {
    std::ifstream in(home / "cache" / "vocabulary-trials");
    std::vector<std::string> out;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// A one-layer model at `dir`/`name` whose vocabulary spells every character
// in bytes (written beside it first).
fs::path byte_model(const fs::path& dir, const std::string& name, std::uint32_t n_ctx_train = 4096) {
    const fs::path vocab = dir / "bytes.gguf";
    if (!fs::exists(vocab)) test::write_byte_vocabulary(vocab);
    test::TinyModelSpec spec;
    spec.n_layer = 1;
    spec.vocab_from = vocab;
    spec.n_ctx_train = n_ctx_train;
    test::write_tiny_gguf(dir / name, spec);
    return dir / name;
}

// The identity of a file as the list records it after the header's digest.
std::string identity_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path.string());
    return fmt::format("{} {} {} {}.{:09} {}.{:09}", st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec,
                       st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
}

// Writes `to` over the first `from` in the file, in place, and sets its
// access and modification times back to what they were. A file system that
// keeps whole seconds then shows the file as it was, change time included,
// when the write falls within the same second: that is what the list is made
// to hold, by giving its entries the file's identity of now.
void rewrite_in_place(const fs::path& path, const fs::path& list, const std::string& from, const std::string& to) {
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto at = bytes.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    ASSERT_EQ(from.size(), to.size());
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, to.data(), to.size(), static_cast<off_t>(at)), static_cast<ssize_t>(to.size()));
    ::close(fd);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

    std::ifstream old(list);
    std::string text, line;
    std::getline(old, line);
    text = line + "\n";
    while (std::getline(old, line)) {
        text += line.substr(0, line.find(' ')) + " " + identity_of(path) + line.substr(line.rfind(' ')) + "\n";
    }
    old.close();
    std::ofstream(list, std::ios::trunc) << text;
}

// The header's bytes decide, not the times: the same bytes stay remembered,
// also when only the file's times changed (its one entry then takes the new
// ones); a changed byte is tried again and its refusal is not remembered. A
// load whose cancel flag is already set shows which it is: a remembered file
// passes without a trial, a trial stops at once.
TEST(VocabTrial, AFileIsTriedAgainWhenItsHeaderChanged) {
    const auto backend = llama_backend();
    struct Row {
        std::string name;
        std::string from, to;  // the header bytes rewritten in place; none when empty
        bool remembered;
        bool touched = false;  // only the times changed
    };
    const Row rows[] = {
        {"unchanged", "", "", true},
        {"the same bytes written again", "<0xC3>", "<0xC3>", true},
        {"only its times changed", "", "", true, true},
        // Byte C3 then has no token: its lookup fails.
        {"a byte of the vocabulary changed", "<0xC3>", "<0xc3>", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TrialFolder trial;
        const fs::path& home = trial.home;
        const fs::path list = home / "cache" / "vocabulary-trials";
        const fs::path model = byte_model(trial.dir.path(), "model.gguf");
        ASSERT_EQ(vocabulary_fault(model), std::nullopt);
        const auto passed = passed_entries(home);
        ASSERT_EQ(passed.size(), 1U);

        if (!row.from.empty()) {
            ASSERT_NO_FATAL_FAILURE(rewrite_in_place(model, list, row.from, row.to));
        }
        if (row.touched) {
            const timespec later[2] = {{1'000'000'000, 5}, {1'000'000'000, 5}};
            ASSERT_EQ(::utimensat(AT_FDCWD, model.c_str(), later, 0), 0);
        }
        const auto cancelled = make_cancel_flag();
        cancelled->store(true);
        EXPECT_EQ(vocabulary_fault(model, cancelled) == std::nullopt, row.remembered);
        if (row.remembered) {
            const auto after = passed_entries(home);
            ASSERT_EQ(after.size(), 1U) << "one entry for the file";
            EXPECT_EQ(after[0], passed[0].substr(0, passed[0].find(' ')) + " " + identity_of(model) +
                                    passed[0].substr(passed[0].rfind(' ')));
            continue;
        }
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto fault = vocabulary_fault(model);
            ASSERT_TRUE(fault.has_value());
            EXPECT_NE(fault->find("0xC3"), std::string::npos) << *fault;
        }
        const auto after = passed_entries(home);
        ASSERT_EQ(after.size(), 1U) << "a refusal is not remembered";
        EXPECT_EQ(after[0].substr(0, after[0].find(' ')), passed[0].substr(0, passed[0].find(' ')));
    }
}

// Only a vocabulary that was tried is remembered: a file that llama.cpp
// refuses before it reads the vocabulary passes (the load reports the
// refusal) but is tried again, since a file with the same metadata and
// tensors it can read would load that vocabulary untried.
TEST(VocabTrial, AFileLlamaCppRefusesIsNotRemembered) {
    const auto backend = llama_backend();
    const TrialFolder trial;
    const fs::path& home = trial.home;
    test::TinyModelSpec spec;
    spec.n_layer = 1;
    spec.extra_str = {{"general.architecture", "no-such-architecture"}};
    const fs::path model = trial.dir.path() / "model.gguf";
    test::write_tiny_gguf(model, spec);
    ASSERT_FALSE(llama_reads(model));
    EXPECT_EQ(vocabulary_fault(model), std::nullopt);
    EXPECT_TRUE(passed_entries(home).empty());
}

// What `trial` gives for each file, the trials started at once in threads
// of their own, which share the list as processes do.
template <class Trial>
auto at_once(const std::vector<fs::path>& files, const Trial& trial) {
    std::vector<decltype(trial(files.front()))> out(files.size());
    std::latch start(static_cast<std::ptrdiff_t>(files.size()));
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < files.size(); ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            out[i] = trial(files[i]);
        });
    }
    threads.clear();  // joined
    return out;
}

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// A model of the unigram tokenizer ("t5") whose vocabulary holds `mib` MiB of
// long token texts: llama.cpp makes a trie node of some 115 bytes for every
// byte of token text, so 4 MiB of it take some 460 MiB to read.
fs::path unigram_model(const fs::path& dir, const std::string& name, std::uint32_t mib, std::uint64_t seed = 1) {
    test::TinyModelSpec spec;
    spec.n_layer = 1;
    spec.seed = seed;
    spec.extra_str = {{"tokenizer.ggml.model", "t5"}};
    spec.random_token_bytes = 16 * 1024;
    spec.random_tokens = mib * 64;
    test::write_tiny_gguf(dir / name, spec);
    return dir / name;
}

const std::string kNoRoom = "the model's vocabulary needs more memory than this machine has free: ";

// Whether `fault` refuses a vocabulary whose reading did not fit, with what
// reading it took, and ends with `ending`.
::testing::AssertionResult refused_reading(const std::optional<std::string>& fault, const std::string& ending) {
    if (!fault) return ::testing::AssertionFailure() << "no fault";
    if (!fault->starts_with(kNoRoom + "reading it took ") || !fault->ends_with(ending)) {
        return ::testing::AssertionFailure() << *fault;
    }
    return ::testing::AssertionSuccess();
}

// A vocabulary that does not fit in the memory the machine has free beyond
// the ground margin is refused with what reading it took and what was free,
// and nothing is remembered: with room, the same file passes, and is
// remembered with what reading it took, which a later load is given
// without a trial. Where nothing is free beyond the margin, no trial runs.
TEST(VocabTrial, AVocabularyThatDoesNotFitInTheMemoryFreeIsRefusedAndNotRemembered) {
    const test::ScopedEnv margin("VELKOR_GROUND_MARGIN_GB", "1");
    const auto backend = llama_backend();
    const TrialFolder trial;
    const fs::path& home = trial.home;
    const fs::path meminfo = trial.dir.path() / "meminfo";
    const test::ScopedEnv machine("VELKOR_TEST_MEMINFO", meminfo.string());
    const fs::path model = unigram_model(trial.dir.path(), "model.gguf", 4);

    write_meminfo(meminfo, 16 * kGiB, kGiB - 1);
    EXPECT_EQ(vocabulary_fault(model), kNoRoom + "the machine has nothing free beyond the ground margin of 1.0 GiB");
    write_meminfo(meminfo, 16 * kGiB, 15 * kGiB);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const VocabVerdict v = vocabulary_verdict(model, nullptr, VocabTrialSeam{.reading_memory = 256 * kMiB});
        ASSERT_TRUE(v.fault);
        EXPECT_TRUE(refused_reading(v.fault, " before the memory free beyond the ground margin of 1.0 GiB ran out "
                                             "(256 MiB when the check began)"));
        EXPECT_TRUE(passed_entries(home).empty()) << "the machine's verdict is not remembered";
    }
    const VocabVerdict passed = vocabulary_verdict(model, nullptr, VocabTrialSeam{.reading_memory = 2 * kGiB});
    EXPECT_EQ(passed.fault, std::nullopt);
    // Some 460 MiB, more under the sanitizers' allocator.
    EXPECT_GT(passed.memory, 300 * kMiB);
    EXPECT_LT(passed.memory, 2 * kGiB);
    const auto entries = passed_entries(home);
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_TRUE(entries[0].ends_with(" " + std::to_string(passed.memory))) << entries[0];
    // Remembered: no trial (one whose cancel flag is set would stop at once),
    // and the same figure.
    const auto cancelled = make_cancel_flag();
    cancelled->store(true);
    const VocabVerdict again = vocabulary_verdict(model, cancelled);
    EXPECT_EQ(again.fault, std::nullopt);
    EXPECT_EQ(again.memory, passed.memory);
}

// The children of this process that run now.
std::vector<pid_t> own_children() {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(task.path() / "children");
        for (pid_t pid = 0; in >> pid;) out.push_back(pid);
    }
    return out;
}

std::uint64_t resident_of(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/statm", pid));
    std::uint64_t size = 0, resident = 0;
    in >> size >> resident;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Trials that run at once, each of a vocabulary that fits alone in what the
// machine has free beyond the margin and all of them together far beyond
// it, never take the machine's available memory more than a small step
// below the margin. The machine here is a file that a thread of the test
// keeps up to date: a fixed room less what this process's children (the
// trials) hold. Each trial passes with its figure, or is refused as not
// fitting, with why.
TEST(VocabTrial, TrialsAtOnceStayOutsideTheMargin) {
    const test::ScopedEnv margin("VELKOR_GROUND_MARGIN_GB", "1");
    const auto backend = llama_backend();
    const TrialFolder trial;
    const fs::path meminfo = trial.dir.path() / "meminfo";
    const test::ScopedEnv machine("VELKOR_TEST_MEMINFO", meminfo.string());
    constexpr std::uint64_t kTotal = 16 * kGiB, kMargin = kGiB, kRoom = 3 * kGiB / 2;
    // What the watchers may miss between two looks, on a busy machine.
    constexpr std::uint64_t kStep = 512 * kMiB;
    write_meminfo(meminfo, kTotal, kMargin + kRoom);
    // Some 1 GiB each to read.
    std::vector<fs::path> models;
    for (std::uint64_t i = 0; i < 3; ++i) {
        models.push_back(unigram_model(trial.dir.path(), fmt::format("m{}.gguf", i), 9, i + 1));
    }

    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> lowest{kMargin + kRoom};
    std::jthread machine_thread([&] {
        while (!done) {
            std::uint64_t held = 0;
            for (const pid_t pid : own_children()) held += resident_of(pid);
            const std::uint64_t available = held < kMargin + kRoom ? kMargin + kRoom - held : 0;
            write_meminfo(meminfo, kTotal, available);
            if (available < lowest) lowest = available;
            std::this_thread::sleep_for(std::chrono::milliseconds{1});
        }
    });
    const std::vector<VocabVerdict> verdicts = at_once(models, [](const fs::path& m) { return vocabulary_verdict(m); });
    done = true;
    machine_thread.join();
    EXPECT_GE(lowest.load() + kStep, kMargin) << "lowest available: " << (lowest.load() >> 20) << " MiB";
    for (std::size_t i = 0; i < models.size(); ++i) {
        SCOPED_TRACE(models[i].string());
        if (!verdicts[i].fault) {
            EXPECT_GT(verdicts[i].memory, 0U);
            continue;
        }
        EXPECT_TRUE(refused_reading(verdicts[i].fault, " when the check began)"));
    }
}

// The most resident memory that one of this process's children that ended
// has held.
std::uint64_t ended_children_peak() {
    rusage use{};
    ::getrusage(RUSAGE_CHILDREN, &use);
    return static_cast<std::uint64_t>(use.ru_maxrss) << 10;
}

// What a refusal for want of memory says reading took: the figure, and
// whether it is "more than" that.
struct Took {
    std::uint64_t bytes = 0;
    bool beyond = false;
};
std::optional<Took> took_of(const std::string& fault) {
    static const std::regex took("reading it took (more than )?([0-9.]+) (MiB|GiB) before ");
    std::smatch m;
    if (!std::regex_search(fault, m, took)) return std::nullopt;
    const double figure = std::stod(m[2].str()) * static_cast<double>(m[3] == "GiB" ? kGiB : kMiB);
    return Took{static_cast<std::uint64_t>(figure), m[1].matched};
}

// A refusal for want of memory states the most that the trial's child held,
// however it was ended: by its own memory limit, where llama.cpp gives back
// what it had taken before the child says what it took, or by its watcher,
// where the machine's memory met the margin. Or, where the child could not
// measure it, "more than" the limit it met. What the child held is read from
// the kernel's account of this process's ended children, beyond what the
// child of a trial that passed had held (no less than where the trial's
// count begins).
TEST(VocabTrial, ARefusalStatesTheMostItsChildHeld) {
    const test::ScopedEnv margin("VELKOR_GROUND_MARGIN_GB", "1");
    const auto backend = llama_backend();
    constexpr std::uint64_t kTotal = 16 * kGiB, kMargin = kGiB;
    struct Row {
        std::string name;
        std::optional<std::uint64_t> limit;  // the child's own, while it reads
        std::uint64_t room;                  // what the machine has free beyond the margin, less what trials hold
    };
    const Row rows[] = {
        {"ended by its own limit", 256 * kMiB, 15 * kGiB},
        {"ended by its watcher", std::nullopt, 512 * kMiB},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TrialFolder trial;
        const fs::path meminfo = trial.dir.path() / "meminfo";
        const test::ScopedEnv machine("VELKOR_TEST_MEMINFO", meminfo.string());
        write_meminfo(meminfo, kTotal, kMargin + row.room);
        // Some 1 GiB to read.
        const fs::path model = unigram_model(trial.dir.path(), "model.gguf", 9);
        const fs::path small = unigram_model(trial.dir.path(), "small.gguf", 0);
        ASSERT_EQ(vocabulary_fault(small), std::nullopt);
        const std::uint64_t base = ended_children_peak();

        std::atomic<bool> done{false};
        std::jthread machine_thread([&] {
            while (!done) {
                std::uint64_t held = 0;
                for (const pid_t pid : own_children()) held += resident_of(pid);
                const std::uint64_t room = kMargin + row.room;
                write_meminfo(meminfo, kTotal, held < room ? room - held : 0);
                std::this_thread::sleep_for(std::chrono::milliseconds{1});
            }
        });
        const VocabVerdict v = vocabulary_verdict(model, nullptr, VocabTrialSeam{.reading_memory = row.limit});
        done = true;
        machine_thread.join();
        ASSERT_TRUE(v.fault);
        ASSERT_TRUE(v.fault->starts_with(kNoRoom)) << *v.fault;
        const auto took = took_of(*v.fault);
        ASSERT_TRUE(took) << *v.fault;
        const std::uint64_t peak = ended_children_peak();
        ASSERT_GT(peak, base);
        // The figure as the refusal rounds it: to a MiB, or a tenth of a GiB.
        const std::uint64_t rounding = took->bytes < kGiB ? kMiB : kGiB / 20;
        if (took->beyond) {
            EXPECT_EQ(took->bytes, row.limit.value_or(0)) << *v.fault;
        } else {
            EXPECT_GE(took->bytes + rounding, peak - base)
                << *v.fault << "\nthe child held " << ((peak - base) >> 20) << " MiB";
        }
        EXPECT_EQ(passed_entries(trial.home).size(), 1U) << "only the small file is remembered";
    }
}

// With admission skipped no margin is kept: a vocabulary is bounded by what
// the machine has free, not by what it has beyond the margin, and its
// refusal speaks of the machine's free memory alone. The one that loads
// takes more than the probe's own limit, which was all a trial had where
// nothing was free beyond the margin.
TEST(VocabTrial, WithAdmissionSkippedNoMarginBoundsAVocabulary) {
    const test::ScopedEnv skip("VELKOR_SKIP_MODEL_ADMISSION", "1");
    const test::ScopedEnv margin("VELKOR_GROUND_MARGIN_GB", "20");
    const auto backend = llama_backend();
    const TrialFolder trial;
    const fs::path meminfo = trial.dir.path() / "meminfo";
    const test::ScopedEnv machine("VELKOR_TEST_MEMINFO", meminfo.string());
    write_meminfo(meminfo, 64 * kGiB, 4 * kGiB);
    // Some 1.8 GiB to read, above the probe's limit of 1.5 GiB.
    const fs::path fits = unigram_model(trial.dir.path(), "fits.gguf", 16);
    const VocabVerdict loaded = vocabulary_verdict(fits);
    EXPECT_EQ(loaded.fault, std::nullopt);
    EXPECT_GT(loaded.memory, 3 * kGiB / 2);

    const fs::path other = unigram_model(trial.dir.path(), "other.gguf", 4);
    const VocabVerdict refused = vocabulary_verdict(other, nullptr, VocabTrialSeam{.reading_memory = 256 * kMiB});
    ASSERT_TRUE(refused.fault);
    EXPECT_TRUE(refused_reading(refused.fault, " before the memory the machine had free ran out (256 MiB when the "
                                               "check began)"));
    EXPECT_EQ(refused.fault->find("margin"), std::string::npos) << *refused.fault;
    EXPECT_EQ(refused.hint, std::nullopt);
}

// The list is written like the program's other files: the temporary files
// that writers killed part way left beside it (none holds them) are removed
// by the next write, an earlier release's names among them.
TEST(VocabTrial, TemporaryFilesOfKilledWritersAreRemoved) {
    const auto backend = llama_backend();
    const TrialFolder trial;
    const fs::path& home = trial.home;
    const fs::path cache = home / "cache";
    fs::create_directories(cache);
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const std::vector<std::string> left = {".velkor-00112233aabb.tmp",
                                           ".vocabulary-trials.tmp-" + std::to_string(gone) + "-0"};
    for (const std::string& name : left) std::ofstream(cache / name) << "velkor vocabulary trials 3\n";
    const fs::path model = byte_model(trial.dir.path(), "model.gguf");
    EXPECT_EQ(vocabulary_fault(model), std::nullopt);
    ASSERT_EQ(passed_entries(home).size(), 1U);
    for (const std::string& name : left) EXPECT_FALSE(fs::exists(cache / name)) << name;
}

// Loads started at once, each on a file of its own, in threads that share
// the list as processes do: every file that passed is remembered, however
// the trials end together; and several loads of one file leave one entry
// for it.
TEST(VocabTrial, LoadsAtOnceRememberEveryFile) {
    const auto backend = llama_backend();
    const TrialFolder trial;
    const fs::path& home = trial.home;
    constexpr int kFiles = 8, kRounds = 3, kSameFile = 3;
    std::size_t expected = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<fs::path> models;
        for (int i = 0; i < kFiles; ++i) {
            // Headers of their own, so that no trial waits for another.
            const auto n_ctx_train = static_cast<std::uint32_t>(1024 + 16 * (round * kFiles + i));
            models.push_back(byte_model(trial.dir.path(), fmt::format("model-{}-{}.gguf", round, i), n_ctx_train));
        }
        // The first file is loaded several times over.
        std::vector<fs::path> loads = models;
        for (int k = 1; k < kSameFile; ++k) loads.push_back(models.front());
        const auto faults = at_once(loads, [](const fs::path& m) { return vocabulary_fault(m); });
        for (std::size_t i = 0; i < loads.size(); ++i) EXPECT_EQ(faults[i], std::nullopt) << loads[i];
        expected += kFiles;
        EXPECT_EQ(passed_entries(home).size(), expected) << "round " << round;
    }
}

// What the machine does to a trial never refuses a sound file. A trial
// started while another thread holds a lock that reading a vocabulary takes
// (ggml's, as a model computing beside it does) finishes. A trial that
// cannot finish (its child stands still) lets the file load, with one
// warning, and is not remembered: the next load tries the file again.
TEST(VocabTrial, WhatTheMachineDoesToATrialNeverRefusesTheFile) {
    const auto backend = llama_backend();
    struct Row {
        std::string name;
        bool lock_held;   // by another thread, while the trial runs
        bool stop_child;  // the trial's child stands still from its start
    };
    const Row rows[] = {
        {"another thread holds ggml's lock", true, false},
        {"the trial's child stands still", false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TrialFolder trial;
        const fs::path& home = trial.home;
        const fs::path model = byte_model(trial.dir.path(), "model.gguf");
        testing::LogCapture log(kLogRuntime);
        const auto warnings = [&] {
            std::size_t n = 0;
            for (const auto& line : log.lines()) n += line.find("could not finish") != std::string::npos ? 1 : 0;
            return n;
        };
        std::optional<std::string> fault;
        {
            std::latch held(1), done(1);
            std::jthread holder;
            if (row.lock_held) {
                holder = std::jthread([&] {
                    ggml_critical_section_start();
                    held.count_down();
                    done.wait();
                    ggml_critical_section_end();
                });
                held.wait();
            }
            {
                const testing::StoppedChildren stopped(row.stop_child);
                fault = vocabulary_fault(model);
            }
            done.count_down();
        }
        EXPECT_EQ(fault, std::nullopt);
        if (!row.stop_child) {
            EXPECT_EQ(passed_entries(home).size(), 1U);
            EXPECT_EQ(warnings(), 0U) << ::testing::PrintToString(log.lines());
            continue;
        }
        EXPECT_TRUE(passed_entries(home).empty()) << "a trial that did not finish is not remembered";
        EXPECT_EQ(warnings(), 1U) << ::testing::PrintToString(log.lines());
        EXPECT_TRUE(log.contains("warning The vocabulary check of " + model.string() +
                                 " could not finish (the vocabulary trial stopped making progress); the model "
                                 "loads unchecked and is checked again at its next load"))
            << ::testing::PrintToString(log.lines());
        EXPECT_EQ(vocabulary_fault(model), std::nullopt);
        EXPECT_EQ(passed_entries(home).size(), 1U) << "tried again, and remembered";
        EXPECT_EQ(warnings(), 1U);
    }
}

}  // namespace
}  // namespace velkor::model
