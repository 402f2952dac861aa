#include "model/gguf.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <ggml-cpu.h>
#include <ggml.h>

#include "types/utf8.hpp"

namespace velkor::model {
namespace {

constexpr std::uint32_t kTypeU8 = 0, kTypeI8 = 1, kTypeU16 = 2, kTypeI16 = 3, kTypeU32 = 4,
                        kTypeI32 = 5, kTypeF32 = 6, kTypeBool = 7, kTypeString = 8,
                        kTypeArray = 9, kTypeU64 = 10, kTypeI64 = 11, kTypeF64 = 12;

struct Failure {
    GgufError error;
};

[[noreturn]] void fail(GgufError::Kind kind, std::string text = {}, std::uint32_t code = 0) {
    throw Failure{GgufError{kind, std::move(text), code}};
}

// Where the bytes come from: a file descriptor or a memory span.
class Source {
public:
    virtual ~Source() = default;
    // Reads up to n bytes; 0 at the end. Throws Failure on an I/O error.
    virtual std::size_t read_some(std::uint8_t* out, std::size_t n) = 0;
};

class FdSource final : public Source {
public:
    // Closes the file at its end unless it is only lent.
    explicit FdSource(int fd, bool owned = true) : fd_(fd), owned_(owned) {}
    ~FdSource() override {
        if (owned_) ::close(fd_);
    }
    FdSource(const FdSource&) = delete;
    FdSource& operator=(const FdSource&) = delete;
    std::size_t read_some(std::uint8_t* out, std::size_t n) override {
        for (;;) {
            const ssize_t got = ::read(fd_, out, n);
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno == EINTR) continue;  // an interrupted read is retried
            fail(GgufError::Kind::Io, std::system_category().message(errno));
        }
    }

private:
    int fd_;
    bool owned_;
};

class SpanSource final : public Source {
public:
    explicit SpanSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::size_t read_some(std::uint8_t* out, std::size_t n) override {
        const std::size_t take = std::min(n, bytes_.size() - pos_);
        if (take > 0) std::memcpy(out, bytes_.data() + pos_, take);
        pos_ += take;
        return take;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// A buffered reader that knows how many bytes the file has left, so that no
// length read from the file is trusted beyond what the file can hold.
class Reader {
public:
    Reader(Source& source, std::uint64_t file_size) : source_(source), file_size_(file_size) {}

    std::uint64_t remaining() const { return consumed_ >= file_size_ ? 0 : file_size_ - consumed_; }
    // Bytes read or skipped so far: the position in the file.
    std::uint64_t position() const { return consumed_; }

    void read_exact(void* out, std::size_t n) {
        auto* dst = static_cast<std::uint8_t*>(out);
        while (n > 0) {
            if (pos_ == len_ && !refill()) fail(GgufError::Kind::Io, "failed to fill whole buffer");
            const std::size_t take = std::min(n, len_ - pos_);
            std::memcpy(dst, buf_ + pos_, take);
            pos_ += take;
            consumed_ += take;
            dst += take;
            n -= take;
        }
    }

    // Discards up to n bytes; the end of the file ends the skip quietly.
    void skip(std::uint64_t n) {
        while (n > 0) {
            if (pos_ == len_ && !refill()) return;
            const std::size_t take =
                static_cast<std::size_t>(std::min<std::uint64_t>(n, len_ - pos_));
            pos_ += take;
            consumed_ += take;
            n -= take;
        }
    }

    // A little-endian unsigned integer of sizeof(T) bytes.
    template <class T>
    T le() {
        std::uint8_t b[sizeof(T)];
        read_exact(b, sizeof b);
        T v = 0;
        for (std::size_t i = sizeof b; i-- > 0;) v = static_cast<T>((v << 8) | b[i]);
        return v;
    }
    std::uint16_t u16() { return le<std::uint16_t>(); }
    std::uint32_t u32() { return le<std::uint32_t>(); }
    std::uint64_t u64() { return le<std::uint64_t>(); }

private:
    bool refill() {
        pos_ = 0;
        len_ = source_.read_some(buf_, sizeof buf_);
        return len_ > 0;
    }

    Source& source_;
    std::uint64_t file_size_;
    std::uint64_t consumed_ = 0;
    std::uint8_t buf_[kGgufBufferSize];
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
};

std::string read_gguf_string(Reader& r) {
    const std::uint64_t len = r.u64();
    if (len > r.remaining()) {
        // The file cannot hold it: read what there is and fail as a short read.
        r.skip(len);
        fail(GgufError::Kind::Io, "failed to fill whole buffer");
    }
    if (len > kGgufMaxKeyLength) {
        fail(GgufError::Kind::Io, "GGUF string of " + std::to_string(len) + " bytes is too long");
    }
    std::string raw(static_cast<std::size_t>(len), '\0');
    r.read_exact(raw.data(), raw.size());
    return types::utf8_lossy(raw);
}

std::uint32_t read_u32_value(Reader& r, const std::string& key, std::uint32_t type) {
    switch (type) {
        case kTypeU16:
        case kTypeI16:
            return r.u16();
        case kTypeU32:
        case kTypeI32:
            return r.u32();
        case kTypeU64:
        case kTypeI64:
            return static_cast<std::uint32_t>(r.u64());
        default:
            fail(GgufError::Kind::UnexpectedType, key, type);
    }
}

std::uint64_t scalar_size(std::uint32_t type) {
    switch (type) {
        case kTypeU8:
        case kTypeI8:
        case kTypeBool:
            return 1;
        case kTypeU16:
        case kTypeI16:
            return 2;
        case kTypeU32:
        case kTypeI32:
        case kTypeF32:
            return 4;
        case kTypeU64:
        case kTypeI64:
        case kTypeF64:
            return 8;
        default:
            return 0;
    }
}

// The elements of an array whose element type and count were read.
void skip_array_elements(Reader& r, std::uint32_t elem, std::uint64_t count) {
    if (elem == kTypeArray || elem > kTypeF64) {
        fail(GgufError::Kind::UnexpectedType, "<array element>", elem);
    }
    if (elem == kTypeString) {
        // Each element costs at least its 8-byte length, so a count the file
        // cannot hold runs into the end of the file after a bounded number of
        // iterations and fails there.
        for (std::uint64_t i = 0; i < count; ++i) r.skip(r.u64());
        return;
    }
    const std::uint64_t size = scalar_size(elem);
    if (count > std::numeric_limits<std::uint64_t>::max() / size) {
        r.skip(std::numeric_limits<std::uint64_t>::max());  // cannot fit: run to the end
        return;
    }
    r.skip(count * size);
}

void skip_gguf_value(Reader& r, std::uint32_t type) {
    if (type > kTypeF64) fail(GgufError::Kind::UnexpectedType, "<value>", type);
    if (type == kTypeString) {
        r.skip(r.u64());
        return;
    }
    if (type != kTypeArray) {
        r.skip(scalar_size(type));
        return;
    }
    const std::uint32_t elem = r.u32();
    const std::uint64_t count = r.u64();
    skip_array_elements(r, elem, count);
}

struct Preamble {
    std::uint64_t n_tensors = 0;
    std::uint64_t n_kv = 0;
};

// Magic, version and the two counts.
Preamble read_preamble(Reader& r) {
    char magic[4];
    r.read_exact(magic, 4);
    if (std::memcmp(magic, "GGUF", 4) != 0) fail(GgufError::Kind::BadMagic);
    const std::uint32_t version = r.u32();
    if (version != 2 && version != 3) fail(GgufError::Kind::UnsupportedVersion, {}, version);
    Preamble p;
    p.n_tensors = r.u64();
    p.n_kv = r.u64();
    return p;
}

GgufInfo read_header(Reader& r, std::uint64_t file_size) {
    const std::uint64_t n_kv = read_preamble(r).n_kv;

    std::optional<std::uint32_t> block_count, embedding_length, context_length, head_count_kv,
        key_length;
    // Every pair costs at least 12 bytes, so this loop ends at the end of the
    // file whatever the count says.
    for (std::uint64_t i = 0; i < n_kv; ++i) {
        const std::string key = read_gguf_string(r);
        const std::uint32_t type = r.u32();
        if (key == "general.architecture") {
            if (type != kTypeString) fail(GgufError::Kind::UnexpectedType, key, type);
            (void)read_gguf_string(r);  // read (bounded, whole) and not used
        } else if (key.ends_with(".block_count")) {
            block_count = read_u32_value(r, key, type);
        } else if (key.ends_with(".embedding_length")) {
            embedding_length = read_u32_value(r, key, type);
        } else if (key.ends_with(".attention.head_count_kv")) {
            head_count_kv = read_u32_value(r, key, type);
        } else if (key.ends_with(".attention.key_length")) {
            key_length = read_u32_value(r, key, type);
        } else if (key.ends_with(".context_length")) {
            context_length = read_u32_value(r, key, type);
        } else {
            skip_gguf_value(r, type);
        }
    }
    if (!block_count) fail(GgufError::Kind::MissingKey, "*.block_count");
    if (!embedding_length) fail(GgufError::Kind::MissingKey, "*.embedding_length");
    GgufInfo info;
    info.block_count = *block_count;
    info.embedding_length = *embedding_length;
    info.context_length = context_length;
    info.head_count_kv = head_count_kv;
    info.key_length = key_length;
    info.file_size_gib = static_cast<float>(file_size) * (1.0F / 1073741824.0F);
    return info;
}

// llama.cpp's own bounds (LLAMA_MAX_LAYERS, LLAMA_MAX_EXPERTS).
constexpr std::uint32_t kLlamaMaxLayers = 512;
constexpr std::uint32_t kLlamaMaxExperts = 1024;

// A count as llama.cpp reads it: a u32, or for per-layer counts an array of
// u32, i32 or bool with one element per layer (`value` is then the largest).
struct LayerCount {
    std::uint32_t value = 0;
    std::optional<std::uint64_t> length;  // arrays only
};

// The start of a string value and its whole length: enough to compare it
// with short names without holding a long one.
struct StringHead {
    std::string head;
    std::uint64_t length = 0;
};

// What the scan keeps of the header: the architecture, the counts llama.cpp
// asserts on, the rope scaling types and norm epsilons it reads, and the
// first token text the vocabulary repeats.
struct LlamaHeader {
    std::optional<std::string> architecture;
    std::map<std::string, LayerCount> counts;
    std::map<std::string, StringHead> rope_scaling_types;
    std::map<std::string, float> norm_epsilons;
    std::optional<std::string> tokenizer_model;
    std::optional<std::string> repeated_token;
};

// llama.cpp's rope scaling names, and the norm epsilons it hands to ggml's
// norm operations (the layer and RMS norms assert eps >= 0 when the model
// runs, which a NaN fails; the group norm's is held to the same rule).
constexpr const char* kRopeScalingTypes[] = {"none", "linear", "yarn", "longrope"};
constexpr const char* kNormEpsilons[] = {"attention.layer_norm_epsilon", "attention.layer_norm_rms_epsilon",
                                         "attention.group_norm_epsilon"};
constexpr std::string_view kRopeScalingType = ".rope.scaling.type";
// The architectures whose graphs hand {arch}.rope.dimension_count to ggml's
// rope as the number of each head's values it turns, without holding it to
// the head size (the others assert that, or rope nothing). llama.cpp takes 0
// there, and the rope then never ends: the loop that copies the values it
// leaves unturned steps back as far as it steps on.
constexpr const char* kPartialRopes[] = {
    "afmoe", "bailingmoe", "bailingmoe2", "bailingmoe3", "bert", "bitnet", "chatglm", "cohere2", "command-r",
    "deepseek2", "deepseek2-ocr", "deepseek32", "deepseek4", "dflash", "dots3note", "eagle3", "eurobert",
    "falcon-h1", "gemma", "gemma-embedding", "gemma2", "gemma3", "gemma3n", "gemma4", "gemma4-assistant", "glm-dsa",
    "glm4", "glm4moe", "gpt-oss", "gptneox", "granitehybrid", "hrm_text", "hy_v4", "jina-bert-v3", "laguna", "lfm2",
    "lfm2moe", "maple", "mimo2", "minicpm3", "minimax-01", "minimax-m2", "minimax-m3", "mistral4", "modern-bert",
    "muse-glimmer", "nanbeige", "nemotron", "neo-bert", "nomic-bert", "nomic-bert-moe", "openelm", "phi2", "phi3",
    "phimoe", "plamo2", "plamo3", "plm", "qwen", "qwen35", "qwen35moe", "qwen3next", "qwen4exp", "spark2_5",
    "stablelm", "step35",
};
// Longer than any of llama.cpp's names, so that a longer value is known to be none of them.
constexpr std::size_t kStringHeadLength = 64;

bool is_norm_epsilon(const std::string& key) {
    return std::any_of(std::begin(kNormEpsilons), std::end(kNormEpsilons),
                       [&](const char* name) { return key.ends_with(std::string(".") + name); });
}

bool is_watched_count(const std::string& key) {
    for (const char* suffix : {".block_count", ".nextn_predict_layers", ".expert_count", ".expert_used_count",
                               ".expert_group_count", ".expert_group_used_count", ".ssm.conv_kernel",
                               ".ssm.time_step_rank", ".rope.dimension_count"}) {
        if (key.ends_with(suffix)) return true;
    }
    return false;
}

// A string of any length the file can hold, as raw bytes.
std::string read_raw_string(Reader& r) {
    const std::uint64_t len = r.u64();
    if (len > r.remaining()) fail(GgufError::Kind::Io, "failed to fill whole buffer");
    std::string raw(static_cast<std::size_t>(len), '\0');
    r.read_exact(raw.data(), raw.size());
    return raw;
}

// The first kStringHeadLength bytes of a string value; the rest is skipped.
StringHead read_string_head(Reader& r) {
    StringHead h;
    h.length = r.u64();
    if (h.length > r.remaining()) fail(GgufError::Kind::Io, "failed to fill whole buffer");
    h.head.resize(static_cast<std::size_t>(std::min<std::uint64_t>(h.length, kStringHeadLength)));
    r.read_exact(h.head.data(), h.head.size());
    r.skip(h.length - h.head.size());
    return h;
}

// llama.cpp reads a string value as a C string: up to its first NUL.
bool is_known_rope_scaling(const StringHead& value) {
    const auto nul = value.head.find('\0');
    if (nul == std::string::npos && value.length > value.head.size()) return false;  // too long for any name
    const std::string_view name = std::string_view(value.head).substr(0, nul);
    return std::any_of(std::begin(kRopeScalingTypes), std::end(kRopeScalingTypes),
                       [&](const char* known) { return name == known; });
}

// A string from the file, quoted for a message: printable ASCII as it is,
// everything else escaped, and a long one cut short.
std::string quoted(const StringHead& value) {
    std::string out = "\"";
    for (const unsigned char c : value.head) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("\\x{:02x}", c);
        }
    }
    if (value.length > value.head.size()) out += "...";
    return out + "\"";
}

// A count llama.cpp would read; nothing for a value of another type, which
// llama.cpp refuses itself.
std::optional<LayerCount> read_count(Reader& r, std::uint32_t type, bool per_layer) {
    if (type == kTypeU32) return LayerCount{r.u32(), std::nullopt};
    if (type != kTypeArray || !per_layer) {
        skip_gguf_value(r, type);
        return std::nullopt;
    }
    const std::uint32_t elem = r.u32();
    const std::uint64_t count = r.u64();
    if (elem != kTypeU32 && elem != kTypeI32 && elem != kTypeBool) {
        skip_array_elements(r, elem, count);
        return std::nullopt;
    }
    LayerCount c{0, count};
    // Each element takes at least a byte: a count the file cannot hold ends
    // at the end of the file.
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint32_t v = elem == kTypeBool ? std::uint32_t{r.le<std::uint8_t>()} : r.u32();
        c.value = std::max(c.value, v);
    }
    return c;
}

