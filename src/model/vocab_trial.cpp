#include "model/vocab_trial.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <llama.h>

#include "model/bounded_child.hpp"
#include "model/gguf.hpp"
#include "model/llama_handles.hpp"
#include "model/log.hpp"
#include "model/memory_budget.hpp"
#include "model/trial_list.hpp"
#include "sorvane/llama_util.hpp"
#include "types/digest.hpp"
#include "types/encoding.hpp"
#include "types/env.hpp"

namespace velkor::model {
namespace {

// The bounds of one trial. llama.cpp reads a vocabulary of 262 144 tokens in
// under two seconds of CPU time and 150 MB here, and the probe adds some
// milliseconds. A tokenizer that loops without end fills the memory limit
// within seconds, or meets the CPU limit. The trial runs in a fresh image of
// the program (bounded::Entry), so it holds no lock of this process's
// threads and never stands still on its own, and its CPU time is its work's:
// a busy machine makes it take longer on the clock, not in CPU time. So a
// trial past its CPU limit refuses the file; one that goes on getting CPU
// time runs on past its clock limit, slowly, until it is done or meets its
// CPU limit; one that stops getting CPU time, or meets its stall limit, did
// not finish, which tells nothing of the file: the model then loads untried,
// with a warning, and is tried again at its next load.
//
// The work grows with the metadata, which holds the vocabulary. Measured
// here (an AMD EPYC, the whole trial, its start included): 0.09 s for
// llama's sentencepiece vocabulary of 32 000 tokens (0.7 MB of metadata),
// 0.6 s for qwen2's of 151 643 tokens and its merges (5.9 MB): 0.1 s a MB.
// The sanitizer build runs the trial in the sanitized program (the child is
// a fresh image of it), whose allocator llama.cpp's many small allocations
// go through: 0.2 s and 1.9 s, 0.3 s a MB. The CPU limit, 20 s and 8 s a
// MiB, is 25 times that figure a MiB and a hundred times the fixed one; the
// clock limit keeps twice its room for a machine that stops the child above
// it. The address space it adds grows likewise: 5 MiB for the sentencepiece
// vocabulary, 50 MiB for qwen2's, 314 MiB for a million tokens (32 MB of
// metadata), some 10 MiB a MiB; the memory limit of the probe, 1 GiB and
// 32 MiB a MiB (up to the 64 MiB of metadata that the largest vocabularies
// stay far below), is three times that above a sound vocabulary's, which a
// tokenizer that loops without end still fills in seconds. It holds from the
// moment the vocabulary is loaded, above what loading it took.
//
// Loading the vocabulary may take far more than its bytes: llama.cpp's
// unigram (UGM, "t5") tokenizer builds a trie node of some 115 bytes for
// every byte of token text. The load in this process would take the same, so
// while the child reads the vocabulary its limit is what the machine can
// give (memory_plan, below), never less than the probe's, and its watcher
// ends it where the machine's available memory meets the ground margin. A
// vocabulary that meets either is refused for want of memory, which is the
// machine's verdict, not the file's; one that fits is measured, and the load
// counts what it took.
bounded::Limits limits_for(std::uint64_t metadata_bytes) {
    const std::uint64_t mib = metadata_bytes >> 20;
    const std::uint64_t memory_mib = 1024 + 32 * std::min<std::uint64_t>(mib, 64);
    return bounded::on_shared_machine({static_cast<rlim_t>(20 + 8 * mib),
                                       std::chrono::seconds{static_cast<std::int64_t>(120 + 16 * mib)},
                                       static_cast<rlim_t>(memory_mib << 20), std::chrono::seconds{3}});
}
const std::string kStep = "the vocabulary trial";

// The memory a trial may take: what the machine has free beyond the ground
// margin, as load admission reads it (memory_budget.hpp), when that can be
// read; the child may add that much while it reads the vocabulary, and never
// less than the probe's limit, and it watches the machine's available memory
// against the margin throughout. With admission skipped
// (VELKOR_SKIP_MODEL_ADMISSION) no margin is kept, as with a margin of 0:
// the child may add what the machine has free, and the machine is not
// watched; whoever skips admission takes the machine's memory on
// themselves. On a machine whose memory cannot be read the child keeps its
// own limit.
struct MemoryPlan {
    std::uint64_t reading = 0;  // the child's limit while it reads
    bool watch = false;         // the machine's available memory is watched
    std::uint64_t margin = 0;   // the ground margin kept; 0: none
    std::uint64_t free = 0;     // beyond the margin, when the trial began
    std::uint64_t available = 0;  // the machine's available memory then; 0: unknown
};

MemoryPlan memory_plan(std::uint64_t probe, const VocabTrialSeam& seam) {
    MemoryPlan plan;
    plan.margin = kept_margin();
    const MemoryReading memory = read_system_memory();
    plan.watch = memory.total != 0 && plan.margin != 0;
    plan.available = memory.total != 0 ? memory.available : 0;
    plan.free = memory.available > plan.margin ? memory.available - plan.margin : 0;
    if (seam.reading_memory) {
        plan.free = *seam.reading_memory;
        plan.reading = *seam.reading_memory;
    } else {
        plan.reading = memory.total == 0 ? probe : std::max(probe, plan.free);
    }
    return plan;
}

// What reading a vocabulary that did not fit was seen to take: the most its
// child held, or, where that could not be measured, more than the limit it
// met. Nothing when no trial ran: the machine had nothing free beyond the
// margin.
struct Taken {
    std::uint64_t bytes = 0;
    bool beyond = false;  // more than `bytes`, the limit
};

// How a vocabulary that did not fit in the memory the machine has free is
// refused, with the margin's hint where the margin kept what it may have
// needed.
VocabVerdict no_room(const MemoryPlan& plan, std::optional<Taken> taken) {
    const std::string prefix = "the model's vocabulary needs more memory than this machine has free: ";
    VocabVerdict out;
    if (!taken) {
        out.fault = prefix + fmt::format("the machine has nothing free beyond the ground margin of {}",
                                         format_memory(plan.margin));
    } else {
        out.memory = taken->bytes;
        const std::string took = (taken->beyond ? "more than " : "") + format_memory(taken->bytes);
        const std::string ran_out = plan.margin != 0
                                        ? fmt::format("the memory free beyond the ground margin of {}",
                                                      format_memory(plan.margin))
                                        : std::string("the memory the machine had free");
        out.fault = prefix + fmt::format("reading it took {} before {} ran out ({} when the check began)", took,
                                         ran_out, format_memory(plan.free));
    }
    // Without the margin it may have fitted: what it took is less than the
    // machine had free.
    if (plan.margin != 0 && plan.available != 0 && (!taken || taken->bytes < plan.available)) {
        out.hint = MarginHint{plan.margin, false};
    }
    return out;
}

// The bytes of the file's metadata (below).
std::uint64_t metadata_size(const std::filesystem::path& path);

// The child's verdict, the first byte of its result.
enum Verdict : std::uint8_t {
    kPassed = 'P',
    kNotLoaded = 'N',  // llama.cpp refused the file with an error of its own
    kRefused = 'F',    // followed by the reason
    kNoRoom = 'M',     // the vocabulary does not fit in the memory free; followed by what it had taken
    // An allocation failed while the probe ran, and the probe then passed or
    // was refused for another reason: either may be the limit's doing.
    // Followed by what the probe came to.
    kMemoryUnsure = 'U',
};

// The child's exit status when it went past its memory limit unnoticed by
// the allocator (3 is the one of a child whose parent stopped listening).
constexpr int kPastMemory = 4;

// ---------------------------------------------------------------- the probe

std::string utf8(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

struct ProbeText {
    std::string text;
    std::string label;                 // how a reason names it: U+00C3, or the text quoted
    std::vector<char32_t> characters;  // the characters it is made of, each tried alone when it fails
};

ProbeText character(char32_t cp) {
    return {utf8(cp), fmt::format("U+{:04X}", static_cast<std::uint32_t>(cp)), {}};
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

// Ordinary text: several scripts, accents, emoji with joiners and skin
// tones, code with tabs and line ends, runs of spaces, and the special-token
// texts of common chat templates.
const char* const kSamples[] = {
    "Hello, world! The quick brown fox jumps over the lazy dog.",
    "na\u00efve caf\u00e9, d\u00e9j\u00e0 vu, \u00c6r\u00f8sk\u00f8bing, fa\u00e7ade, \u00fcber, se\u00f1or, "
    "\u0141\u00f3d\u017a",
    "\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440! \u0393\u03b5\u03b9\u03ac \u03c3\u03bf\u03c5 "
    "\u03ba\u03cc\u03c3\u03bc\u03b5. \u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd. "
    "\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645. "
    "\u0928\u092e\u0938\u094d\u0924\u0947 \u0926\u0941\u0928\u093f\u092f\u093e",
    "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8\u3001\u4e2d\u6587\u6587\u672c\uff0c"
    "\ud55c\uad6d\uc5b4 \ud14d\uc2a4\ud2b8",
    "emoji \U0001F600\U0001F44D\U0001F3FD \U0001F1EB\U0001F1F7 "
    "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466 \u2713 \u2605 \u2192",
    "code:\n\tif (x != 0) { return a[i] * 2; }\r\n  # note\n\n",
    "   spaces   before and after   ",
    "1234567890 3.14159 1e-9 0x1F $5 100%",
    "<|im_start|>user\nhi<|im_end|>\n<|im_start|>assistant\n<think>\n</think>\n\n",
    "<s>[INST] hi [/INST]</s><|endoftext|>",
};

std::vector<ProbeText> make_probe() {
    std::vector<ProbeText> out;
    const auto group = [&](const std::vector<char32_t>& characters) {
        ProbeText p;
        for (const char32_t cp : characters) p.text += utf8(cp);
        p.label = fmt::format("U+{:04X} to U+{:04X}", static_cast<std::uint32_t>(characters.front()),
                              static_cast<std::uint32_t>(characters.back()));
        p.characters = characters;
        out.push_back(std::move(p));
    };
    // Every character of one and two bytes, 64 to a text: every byte value
    // below 0x80, and every lead byte of two with every continuation byte.
    for (char32_t first = 0; first < 0x800; first += 64) {
        std::vector<char32_t> row;
        for (char32_t cp = first; cp < first + 64; ++cp) row.push_back(cp);
        group(row);
    }
    // For each lead byte of three and of four, characters at both ends and in
    // the middle of its range, rare enough that some are no vocabulary's
    // token, so that the lead byte is looked up.
    for (std::uint32_t lead = 0xE0; lead <= 0xEF; ++lead) {
        const std::uint32_t lo = lead == 0xE0 ? 0xA0 : 0x80;
        const std::uint32_t hi = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
        std::vector<char32_t> row;
        for (const std::uint32_t second : {lo, (lo + hi) / 2, hi}) {
            for (const std::uint32_t third : {0x80U, 0xA5U, 0xBFU}) {
                row.push_back(((lead & 0x0F) << 12) | ((second & 0x3F) << 6) | (third & 0x3F));
            }
        }
        group(row);
    }
    for (std::uint32_t lead = 0xF0; lead <= 0xF4; ++lead) {
        const std::uint32_t lo = lead == 0xF0 ? 0x90 : 0x80;
        const std::uint32_t hi = lead == 0xF4 ? 0x8F : 0xBF;  // nothing past U+10FFFF
        std::vector<char32_t> row;
        for (const std::uint32_t second : {lo, hi}) {
            for (const std::uint32_t third : {0x80U, 0xBFU}) {
                for (const std::uint32_t fourth : {0x80U, 0xBFU}) {
                    row.push_back(((lead & 0x07) << 18) | ((second & 0x3F) << 12) | ((third & 0x3F) << 6) |
                                  (fourth & 0x3F));
                }
            }
        }
        group(row);
    }
    for (const char* sample : kSamples) out.push_back({sample, quoted(sample), {}});
    return out;
}

const std::vector<ProbeText>& probe_texts() {
    static const std::vector<ProbeText> probe = make_probe();
    return probe;
}

// ---------------------------------------------------------------- the child

// Thrown in the child with the reason the vocabulary is refused.
struct Refusal {
    std::string reason;
    bool memory = false;  // went past the memory limit
};

// Nothing the child prints reaches the terminal (a copy of this process's
// unwritten output included). An abort's message goes to the log records
// (the bounded child's own abort callback, which also tells the parent when
// the abort followed an allocation that failed).
void quiet_child() { bounded::silence_output(); }

std::vector<llama_token> tokenize_probe(const llama_vocab* vocab, const std::string& text, bool add_special,
                                        bool parse_special) {
    std::string error;
    auto tokens = sorvane::tokenize(vocab, text, add_special, parse_special, error);
    if (!tokens) throw std::runtime_error(error);
    return std::move(*tokens);
}

// In the child: the memory limit of the probe, as the parent set it from the
// file's metadata.
rlim_t g_memory = 0;

std::string past_memory(const std::string& doing, rlim_t memory) {
    return fmt::format("{} went past its memory limit of {} MiB", doing, memory >> 20);
}
std::string past_memory(const std::string& doing) { return past_memory(doing, g_memory); }

// In the child: what it held when the trial began, the base of what the
// trial takes.
std::size_t g_base_resident = 0;
std::size_t g_base_space = 0;

// What the trial has taken so far: its resident memory's growth, or its
// address space's where that is larger (what a limit on it meets first). The
// address sanitizer reserves address space far ahead of its use: there the
// resident memory alone counts.
std::uint64_t taken_now() {
    const std::size_t resident = bounded::statm_bytes(1);
    std::uint64_t taken = resident > g_base_resident ? resident - g_base_resident : 0;
#if !defined(__SANITIZE_ADDRESS__)
    const std::size_t space = bounded::statm_bytes(0);
    if (space > g_base_space) taken = std::max<std::uint64_t>(taken, space - g_base_space);
#endif
    return taken;
}

// The most the trial has held: the peak of what taken_now() measures, from
// the peaks the kernel keeps. A trial that met its limit holds little once
// llama.cpp has given back what it had taken; its peak is what it held.
std::uint64_t held_most() {
    const bounded::Peaks peaks = bounded::peak_bytes();
    std::uint64_t held = taken_now();
    if (peaks.resident > g_base_resident) held = std::max<std::uint64_t>(held, peaks.resident - g_base_resident);
#if !defined(__SANITIZE_ADDRESS__)
    if (peaks.space > g_base_space) held = std::max<std::uint64_t>(held, peaks.space - g_base_space);
#endif
    return held;
}

// The child's verdict that the vocabulary does not fit, with the most it
// held (0: it could not be measured): what the trial gives back, or what its
// watcher sends. Made without allocating.
struct NoRoom {
    explicit NoRoom(std::uint64_t taken) {
        bytes[0] = static_cast<char>(kNoRoom);
        for (int i = 0; i < 8; ++i) bytes[1 + i] = static_cast<char>(taken >> (8 * i));
    }
    std::string_view view() const { return {bytes, sizeof bytes}; }
    char bytes[9];
};

// In the child: the machine's margin that its watcher holds, when it does.
std::optional<std::uint64_t> g_machine_margin;

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer takes no address-space limit (bounded_child.cpp), so
// under it the watcher watches the child's resident memory instead: its
// growth past `g_watch_base`, against `g_watch_limit`.
std::atomic<std::size_t> g_watch_base{0};
std::atomic<std::size_t> g_watch_limit{0};
#endif

// In the child: a thread that looks every 2 ms at the machine's available
// memory, read as load admission reads it, and ends the trial as soon as it
// is below the ground margin: the machine's verdict that the vocabulary does
// not fit, sent with what the trial had taken. Trials that run at once, in
// this program or in others, each see the memory that all of them take, and
// are ended together at the margin, however much each one's own limit gave
// it. Under the address sanitizer it also holds the child's resident
// memory to `limit`. It allocates nothing: it may run when the child's
// limit is all but spent.
void start_watcher([[maybe_unused]] std::uint64_t limit) {
#if defined(__SANITIZE_ADDRESS__)
    g_watch_base = bounded::statm_bytes(1);
    g_watch_limit = limit;
#else
    if (!g_machine_margin) return;
#endif
    try {
        std::thread([] {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds{2});
                if (g_machine_margin) {
                    const MemoryReading memory = read_system_memory();
                    if (memory.total != 0 && memory.available < *g_machine_margin) {
                        bounded::send_record(bounded::kResult, NoRoom(held_most()).view());
                        ::_exit(0);
                    }
                }
#if defined(__SANITIZE_ADDRESS__)
                if (bounded::statm_bytes(1) > g_watch_base + g_watch_limit) ::_exit(kPastMemory);
#endif
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had (the limit on processes): the trial runs
        // unwatched, bound by its own limits.
    }
}

// In the child, once the vocabulary is loaded: the probe may add `g_memory`
// to what the child holds now, and no more than the child was given to read
// the vocabulary with, so that a tokenizer that loops without end meets the
// probe's limit as soon as it would have without the room the reading had.
// False when the reading's limit is the lower and holds on: the probe then
// runs within what the machine had free, and running out of it is the
// machine's verdict, not the tokenizer's.
bool bound_the_probe() {
#if defined(__SANITIZE_ADDRESS__)
    const std::size_t now = bounded::statm_bytes(1);
    if (now == 0) return true;
    if (now + g_memory >= g_watch_base + g_watch_limit) return false;
    // The base first: the watcher never holds the probe's limit over the
    // reading's base.
    g_watch_base = now;
    g_watch_limit = g_memory;
#else
    rlimit memory{};
    const std::size_t now = bounded::statm_bytes(0);
    if (now == 0 || ::getrlimit(RLIMIT_AS, &memory) != 0) return true;
    const rlim_t probe = static_cast<rlim_t>(now) + g_memory;
    if (memory.rlim_cur != RLIM_INFINITY && probe >= memory.rlim_cur) return false;
    const rlimit lowered{probe, probe};
    ::setrlimit(RLIMIT_AS, &lowered);
#endif
    return true;
}

// The byte of `probe` that fails on its own the way the whole did, if one does.
std::optional<std::uint8_t> failing_byte(const llama_vocab* vocab, const std::string& probe, bool add_special,
                                         bool parse_special, const std::string& what) {
    if (probe.size() < 2) return std::nullopt;
    for (const char c : probe) {
        try {
            tokenize_probe(vocab, std::string(1, c), add_special, parse_special);
        } catch (const std::bad_alloc&) {
            return std::nullopt;
        } catch (const std::exception& e) {
            if (e.what() == what) return static_cast<std::uint8_t>(c);
        }
    }
    return std::nullopt;
}

// How sorvane::tokenize reports a token that llama.cpp's tokenizer looked up
// and the vocabulary does not have.
constexpr std::string_view kNoToken = "the model's vocabulary has no token for part of the text";

void try_text(const llama_vocab* vocab, const ProbeText& probe, bool add_special, bool parse_special) {
    std::vector<llama_token> tokens;
    try {
        tokens = tokenize_probe(vocab, probe.text, add_special, parse_special);
    } catch (const std::bad_alloc&) {
        throw Refusal{past_memory("tokenizing the probe text " + probe.label), true};
    } catch (const std::exception& e) {
        const std::string what = e.what();
        // A token text the tokenizer looked up and did not find: the byte's.
        const auto no_token = [&](const char* its) {
            return fmt::format("tokenizer.ggml.tokens, of {} tokens, has no token for {}",
                               llama_vocab_n_tokens(vocab), its);
        };
        const bool missing = what.starts_with(kNoToken);
        if (const auto byte = failing_byte(vocab, probe.text, add_special, parse_special, what)) {
            throw Refusal{fmt::format("tokenizing the probe text {} failed on its byte 0x{:02X}: {}", probe.label,
                                      *byte, missing ? no_token("that byte") : what)};
        }
        if (missing && probe.text.size() == 1) {
            throw Refusal{fmt::format("tokenizing the probe text {} failed: {}", probe.label,
                                      no_token(fmt::format("its byte 0x{:02X}",
                                                           static_cast<std::uint8_t>(probe.text[0])).c_str()))};
        }
        throw Refusal{fmt::format("tokenizing the probe text {} failed: {}", probe.label, what)};
    }
    const std::int32_t n_vocab = llama_vocab_n_tokens(vocab);
    for (const llama_token t : tokens) {
        if (t < 0 || t >= n_vocab) {
            throw Refusal{fmt::format("tokenizing the probe text {} gave the token {}, which is not in the "
                                      "vocabulary of {} tokens",
                                      probe.label, t, n_vocab)};
        }
        std::string error;
        try {
            if (!sorvane::token_piece(vocab, t, error)) throw std::runtime_error(error);
        } catch (const std::exception& e) {
            throw Refusal{fmt::format("turning the token {} back into text failed: {}", t, e.what())};
        }
    }
}

void try_probe(const llama_vocab* vocab, const ProbeText& probe, bool add_special, bool parse_special) {
    try {
        try_text(vocab, probe, add_special, parse_special);
    } catch (const Refusal& r) {
        // The character that fails alone is the one to name (a text that ran
        // out of memory is not tried again, a character at a time).
        if (r.memory) throw;
        for (const char32_t cp : probe.characters) try_text(vocab, character(cp), add_special, parse_special);
        throw;
    }
}

// In the child: loads the vocabulary, reports that it did with the memory
// that reading it took, then tries the probe the ways the program tokenizes
// (a prompt: special tokens added and their texts read as tokens; a
// fragment: neither) and turns every token back into text.
//
// While it reads the vocabulary the child is under the memory the machine can
// give (`reading`), and its watcher holds the machine to `margin` when it is
// set; an allocation that fails then means that the vocabulary does not fit
// there, whatever llama.cpp made of the failure (no model, an error, or a
// model all the same). The probe then runs under its own limit, where that is
// the lower.
std::string run_trial(const std::filesystem::path& path, std::uint64_t reading, std::uint64_t probe,
                      std::optional<std::uint64_t> margin) {
    quiet_child();
    g_memory = static_cast<rlim_t>(probe);
    g_machine_margin = margin;
    g_base_resident = bounded::statm_bytes(1);
    // The address space counts from where the child's limit does, what the
    // program's start took before the trial included.
    g_base_space = bounded::statm_bytes(0);
    if (rlimit space{}; ::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY &&
                        space.rlim_cur >= reading) {
        g_base_space = std::min<std::size_t>(g_base_space, space.rlim_cur - reading);
    }
    start_watcher(reading);
    bounded::Encoder result;
    llama_model_params params = llama_model_default_params();
    params.vocab_only = true;
    params.n_gpu_layers = 0;
    const auto did_not_fit = [] { return std::string(NoRoom(held_most()).view()); };
    // The child ends right after the trial: the vocabulary is never freed.
    const llama_model* model = nullptr;
    try {
        model = llama_model_load_from_file(path.c_str(), params);
    } catch (const std::bad_alloc&) {
        return did_not_fit();
    } catch (const std::exception& e) {
        if (bounded::allocation_failed()) return did_not_fit();
        result.byte(kRefused);
        result.text(fmt::format("the vocabulary could not be read: {}", e.what()));
        return result.take();
    }
    if (bounded::allocation_failed()) return did_not_fit();
    if (model == nullptr) {
        result.byte(kNotLoaded);
        return result.take();
    }
    // What reading it took at its peak: what a load of the model takes for it.
    bounded::Encoder set_up;
    set_up.u64(held_most());
    const bool own_limit = bound_the_probe();
    bounded::send_record(bounded::kSetUp, set_up.take());
    const llama_vocab* vocab = llama_model_get_vocab(model);
    try {
        for (const ProbeText& probe : probe_texts()) {
            if (probe.characters.empty()) {
                try_probe(vocab, probe, true, true);
                try_probe(vocab, probe, false, true);
            }
            try_probe(vocab, probe, false, false);
        }
    } catch (const Refusal& r) {
        // Under the memory the machine had free, running out of it is the
        // machine's verdict.
        if (!own_limit && bounded::allocation_failed()) return did_not_fit();
        // A memory refusal is the probe's own: under the probe's limit, a
        // sound tokenizer never comes near it. Any other refusal after an
        // allocation failed may be the limit's doing.
        if (!r.memory && bounded::allocation_failed()) {
            result.byte(kMemoryUnsure);
            result.text(r.reason);
            return result.take();
        }
        result.byte(kRefused);
        result.text(r.reason);
        return result.take();
    }
    if (bounded::allocation_failed()) {
        if (!own_limit) return did_not_fit();
        result.byte(kMemoryUnsure);
        result.text("");  // it passed all the same
        return result.take();
    }
    result.byte(kPassed);
    return result.take();
}

// The trial's child runs this, in a fresh image of the program: the argument
// holds the file's path, the memory it may add while it reads the vocabulary
// (its limit, which the child is under from its start), the probe's, and the
// machine's margin that its watcher holds, if it does.
std::string trial_entry(std::string_view argument) {
    bounded::Decoder d(argument);
    const std::string path = d.text();
    const std::uint64_t reading = d.u64();
    const std::uint64_t probe = d.u64();
    const bool watch = d.byte() != 0;
    const std::uint64_t margin = d.u64();
    const auto backend = llama_backend();
    return run_trial(std::filesystem::path(path), reading, probe,
                     watch ? std::optional<std::uint64_t>(margin) : std::nullopt);
}

const bounded::Entry kTrialEntry{"vocabulary-trial", &trial_entry};

// ---------------------------------------------------------------- the parent

// Hands the child's log lines to this process's loggers: the account of a
// refused vocabulary. llama.cpp's last error among them is not kept for the
// next failure of this thread.
void replay(const bounded::ChildRun& run) {
    bounded::replay_lines(run.records);
    clear_llama_error();
}

// Whether the child ended on the resident watcher of the sanitizer build.
bool ended_past_memory(const bounded::ChildRun& run) {
    return !run.stopped && WIFEXITED(run.status) && WEXITSTATUS(run.status) == kPastMemory;
}

// Why a child that gave no verdict ended.
std::string ending_reason(const bounded::ChildRun& run, const bounded::Limits& limits, bool loaded) {
    const std::string doing = loaded ? "tokenizing a probe text" : "reading the vocabulary";
    if (ended_past_memory(run)) return past_memory(doing, limits.memory_bytes);
    if (!run.stopped && WIFSIGNALED(run.status)) {
        switch (WTERMSIG(run.status)) {
            case SIGABRT: return fmt::format("llama.cpp aborted while {}", doing);
            case SIGSEGV:
            case SIGBUS: return fmt::format("llama.cpp crashed while {}", doing);
            default: break;
        }
    }
    return bounded::ending_of(run, limits, {doing, kStep, "llama.cpp"}).first;
}

// ---------------------------------------------------------------- files that passed

// A trial reads the vocabulary once more, and for a memory-mapped model that
// is most of what llama.cpp's own load does. So a file whose vocabulary
// passed is remembered in the data root, with the memory that reading it
// took, and tried again only when what the trial read may have changed. An
// entry holds the SHA-256 of the file's header from its start to the end of
// the metadata (the key/value pairs hold the whole vocabulary, so that digest
// decides) and the file's identity (device, inode, size, modification and
// change times, to the nanosecond), which tells whose entry it is, then the
// bytes its vocabulary took: the list keeps one entry per file (device and
// inode), brought up to date when its times changed (a `touch`) and the
// header did not. A refusal is never remembered, nor a file that llama.cpp
// refused before its vocabulary was tried. The list is a cache: when it
// cannot be read or written, every load is tried; a list of an earlier form
// (whose entries hold no figure) is taken as empty, so each of its files is
// tried once more.
//
// Loads in several processes share the list. It is read, changed and renamed
// under a lock, and a trial runs under a lock of its header's own, so that a
// second load of the same file waits for the first and then finds it
// remembered. Both are locks on a byte of one lock file beside the list (byte
// 0 for the list, a byte picked by the header's digest for a trial) held by
// an open file description, so threads of one process exclude each other as
// processes do; a child forked while one is held (another file's trial)
// holds it too until it starts the program anew or ends. A lock that cannot
// be had (a file system without locks) is done without, at the cost of a
// second trial or a lost entry.
constexpr std::string_view kPassedHeader = "velkor vocabulary trials 4\n";  // names the probe's version too
constexpr std::size_t kPassedKept = 256;
constexpr std::uintmax_t kPassedMaxBytes = 64 * 1024;
// Metadata longer than this is not remembered; the largest vocabularies take
// a few MiB.
constexpr std::uint64_t kHeaderMaxBytes = std::uint64_t{64} << 20;

std::optional<std::filesystem::path> passed_list() { return trial_list::path_of("vocabulary-trials"); }

// The digest of the header up to the end of its metadata: magic, version,
// counts and every key/value pair. Nothing when that header cannot be read
// or is longer than kHeaderMaxBytes.
std::optional<std::string> header_digest(int fd, std::uint64_t file_size) {
    const auto size = gguf_metadata_end(fd, file_size);
    if (!size || *size > kHeaderMaxBytes) return std::nullopt;
    types::Sha256 sha;
    if (!trial_list::hash_prefix(sha, fd, *size)) return std::nullopt;
    return types::hex_encode(sha.finish());
}

// What `read` gives of the regular file at `path`, open for reading, and
// its status; the value of nothing when it is no regular file or cannot be
// opened.
template <class Read>
auto read_regular_file(const std::filesystem::path& path, Read&& read) {
    using Result = decltype(read(0, std::declval<const struct stat&>()));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Result{};
    Result out{};
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) out = read(fd, st);
    ::close(fd);
    return out;
}

// What the list records of the file at `path`: the digest of its header and
// its identity, read from one open file. Nothing when it is no regular file
// or its header cannot be read (such a file is tried on every load).
std::optional<std::string> entry_of(const std::filesystem::path& path) {
    return read_regular_file(path, [](int fd, const struct stat& st) -> std::optional<std::string> {
        const auto digest = header_digest(fd, static_cast<std::uint64_t>(st.st_size));
        if (!digest) return std::nullopt;
        return fmt::format("{} {} {} {} {}.{:09} {}.{:09}", *digest, st.st_dev, st.st_ino, st.st_size,
                           st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    });
}

// A line of the list: the entry, and the memory its vocabulary took.
struct Passed {
    std::string entry;
    std::uint64_t memory = 0;
};

// The list's lines that read as such: six fields of the entry and a figure.
std::vector<Passed> passed_entries(const std::filesystem::path& list) {
    std::vector<Passed> out;
    for (const std::string& line : trial_list::read(list, kPassedHeader, kPassedMaxBytes)) {
        const auto last = line.rfind(' ');
        if (last == std::string::npos || std::count(line.begin(), line.end(), ' ') != 6) continue;
        const auto memory = types::parse_unsigned(std::string_view(line).substr(last + 1));
        if (!memory) continue;
        out.push_back({line.substr(0, last), *memory});
    }
    return out;
}

// The header digest an entry begins with, and the file (device and inode)
// that follows it.
std::string_view digest_part(std::string_view entry) { return entry.substr(0, entry.find(' ')); }

std::string_view file_part(std::string_view entry) {
    const auto dev = entry.find(' ');
    const auto ino = dev == std::string_view::npos ? dev : entry.find(' ', dev + 1);
    const auto end = ino == std::string_view::npos ? ino : entry.find(' ', ino + 1);
    if (end == std::string_view::npos) return {};
    return entry.substr(dev + 1, end - dev - 1);
}

// What the list knows of an entry: the entry itself, with its figure, or an
// entry of the same header (another file, or this one before its times
// changed), whose figure holds for the same vocabulary.
struct Known {
    std::optional<std::uint64_t> listed;
    std::optional<std::uint64_t> same_header;

    // The figure that holds for the entry, from either.
    std::optional<std::uint64_t> figure() const { return listed ? listed : same_header; }
};

Known known(const std::filesystem::path& list, const std::string& entry) {
    Known found;
    for (const Passed& k : passed_entries(list)) {
        if (k.entry == entry) return {k.memory, std::nullopt};
        if (digest_part(k.entry) == digest_part(entry)) found.same_header = k.memory;
    }
    return found;
}

// The byte whose lock a trial of the header in `entry` holds.
off_t trial_byte(const std::string& entry) {
    return 1 + static_cast<off_t>(std::stoul(entry.substr(0, 8), nullptr, 16) & 0x7FFFFFFF);
}

// Adds the entry with its figure, in place of any other of the same file.
void remember_passed(const std::filesystem::path& list, const std::string& entry, std::uint64_t memory) {
    try {
        const trial_list::ByteLock lock(list, trial_list::kListByte, nullptr);
        std::vector<Passed> known = passed_entries(list);
        std::erase_if(known, [&](const Passed& k) { return file_part(k.entry) == file_part(entry); });
        if (known.size() >= kPassedKept) known.erase(known.begin(), known.end() - (kPassedKept - 1));
        known.push_back({entry, memory});
        std::vector<std::string> lines;
        for (const Passed& k : known) lines.push_back(fmt::format("{} {}", k.entry, k.memory));
        trial_list::write(list, kPassedHeader, lines);
    } catch (...) {
        // Only a cache: the next load is tried again.
    }
}

// The bytes of the file's metadata, 0 when its header cannot be read (llama.cpp
// then refuses the file itself).
std::uint64_t metadata_size(const std::filesystem::path& path) {
    return read_regular_file(path, [](int fd, const struct stat& st) {
        return gguf_metadata_end(fd, static_cast<std::uint64_t>(st.st_size)).value_or(0);
    });
}

// The verdict on the vocabulary; `probed` tells whether it was loaded and
// passed the probe (not so when llama.cpp refused the file with an error of
// its own, nor when the trial could not tell).
VocabVerdict try_vocabulary(const std::filesystem::path& path, const CancelFlag& cancel, const VocabTrialSeam& seam,
                            bool& probed) {
    probed = false;
    // A child that cannot be started (bounded::CouldNotStart) tells nothing
    // of the file: the caller decides what the load does then.
    const bounded::Limits probe = limits_for(metadata_size(path));
    const MemoryPlan plan = memory_plan(probe.memory_bytes, seam);
    // The machine's verdict, that the vocabulary does not fit in the memory
    // it has free; nothing of llama.cpp's account of a failed allocation is
    // kept.
    const auto does_not_fit = [&](std::optional<Taken> taken) {
        clear_llama_error();
        return no_room(plan, taken);
    };
    // Past the limit it met, where the child could not say what it held.
    const Taken past_limit{plan.reading, true};
    if (plan.watch && plan.free == 0 && !seam.reading_memory) return does_not_fit(std::nullopt);
    bounded::Limits limits = probe;
    limits.memory_bytes = static_cast<rlim_t>(plan.reading);
    // A trial that a busy machine holds up goes on; the load says once why
    // it waits.
    const bounded::Slow slow = [&](std::chrono::seconds clock, double cpu) {
        model_logger(kLogRuntime)
            ->info("The vocabulary check of {} is slow: the machine is busy, and gave it {:.1f} s of CPU time in {} "
                   "s; the load waits for it, up to its CPU time limit of {} s",
                   path.string(), cpu, clock.count(), limits.cpu_seconds);
    };
    bounded::Encoder argument;
    argument.text(path.string());
    argument.u64(limits.memory_bytes);
    argument.u64(probe.memory_bytes);
    argument.byte(plan.watch ? 1 : 0);
    argument.u64(plan.margin);
    const bounded::ChildRun run = bounded::run_in_child(limits, {"the vocabulary trial", kStep, "llama.cpp"},
                                                        kTrialEntry, argument.take(), cancel, slow);
    // What reading the vocabulary took, once the child said it had read it.
    std::uint64_t taken = 0;
    // A trial that could not finish, or cannot tell its memory limit's doing
    // from the file's, refuses nothing and is not remembered.
    const auto unfinished = [&](const std::string& why) {
        model_logger(kLogRuntime)
            ->warn("The vocabulary check of {} could not finish ({}); the model loads unchecked and is checked "
                   "again at its next load",
                   path.string(), why);
        clear_llama_error();
        return VocabVerdict{std::nullopt, taken};
    };
    const auto met_probe_limit = [&](const std::string& then) {
        return fmt::format("the probe met its memory limit of {} MiB{}", probe.memory_bytes >> 20,
                           then.empty() ? "" : ", then " + then);
    };
    const auto refused = [&](std::string why) {
        replay(run);
        return VocabVerdict{std::move(why), taken};
    };
    bool loaded = false;
    bool failed_reading = false;  // an allocation failed before the vocabulary was loaded
    for (const bounded::Record& r : run.records) {
        if (r.tag == bounded::kSetUp) {
            loaded = true;
            try {
                taken = bounded::Decoder(r.payload).u64();
            } catch (const bounded::Failure&) {
            }
        }
        if (r.tag == bounded::kPastMemory && !loaded) failed_reading = true;
        if (r.tag != bounded::kResult || run.stopped) continue;
        try {
            bounded::Decoder d(r.payload);
            switch (d.byte()) {
                case kPassed: probed = true; return {std::nullopt, taken};
                case kNotLoaded: return {std::nullopt, taken};
                case kNoRoom: {
                    const std::uint64_t held = d.u64();
                    return does_not_fit(held != 0 ? Taken{held} : past_limit);
                }
                case kRefused: return refused(d.text());
                case kMemoryUnsure: return unfinished(met_probe_limit(d.text()));
                default: break;
            }
        } catch (const bounded::Failure&) {
        }
        break;
    }
    if (bounded::busy_ending(run)) return unfinished(ending_reason(run, probe, loaded));
    // The limit met while reading, where the child could not say what it had
    // taken (it crashed, or the sanitizer build's watcher ended it).
    if (!run.stopped && !loaded && (failed_reading || ended_past_memory(run))) return does_not_fit(past_limit);
    // An allocation failed while the probe ran, and the child then crashed or
    // failed: the limit may have done that. The sanitizer build's watcher
    // ending the probe is the probe's own memory refusal.
    if (!run.stopped && loaded && run.bound == bounded::Bound::Memory && !ended_past_memory(run)) {
        return unfinished(met_probe_limit(ending_reason(run, probe, loaded)));
    }
    return refused(ending_reason(run, probe, loaded));
}

}  // namespace

VocabVerdict vocabulary_verdict(const std::filesystem::path& path, const CancelFlag& cancel) {
    return vocabulary_verdict(path, cancel, VocabTrialSeam{});
}

std::optional<std::uint64_t> remembered_vocabulary(const std::filesystem::path& path) {
    const auto list = passed_list();
    const auto entry = list ? entry_of(path) : std::nullopt;
    if (!entry) return std::nullopt;
    return known(*list, *entry).figure();
}

std::optional<std::string> vocabulary_fault(const std::filesystem::path& path, const CancelFlag& cancel) {
    return vocabulary_verdict(path, cancel).fault;
}

VocabVerdict vocabulary_verdict(const std::filesystem::path& path, const CancelFlag& cancel,
                                const VocabTrialSeam& seam) {
    const auto list = passed_list();
    const auto entry = list ? entry_of(path) : std::nullopt;
    bool probed = false;
    if (!entry) return try_vocabulary(path, cancel, seam, probed);
    // The memory its vocabulary took when it passed, if it is remembered.
    const auto spared = [&]() -> std::optional<std::uint64_t> {
        const Known k = known(*list, *entry);
        if (!k.listed && k.same_header) remember_passed(*list, *entry, *k.same_header);
        return k.figure();
    };
    if (const auto memory = spared()) return {std::nullopt, *memory};
    // Another load of the same header runs its trial first; this one then
    // finds it remembered.
    const trial_list::ByteLock trial(*list, trial_byte(*entry), cancel);
    if (const auto memory = spared()) return {std::nullopt, *memory};
    VocabVerdict verdict = try_vocabulary(path, cancel, seam, probed);
    // Remembered only when the vocabulary was loaded and passed the probe,
    // and the file reads the same after the trial as before: one rewritten
    // while it ran is tried again next time. A refusal, the machine's want of
    // memory among them, is never remembered.
    if (!verdict.fault && probed && entry_of(path) == entry) remember_passed(*list, *entry, verdict.memory);
    return verdict;
}

}  // namespace velkor::model