// llama.cpp's vocabulary loader maps each token text to its id and asserts
// that no two ids share one; an empty text counts as "[EMPTY_<id>]".
void read_token_texts(Reader& r, std::uint32_t type, LlamaHeader& h) {
    if (type != kTypeArray) {
        skip_gguf_value(r, type);
        return;
    }
    const std::uint32_t elem = r.u32();
    const std::uint64_t count = r.u64();
    if (elem != kTypeString) {
        skip_array_elements(r, elem, count);
        return;
    }
    std::unordered_map<std::string, std::uint64_t> seen;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::string text = read_raw_string(r);
        if (text.empty()) text = "[EMPTY_" + std::to_string(i) + "]";
        const auto [at, fresh] = seen.emplace(std::move(text), i);
        if (!fresh && !h.repeated_token) {
            h.repeated_token = fmt::format("tokens {} and {} of tokenizer.ggml.tokens have the same text",
                                           at->second, i);
        }
    }
}

LlamaHeader read_llama_header(Reader& r) {
    const std::uint64_t n_kv = read_preamble(r).n_kv;
    LlamaHeader h;
    for (std::uint64_t i = 0; i < n_kv; ++i) {
        const std::string key = read_gguf_string(r);
        const std::uint32_t type = r.u32();
        if ((key == "general.architecture" || key == "tokenizer.ggml.model") && type == kTypeString) {
            (key == "general.architecture" ? h.architecture : h.tokenizer_model) = read_gguf_string(r);
        } else if (key == "tokenizer.ggml.tokens") {
            read_token_texts(r, type, h);
        } else if (is_watched_count(key)) {
            if (auto c = read_count(r, type, key.ends_with(".expert_used_count"))) h.counts[key] = *c;
        } else if (key.ends_with(kRopeScalingType) && type == kTypeString) {
            h.rope_scaling_types[key] = read_string_head(r);
        } else if (is_norm_epsilon(key) && type == kTypeF32) {
            const std::uint32_t bits = r.u32();
            float v = 0.0F;
            std::memcpy(&v, &bits, sizeof v);
            h.norm_epsilons[key] = v;
        } else {
            skip_gguf_value(r, type);
        }
    }
    return h;
}

// The first of llama.cpp's load-time assertions that the header fails, in
// the order llama.cpp checks them.
std::optional<std::string> llama_fault(const LlamaHeader& h) {
    if (h.architecture && *h.architecture != "clip") {  // llama.cpp reads no counts for clip
        const std::string& arch = *h.architecture;
        const auto count = [&](const char* name) -> std::optional<LayerCount> {
            const auto it = h.counts.find(arch + "." + name);
            if (it == h.counts.end()) return std::nullopt;
            return it->second;
        };
        if (const auto layers = count("block_count")) {
            const std::uint32_t n_layer = layers->value;
            if (n_layer == 0 || n_layer > kLlamaMaxLayers) {
                return fmt::format("{}.block_count is {}; llama.cpp takes 1 to {} layers", arch, n_layer,
                                   kLlamaMaxLayers);
            }
            const auto nextn = count("nextn_predict_layers");
            if (nextn && !nextn->length && nextn->value > n_layer) {
                return fmt::format("{}.nextn_predict_layers is {}, more than the {} layers", arch, nextn->value,
                                   n_layer);
            }
            const auto scalar = [&](const char* name) { return count(name).value_or(LayerCount{}).value; };
            std::uint32_t experts = scalar("expert_count");
            const auto per_layer = count("expert_used_count");
            // An array of another length is refused by llama.cpp itself.
            if (per_layer && per_layer->length && *per_layer->length != n_layer) return std::nullopt;
            std::uint32_t used = per_layer ? per_layer->value : 0;
            if (arch == "hunyuan-dense" || arch == "hunyuan_vl") {
                if (experts <= 1) experts = used = 0;  // llama.cpp reads these as dense
            }
            const std::uint32_t groups = scalar("expert_group_count");
            const std::uint32_t groups_used = scalar("expert_group_used_count");
            if (experts > kLlamaMaxExperts) {
                return fmt::format("{}.expert_count is {}; llama.cpp takes at most {} experts", arch, experts,
                                   kLlamaMaxExperts);
            }
            if (used > experts) {
                return fmt::format("{}.expert_used_count is {}, more than the {} experts", arch, used, experts);
            }
            if (experts > 0) {
                if (used == 0) return fmt::format("{}.expert_used_count is 0 with {} experts", arch, experts);
                if (groups >= experts) {
                    return fmt::format("{}.expert_group_count is {}, not fewer than the {} experts", arch, groups,
                                       experts);
                }
                if (groups > 1 && (experts % groups != 0 || groups_used == 0 || groups_used >= groups)) {
                    return fmt::format("{}.expert_group_count {} with expert_group_used_count {} does not fit {} "
                                       "experts",
                                       arch, groups, groups_used, experts);
                }
            } else if (groups != 0) {
                return fmt::format("{}.expert_group_count is {} without experts", arch, groups);
            }
        }
        // A value of another type is refused by llama.cpp itself.
        const auto rope = h.rope_scaling_types.find(arch + std::string(kRopeScalingType));
        if (rope != h.rope_scaling_types.end() && !is_known_rope_scaling(rope->second)) {
            return fmt::format("{}{} is {}; llama.cpp takes none, linear, yarn or longrope", arch, kRopeScalingType,
                               quoted(rope->second));
        }
        const auto partial = [&](const char* a) { return arch == a; };
        if (std::any_of(std::begin(kPartialRopes), std::end(kPartialRopes), partial)) {
            if (const auto c = count("rope.dimension_count"); c && c->value == 0) {
                return fmt::format("{}.rope.dimension_count is 0; llama.cpp takes a rope count of 2 or more", arch);
            }
        }
        // A state-space block of no convolution stops ggml's reshape of its
        // states, one of no time step rank ggml's product with its weights.
        const struct {
            const char* name;
            const char* what;
        } state_space[] = {{"ssm.conv_kernel", "convolution"}, {"ssm.time_step_rank", "time step rank"}};
        for (const auto& s : state_space) {
            if (const auto c = count(s.name); c && c->value == 0) {
                return fmt::format("{}.{} is 0; llama.cpp takes a {} of 1 or more", arch, s.name, s.what);
            }
        }
        for (const char* name : kNormEpsilons) {
            const auto eps = h.norm_epsilons.find(arch + "." + name);
            if (eps != h.norm_epsilons.end() && !(std::isfinite(eps->second) && eps->second >= 0.0F)) {
                return fmt::format("{}.{} is {}; llama.cpp takes a finite value of 0 or more", arch, name,
                                   eps->second);
            }
        }
    }
    const bool has_vocab = !(h.tokenizer_model && (*h.tokenizer_model == "no_vocab" || *h.tokenizer_model == "none"));
    if (has_vocab && h.repeated_token) return h.repeated_token;
    return std::nullopt;
}

std::optional<std::string> find_llama_fault(Reader& r) {
    try {
        return llama_fault(read_llama_header(r));
    } catch (const Failure&) {
        return std::nullopt;  // unreadable: llama.cpp refuses it with its own reason
    }
}

// ggml's tensor alignment (TENSOR_ALIGNMENT), GGUF's default alignment and
// ggml's most tensor dimensions.
constexpr std::uint64_t kTensorAlignment = 32;
constexpr std::uint64_t kGgufDefaultAlignment = 32;
constexpr std::uint32_t kGgmlMaxDims = 4;
constexpr std::string_view kAlignmentKey = "general.alignment";

// Reads a key, holding its text only when it has the length of `wanted`:
// whether it is that key.
bool read_key_is(Reader& r, std::string_view wanted) {
    const std::uint64_t length = r.u64();
    if (length > r.remaining()) fail(GgufError::Kind::Io, "failed to fill whole buffer");
    if (length != wanted.size()) {
        r.skip(length);
        return false;
    }
    std::string key(wanted.size(), '\0');
    r.read_exact(key.data(), key.size());
    return key == wanted;
}

// The key/value section, up to the tensor infos: the value of
// general.alignment, or nothing when llama.cpp refuses it (0, not a power of
// 2). Every pair costs at least 12 bytes: the loop ends at the end of the file.
std::optional<std::uint64_t> read_alignment(Reader& r, const Preamble& p) {
    std::uint64_t alignment = kGgufDefaultAlignment;
    for (std::uint64_t i = 0; i < p.n_kv; ++i) {
        const bool wanted = read_key_is(r, kAlignmentKey);
        const std::uint32_t type = r.u32();
        if (wanted && type == kTypeU32) {
            alignment = r.u32();
        } else {
            skip_gguf_value(r, type);
        }
    }
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) return std::nullopt;
    return alignment;
}

// ggml's longest tensor name, with its terminating NUL (GGML_MAX_NAME).
constexpr std::uint64_t kGgmlMaxName = 64;

struct TensorInfo {
    std::string name;  // empty when not kept
    std::array<std::int64_t, kGgmlMaxDims> ne{1, 1, 1, 1};
    std::uint32_t type = 0;
    std::uint64_t offset = 0;
};

// One tensor info; nothing for one that llama.cpp refuses (more than 4
// dimensions, or a kept name of ggml's maximum length or more). Each costs
// at least 24 bytes, so a loop over a count ends at the end of the file.
std::optional<TensorInfo> read_tensor_info(Reader& r, bool keep_name) {
    TensorInfo t;
    const std::uint64_t name = r.u64();
    if (name > r.remaining()) fail(GgufError::Kind::Io, "failed to fill whole buffer");
    if (keep_name) {
        if (name >= kGgmlMaxName) return std::nullopt;
        t.name.resize(static_cast<std::size_t>(name));
        r.read_exact(t.name.data(), t.name.size());
    } else {
        r.skip(name);
    }
    const std::uint32_t n_dims = r.u32();
    if (n_dims > kGgmlMaxDims) return std::nullopt;
    for (std::uint32_t d = 0; d < n_dims; ++d) t.ne[d] = static_cast<std::int64_t>(r.u64());
    t.type = r.u32();
    t.offset = r.u64();
    return t;
}

// Where llama.cpp would find each tensor's data: after the tensor infos,
// padded to general.alignment, plus the tensor's own offset. Only the
// offsets modulo 32 are kept (a mask of those seen, with the first tensor of
// each), so a header of any tensor count is read in constant memory.
std::optional<std::string> read_mapping_fault(Reader& r) {
    const Preamble p = read_preamble(r);
    const std::optional<std::uint64_t> alignment = read_alignment(r, p);
    if (!alignment) return std::nullopt;  // refused by llama.cpp
    std::uint32_t residues = 0;
    std::array<std::uint64_t, kTensorAlignment> first_with{};  // the first tensor at each residue
    for (std::uint64_t i = 0; i < p.n_tensors; ++i) {
        const auto info = read_tensor_info(r, false);
        if (!info) return std::nullopt;  // refused by llama.cpp
        const std::uint64_t residue = info->offset % kTensorAlignment;
        if ((residues & (1U << residue)) == 0) {
            residues |= 1U << residue;
            first_with[residue] = i;
        }
    }
    const std::uint64_t end = r.position();
    const std::uint64_t data = end + (*alignment - end % *alignment) % *alignment;
    std::optional<std::uint64_t> off;  // the first tensor whose data is off the boundary
    for (std::uint64_t k = 0; k < kTensorAlignment; ++k) {
        if ((residues & (1U << k)) != 0 && (data + k) % kTensorAlignment != 0) {
            off = std::min(off.value_or(first_with[k]), first_with[k]);
        }
    }
    if (off) {
        return fmt::format("the data of tensor {} lies off ggml's {}-byte alignment (general.alignment is {})", *off,
                           kTensorAlignment, *alignment);
    }
    return std::nullopt;
}

std::optional<std::string> find_mapping_fault(Reader& r) {
    try {
        return read_mapping_fault(r);
    } catch (const Failure&) {
        return std::nullopt;  // unreadable: llama.cpp refuses it with its own reason
    }
}

// ---------------------------------------------------------------- tensor types
//
// ggml's CPU back end runs a few operations on a model's weights, and for
// some tensor types it has no kernel: it calls a null function pointer (a
// crash without a word) or ends the process on a failed check. What each
// use needs is read from ggml's own type traits, so that a newer ggml with
// more kernels is taken at its word. ggml_backend_dev_supports_op cannot be
// asked instead: the CPU device says yes to all of these.
//
// How llama.cpp uses a tensor is told by its shape, not its name, so that a
// tensor of a name never seen here is covered too: the one-dimensional ones
// (norms, biases, rope frequency factors, ...) meet the f32 activations
// element by element, the activations are multiplied by every tensor of more
// dimensions (the attention and feed-forward matrices, a router and its
// experts, the output), and the token embeddings are read by rows.

// A matrix weight is src0 of a MUL_MAT (MUL_MAT_ID for experts) whose src1
// is the f32 activations: ggml-cpu turns each row of src1 into the weight's
// vec_dot_type with that type's from_float, unless it is f32 already, and
// then calls the weight type's vec_dot.
bool cpu_multiplies(ggml_type type) {
    const ggml_type_traits_cpu* cpu = ggml_get_type_traits_cpu(type);
    if (cpu->vec_dot == nullptr) return false;
    return cpu->vec_dot_type == GGML_TYPE_F32 || ggml_get_type_traits_cpu(cpu->vec_dot_type)->from_float != nullptr;
}

// The token embeddings are read with GET_ROWS: ggml-cpu copies f32 rows and
// turns the rows of other types into f32 with the type's to_float. It copies
// i32 rows as they are too, but llama.cpp's graph cannot go on from an i32
// result: ggml's scheduler stops on a failed check.
bool cpu_reads_rows(ggml_type type) {
    return type == GGML_TYPE_F32 || ggml_get_type_traits(type)->to_float != nullptr;
}

// A one-dimensional tensor is src1 of a MUL or an ADD (a norm weight, a
// bias) whose src0 and result are the f32 activations, or the frequency
// factors of a ROPE: ggml-cpu's binary operations take an f32 src1 only
// beside an f32 src0 (binary_op in binary-ops.cpp), and the rope asserts
// f32 factors. llama.cpp's converter writes every such tensor in f32.
bool cpu_takes_elementwise(ggml_type type) { return type == GGML_TYPE_F32; }

// ggml-cpu's state-space kernels read their weights as f32 whatever their
// type (ssm_conv and ssm_scan assert 4-byte elements): the convolution
// weights of a state-space block (ssm_conv1d, and the per-projection
// ssm_conv1d_q/_k/_v) or of a short convolution block, and the state decay
// ssm_a, which some architectures also meet elementwise. llama.cpp's
// converter writes all of them in f32.
bool state_space_input(std::string_view name) {
    const auto last = name.rfind('.');
    if (last != std::string_view::npos && name.substr(last + 1) == "ssm_a") return true;
    return (name.find(".ssm_conv1d") != std::string_view::npos && name.ends_with(".weight")) ||
           name.ends_with(".shortconv.conv.weight");
}

constexpr std::string_view kTokenEmbedding = "token_embd.weight";
constexpr std::string_view kOutput = "output.weight";

enum class Use { Rows, Elementwise, Matrix };

Use use_of(const TensorInfo& t) {
    if (t.name == kTokenEmbedding) return Use::Rows;
    // One dimension as ggml counts them (ggml_n_dims): none after the first
    // is more than 1.
    const bool vector = t.ne[1] <= 1 && t.ne[2] <= 1 && t.ne[3] <= 1;
    return vector ? Use::Elementwise : Use::Matrix;
}

// The tensor infos of a model's files, one file after the other.
class TensorTypeScan {
public:
    // The first tensor of the file whose type its use cannot take; nothing
    // also for a file llama.cpp refuses (a type ggml does not have, say).
    // Every info is read first: a file whose infos llama.cpp cannot read
    // has no fault to tell.
    std::optional<std::string> scan(Reader& r, std::size_t file) {
        try {
            return scan_infos(r, file);
        } catch (const Failure&) {
            return std::nullopt;  // unreadable: llama.cpp refuses it with its own reason
        }
    }

    // After every file: a model without an output matrix multiplies by its
    // token embeddings instead. The fault and the file that holds it.
    std::optional<std::pair<std::string, std::size_t>> tied_fault() const {
        if (has_output_ || !embedding_ || cpu_multiplies(embedding_->first)) return std::nullopt;
        return std::pair{fmt::format("{} is {}, which llama.cpp's CPU back end cannot multiply, and the model has "
                                     "no {} to use instead",
                                     kTokenEmbedding, ggml_type_name(embedding_->first), kOutput),
                         embedding_->second};
    }

private:
    std::optional<std::string> scan_infos(Reader& r, std::size_t file) {
        const Preamble p = read_preamble(r);
        const auto alignment = read_alignment(r, p);
        if (!alignment) return std::nullopt;
        std::optional<std::string> first;
        // Each tensor's data follows the one before it, padded to the
        // alignment, as llama.cpp's reader demands. The first one out of
        // place, and the one before it.
        std::uint64_t expected = 0;
        std::optional<std::pair<Placed, Placed>> misplaced;
        Placed previous;
        for (std::uint64_t i = 0; i < p.n_tensors; ++i) {
            const auto info = read_tensor_info(r, true);
            if (!info) return std::nullopt;  // refused by llama.cpp
            // llama.cpp refuses these too, but its reason names the block
            // size of a type that has none.
            if (auto missing = missing_type(*info)) return missing;
            if (!known_layout(*info)) return std::nullopt;  // refused by llama.cpp
            const auto bytes = data_bytes(*info);
            if (!bytes) return std::nullopt;  // refused by llama.cpp
            const Placed here{info->name, *info, *bytes};
            if (!misplaced && info->offset != expected) misplaced = {previous, here};
            const std::uint64_t padded = *bytes + (*alignment - *bytes % *alignment) % *alignment;
            if (padded < *bytes || expected > std::numeric_limits<std::uint64_t>::max() - padded) return std::nullopt;
            expected += padded;
            previous = here;
            auto fault = check(*info, file);
            if (!first) first = std::move(fault);
        }
        if (misplaced) {
            const std::uint64_t end = r.position();
            const std::uint64_t data = end + (*alignment - end % *alignment) % *alignment;
            const std::uint64_t room = r.remaining() + end > data ? r.remaining() + end - data : 0;
            return placement_fault(misplaced->first, misplaced->second, room);
        }
        return first;
    }

    struct Placed {
        std::string name;  // empty before the first tensor
        TensorInfo info;
        std::uint64_t bytes = 0;
    };

    // The bytes of a tensor's data; nothing when they overflow.
    static std::optional<std::uint64_t> data_bytes(const TensorInfo& t) {
        const auto type = static_cast<ggml_type>(t.type);
        unsigned __int128 bytes = ggml_row_size(type, t.ne[0]);
        for (std::size_t d = 1; d < t.ne.size(); ++d) bytes *= static_cast<std::uint64_t>(t.ne[d]);
        if (bytes > std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
        return static_cast<std::uint64_t>(bytes);
    }

    static std::string shape_of(const TensorInfo& t) {
        std::size_t dims = t.ne.size();
        while (dims > 1 && t.ne[dims - 1] == 1) --dims;
        return fmt::format("{}", fmt::join(t.ne.begin(), t.ne.begin() + static_cast<std::ptrdiff_t>(dims), " x "));
    }

    // A tensor whose data is not where the one before it ends: that one's
    // shape is wrong when its data cannot fit in the file's data section of
    // `room` bytes, else this one's offset is.
    static std::string placement_fault(const Placed& before, const Placed& here, std::uint64_t room) {
        if (!before.name.empty() && (before.bytes > room || before.info.offset > room - before.bytes)) {
            return fmt::format("{} has the shape {}, whose {} data of {} bytes does not fit in the file's {} bytes of "
                               "tensor data",
                               before.name, shape_of(before.info),
                               ggml_type_name(static_cast<ggml_type>(before.info.type)), before.bytes, room);
        }
        if (before.name.empty()) {
            return fmt::format("the data of {}, the first tensor, does not start at the start of the tensor data: "
                               "the file is damaged",
                               here.name);
        }
        return fmt::format("the data of {} does not start where the data of {} before it ends: the file is damaged",
                           here.name, before.name);
    }

    // A type id that ggml does not have, or one it has removed (its size is
    // 0: the old Q4_2 and Q4_3, the interleaved Q4_0 and IQ4_NL layouts that
    // are now made at load).
    static std::optional<std::string> missing_type(const TensorInfo& t) {
        if (t.type >= GGML_TYPE_COUNT) {
            return fmt::format("{} has the type id {}, which ggml does not have (it has 0 to {})", t.name, t.type,
                               GGML_TYPE_COUNT - 1);
        }
        const auto type = static_cast<ggml_type>(t.type);
        if (ggml_type_size(type) == 0 || ggml_blck_size(type) <= 0) {
            return fmt::format("{} has the type id {}, a type that ggml has removed and no longer reads", t.name,
                               t.type);
        }
        return std::nullopt;
    }

    // A type ggml has, in rows of whole blocks, with no dimension below 0
    // and an element count that fits in 63 bits, as llama.cpp's reader
    // demands.
    static bool known_layout(const TensorInfo& t) {
        if (t.type >= GGML_TYPE_COUNT) return false;
        const auto type = static_cast<ggml_type>(t.type);
        const std::int64_t block = ggml_blck_size(type);
        if (ggml_type_size(type) == 0 || block <= 0 || t.ne[0] % block != 0) return false;
        if (std::any_of(t.ne.begin(), t.ne.end(), [](std::int64_t n) { return n < 0; })) return false;
        if (std::find(t.ne.begin(), t.ne.end(), 0) != t.ne.end()) return true;
        std::int64_t product = t.ne[0];
        for (std::size_t d = 1; d < t.ne.size(); ++d) {
            if (std::numeric_limits<std::int64_t>::max() / t.ne[d] <= product) return false;
            product *= t.ne[d];
        }
        return true;
    }

    std::optional<std::string> check(const TensorInfo& t, std::size_t file) {
        const auto type = static_cast<ggml_type>(t.type);
        const char* type_name = ggml_type_name(type);
        if (t.name == kOutput) has_output_ = true;
        if (state_space_input(t.name) && type != GGML_TYPE_F32) {
            return fmt::format("{} is {}; llama.cpp's CPU back end takes the weights of its state-space kernels in {} "
                               "only",
                               t.name, type_name, ggml_type_name(GGML_TYPE_F32));
        }
        switch (use_of(t)) {
            case Use::Rows:
                embedding_ = {type, file};
                if (!cpu_reads_rows(type)) {
                    return fmt::format("{} is {}, from which llama.cpp's CPU back end cannot read token rows", t.name,
                                       type_name);
                }
                break;
            case Use::Elementwise:
                if (!cpu_takes_elementwise(type)) {
                    return fmt::format("{} is {}; llama.cpp's CPU back end takes one-dimensional tensors in {} only",
                                       t.name, type_name, ggml_type_name(GGML_TYPE_F32));
                }
                break;
            case Use::Matrix:
                if (!cpu_multiplies(type)) {
                    return fmt::format("{} is {}, which llama.cpp's CPU back end cannot multiply", t.name, type_name);
                }
                break;
        }
        return std::nullopt;
    }

    bool has_output_ = false;
    std::optional<std::pair<ggml_type, std::size_t>> embedding_;  // its type and file
};

// A fault of one file of the model, with the tied-output check when the
// file is the whole model.
std::optional<std::string> find_tensor_fault(Reader& r) {
    TensorTypeScan scan;
    if (auto fault = scan.scan(r, 0)) return fault;
    if (auto tied = scan.tied_fault()) return tied->first;
    return std::nullopt;
}

// ---------------------------------------------------------------- split models

constexpr std::string_view kSplitCount = "split.count";

// split.count as llama.cpp reads it (a u16); nothing when the file has none
// or one of another type, which llama.cpp refuses.
std::optional<std::uint16_t> read_split_count(Reader& r) {
    const Preamble p = read_preamble(r);
    std::optional<std::uint16_t> count;
    for (std::uint64_t i = 0; i < p.n_kv; ++i) {
        const bool wanted = read_key_is(r, kSplitCount);
        const std::uint32_t type = r.u32();
        if (wanted) {
            if (type != kTypeU16) return std::nullopt;
            count = r.u16();
        } else {
            skip_gguf_value(r, type);
        }
    }
    return count;
}

// llama.cpp's name of a split file: "{prefix}-{no:05}-of-{count:05}.gguf".
std::string split_suffix(std::uint32_t no, std::uint32_t count) {
    return fmt::format("-{:05}-of-{:05}.gguf", no, count);
}

// Opens the file and runs a scan over it; nothing when the file cannot be
// opened (llama.cpp refuses it then).
template <class ScanFn>
std::optional<std::string> scan_file(const std::filesystem::path& path, ScanFn scan) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    FdSource source(fd);  // closes the file on every way out
    Reader reader(source, size);
    return scan(reader);
}

template <class ScanFn>
std::optional<std::string> scan_bytes(std::span<const std::uint8_t> bytes, ScanFn scan) {
    SpanSource source(bytes);
    Reader reader(source, bytes.size());
    return scan(reader);
}

// A fault of one of several files names the file.
std::string in_file(const std::vector<std::filesystem::path>& files, std::size_t i, const std::string& fault) {
    return files.size() > 1 ? files[i].filename().string() + ": " + fault : fault;
}

}  // namespace

std::string GgufError::describe() const {
    switch (kind) {
        case Kind::Io:
            return "I/O error: " + text;
        case Kind::BadMagic:
            return "not a GGUF file";
        case Kind::UnsupportedVersion:
            return "unsupported GGUF version " + std::to_string(code);
        case Kind::MissingKey:
            return "missing key " + text;
        case Kind::UnexpectedType:
            return "unexpected type " + std::to_string(code) + " for " + text;
    }
    return "GGUF error";
}

namespace {

// Where the metadata of the file open at `fd` ends, read from its current
// offset; with `tensors`, where the tensor descriptions after it end.
std::optional<std::uint64_t> header_part_end(int fd, std::uint64_t file_size, bool tensors) {
    FdSource source(fd, false);
    Reader r(source, file_size);
    try {
        const Preamble p = read_preamble(r);
        // Every pair costs at least 12 bytes, every description 24: the loops
        // end at the file's end.
        for (std::uint64_t i = 0; i < p.n_kv; ++i) {
            r.skip(r.u64());  // the key
            skip_gguf_value(r, r.u32());
        }
        for (std::uint64_t i = 0; tensors && i < p.n_tensors; ++i) {
            if (!read_tensor_info(r, false)) return std::nullopt;
        }
    } catch (const Failure&) {
        return std::nullopt;
    }
    return r.position();
}

}  // namespace

std::optional<std::uint64_t> gguf_metadata_end(int fd, std::uint64_t file_size) {
    return header_part_end(fd, file_size, false);
}

std::optional<std::uint64_t> gguf_header_end(int fd, std::uint64_t file_size) {
    return header_part_end(fd, file_size, true);
}

std::optional<GgufVocabularySize> gguf_vocabulary_size(const std::filesystem::path& path) {
    std::optional<std::string> architecture;
    std::optional<std::uint64_t> tokens;
    (void)scan_file(path, [&](Reader& r) -> std::optional<std::string> {
        try {
            const Preamble p = read_preamble(r);
            for (std::uint64_t i = 0; i < p.n_kv; ++i) {
                const std::string key = read_gguf_string(r);
                const std::uint32_t type = r.u32();
                if (key == "general.architecture" && type == kTypeString) {
                    architecture = read_gguf_string(r);
                } else if (key == "tokenizer.ggml.tokens" && type == kTypeArray) {
                    const std::uint32_t elem = r.u32();
                    const std::uint64_t count = r.u64();
                    if (elem == kTypeString) tokens = count;
                    skip_array_elements(r, elem, count);
                } else {
                    skip_gguf_value(r, type);
                }
            }
        } catch (const Failure&) {
            tokens.reset();
        }
        return std::nullopt;
    });
    if (!architecture || !tokens) return std::nullopt;
    return GgufVocabularySize{*architecture, *tokens};
}

std::optional<std::uint64_t> gguf_tensor_count(const std::filesystem::path& path) {
    std::optional<std::uint64_t> count;
    (void)scan_file(path, [&](Reader& r) -> std::optional<std::string> {
        try {
            count = read_preamble(r).n_tensors;
        } catch (const Failure&) {
        }
        return std::nullopt;
    });
    return count;
}

GgufResult read_gguf_info(const std::filesystem::path& path) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) return GgufError{GgufError::Kind::Io, ec.message(), 0};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return GgufError{GgufError::Kind::Io, std::system_category().message(errno), 0};
    FdSource source(fd);  // closes the file on every way out
    Reader reader(source, size);
    try {
        return read_header(reader, size);
    } catch (const Failure& f) {
        return f.error;
    }
}

GgufResult read_gguf_info_from_bytes(std::span<const std::uint8_t> bytes) {
    SpanSource source(bytes);
    Reader reader(source, bytes.size());
    try {
        return read_header(reader, bytes.size());
    } catch (const Failure& f) {
        return f.error;
    }
}

std::optional<std::string> llama_header_fault(const std::filesystem::path& path) {
    return scan_file(path, find_llama_fault);
}

std::optional<std::string> llama_header_fault_from_bytes(std::span<const std::uint8_t> bytes) {
    return scan_bytes(bytes, find_llama_fault);
}

std::optional<std::string> llama_mapping_fault(const std::filesystem::path& path) {
    return scan_file(path, find_mapping_fault);
}

std::optional<std::string> llama_mapping_fault_from_bytes(std::span<const std::uint8_t> bytes) {
    return scan_bytes(bytes, find_mapping_fault);
}

std::optional<std::string> llama_tensor_fault(const std::filesystem::path& path) {
    return scan_file(path, find_tensor_fault);
}

std::optional<std::string> llama_tensor_fault_from_bytes(std::span<const std::uint8_t> bytes) {
    return scan_bytes(bytes, find_tensor_fault);
}

std::vector<std::filesystem::path> llama_model_files(const std::filesystem::path& path) {
    std::optional<std::uint16_t> count;
    (void)scan_file(path, [&](Reader& r) -> std::optional<std::string> {
        try {
            count = read_split_count(r);
        } catch (const Failure&) {
            count.reset();  // unreadable: llama.cpp refuses it
        }
        return std::nullopt;
    });
    if (!count || *count <= 1) return {path};
    // llama.cpp finds the other files by the first one's name.
    const std::string first = path.string();
    const std::string suffix = split_suffix(1, *count);
    if (first.size() <= suffix.size() || !first.ends_with(suffix)) return {path};  // refused by llama.cpp
    const std::string prefix = first.substr(0, first.size() - suffix.size());
    std::vector<std::filesystem::path> files;
    files.reserve(*count);
    for (std::uint32_t no = 1; no <= *count; ++no) files.emplace_back(prefix + split_suffix(no, *count));
    return files;
}

std::optional<std::string> llama_model_fault(const std::vector<std::filesystem::path>& files) {
    if (files.empty()) return std::nullopt;
    // llama.cpp reads the metadata of the first file only.
    if (auto fault = llama_header_fault(files.front())) return in_file(files, 0, *fault);
    TensorTypeScan scan;
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto fault = scan_file(files[i], [&](Reader& r) { return scan.scan(r, i); });
        if (fault) return in_file(files, i, *fault);
    }
    if (auto tied = scan.tied_fault()) return in_file(files, tied->second, tied->first);
    return std::nullopt;
}

std::optional<std::string> llama_model_mapping_fault(const std::vector<std::filesystem::path>& files) {
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (auto fault = llama_mapping_fault(files[i])) return in_file(files, i, *fault);
    }
    return std::nullopt;
}

}  // namespace velkor::model
