// The GGUF header reader over well-formed, truncated and hostile headers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>

#include <ggml.h>

#include "model/gguf.hpp"
#include "support/file_util.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_gguf.hpp"

namespace velkor::model {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = GgufError::Kind;

// Appends n raw bytes from p in memory order. Every other helper ends up here, so a test header is
// laid out exactly in the order of the put calls, with no padding between fields.
void put(Bytes& b, const void* p, std::size_t n) {
    const auto* c = static_cast<const std::uint8_t*>(p);
    b.insert(b.end(), c, c + n);
}
// The type of v sets how many bytes are written, so callers that pass a literal name the type.
// put<std::uint64_t>(b, 0) writes eight bytes, where a plain put(b, 0) would write the four of an
// int and shift all that follows.
template <class T>
void put(Bytes& b, T v) {
    put(b, &v, sizeof v);  // little-endian host
}
// A GGUF string is a 64-bit byte count followed by the bytes, with no terminator. "abc" takes 11
// bytes, and a NUL inside s is kept because the length comes from the view.
void put_str(Bytes& b, std::string_view s) {
    put<std::uint64_t>(b, s.size());
    put(b, s.data(), s.size());
}
// One key-value pair with a value of fixed size: key string, 32-bit type id, value. Nothing checks
// that T fits the type id. A test may use that on purpose, for example by giving type 8 (string) a
// bare 64-bit length with no text after it.
template <class T>
Bytes kv(std::string_view key, std::uint32_t type, T value) {
    Bytes b;
    put_str(b, key);
    put(b, type);
    put(b, value);
    return b;
}
// The same pair for values already laid out as bytes, which are strings from str_value and arrays
// from array_of. The bytes are appended as they are, so an empty value leaves the pair ending at
// its type id.
Bytes kv_raw(std::string_view key, std::uint32_t type, const Bytes& value) {
    Bytes b;
    put_str(b, key);
    put(b, type);
    b.insert(b.end(), value.begin(), value.end());
    return b;
}
// Puts the fixed 24 bytes before the pairs: magic at 0, version at 4, tensor count at 8 and pair
// count at 16. Passing count announces another number of pairs than really follow, which the
// truncation and huge-count cases rely on.
Bytes header(const std::vector<Bytes>& pairs, std::uint32_t version = 3,
             std::optional<std::uint64_t> count = std::nullopt) {
    Bytes b = {'G', 'G', 'U', 'F'};
    put(b, version);
    // The tensor count is 0 here. with_tensors later overwrites these eight bytes in place, so
    // their position must stay at byte 8.
    put<std::uint64_t>(b, 0);
    put<std::uint64_t>(b, count.value_or(pairs.size()));
    for (const auto& p : pairs) b.insert(b.end(), p.begin(), p.end());
    return b;
}
// An array value is the element type id, a 64-bit element count and the elements. count is not
// derived from body, so a case can announce 2^62 elements and supply one or none.
Bytes array_of(std::uint32_t elem, std::uint64_t count, const Bytes& body = {}) {
    Bytes b;
    put(b, elem);
    put(b, count);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}
Bytes str_value(std::string_view s) {
    Bytes b;
    put_str(b, s);
    return b;
}

// The two keys without which the reader answers MissingKey, so most headers carry both. Their
// prefix "x" belongs to no architecture: the reader matches the end of the key. Type id 4 is u32.
const Bytes kBlocks = kv<std::uint32_t>("x.block_count", 4, 28);
const Bytes kEmbd = kv<std::uint32_t>("x.embedding_length", 4, 2048);

GgufResult read(const Bytes& b) { return read_gguf_info_from_bytes(b); }

// EXPECT_TRUE records a failure but does not leave the function, so a default GgufError is
// returned when the read succeeded. std::get on the wrong alternative would throw and end the
// whole test instead of just this case.
GgufError error_of(const GgufResult& r) {
    EXPECT_TRUE(std::holds_alternative<GgufError>(r));
    return std::holds_alternative<GgufError>(r) ? std::get<GgufError>(r) : GgufError{};
}

// Each case is compared as a whole GgufInfo, so a field that is filled without being wanted fails
// as well as a wrong one. The expected values start from base and change just the fields the case
// is about.
TEST(GgufReader, ReadsTheWantedKeys) {
    struct Case {
        const char* name;
        Bytes bytes;
        GgufInfo want;
    };
    GgufInfo base;
    base.block_count = 28;
    base.embedding_length = 2048;
    GgufInfo full = base;
    full.context_length = 4096;
    full.head_count_kv = 8;
    full.key_length = 128;
    GgufInfo wide = base;
    // The case writes 4294967328, which is 2^32 + 32. Dropping the upper half of the 64-bit value
    // leaves 32.
    wide.block_count = 32;
    GgufInfo i16 = base;
    // The 16 bits of -1 are 0xFFFF. They are taken as an unsigned number and widened with zeros,
    // giving 65535; a sign extension to 32 bits would give 4294967295.
    i16.block_count = 65535;
    GgufInfo later = base;
    // a.block_count holds 10 and b.block_count, which comes after it, holds 20. The second also
    // has type id 5, a signed 32-bit value, so signed counts are accepted too.
    later.block_count = 20;
    // The second case puts the wanted keys behind a string, a string array, a float array, a bool
    // and a double. The reader must step over each by its exact size: one byte too many or too few
    // and it would read the next key length from the wrong place.
    const std::vector<Case> cases = {
        {"only wanted keys", header({kBlocks, kEmbd}), base},
        {"all fields, other values skipped",
         header({kv_raw("general.architecture", 8, str_value("llama")),
                 kv_raw("tokenizer.ggml.tokens", 9, array_of(8, 2, [] {
                            Bytes b;
                            put_str(b, "a");
                            put_str(b, "<s>");
                            return b;
                        }())),
                 kv_raw("x.scores", 9, array_of(6, 2, Bytes(8, 0))), kv<std::uint8_t>("x.flag", 7, 1),
                 kv<double>("x.f64", 12, 1.5), kBlocks, kEmbd, kv<std::uint64_t>("llama.context_length", 10, 4096),
                 kv<std::int16_t>("llama.attention.head_count_kv", 3, 8),
                 kv<std::uint16_t>("llama.attention.key_length", 2, 128)}),
         full},
        {"u64 keeps the low 32 bits",
         header({kv<std::uint64_t>("llama.block_count", 10, 4294967328ULL), kEmbd}), wide},
        {"i16 -1 is 65535", header({kv<std::int16_t>("llama.block_count", 3, -1), kEmbd}), i16},
        {"a later key with the same suffix wins",
         header({kv<std::uint32_t>("a.block_count", 4, 10), kv<std::uint32_t>("b.block_count", 5, 20), kEmbd}),
         later},
        {"version 2", header({kBlocks, kEmbd}, 2), base},
        {"empty arrays of every plain type are skipped", [] {
             std::vector<Bytes> pairs;
             // Type ids 0 to 12 are tried as element types, with 9 left out because that is an
             // array of arrays, which is refused in the next test. Each array has no elements, so
             // the reader must go straight from the count to the next key.
             for (std::uint32_t t = 0; t <= 12; ++t) {
                 if (t != 9) pairs.push_back(kv_raw("x.e" + std::to_string(t), 9, array_of(t, 0)));
             }
             pairs.push_back(kBlocks);
             pairs.push_back(kEmbd);
             return header(pairs);
         }(), base},
        {"invalid UTF-8 in a key is replaced, the suffix still matches",
         header({kv<std::uint32_t>("\xff\xfe.block_count", 4, 28), kEmbd}), base},
    };
    for (const auto& c : cases) {
        const auto r = read(c.bytes);
        // The describe() part is evaluated just when the assertion fails, that is when r holds a
        // GgufError, so the std::get in the message does not throw.
        ASSERT_TRUE(std::holds_alternative<GgufInfo>(r)) << c.name << ": " << std::get<GgufError>(r).describe();
        GgufInfo want = c.want;
        // The size depends on the bytes of each case, so it is filled in here and not in the
        // table. The comparison below is exact; scaling a float by 2^-30 is exact for these sizes,
        // so no rounding can part the two sides.
        want.file_size_gib = static_cast<float>(c.bytes.size()) * (1.0F / 1073741824.0F);
        EXPECT_EQ(std::get<GgufInfo>(r), want) << c.name;
    }
}

// Errors are compared in full. The second member of want names the key, or a placeholder such as
// "<value>" where the fault is not tied to a key name, and the third carries the refused version
// or type id. It is 0 for the other kinds, and also for a refused u8, whose type id is 0.
TEST(GgufReader, RefusesBadHeadersWithTheirErrors) {
    struct Case {
        const char* name;
        Bytes bytes;
        GgufError want;
    };
    // Magic and version 3 are complete, but just two of the eight bytes of the tensor count
    // follow. The read of that count must fail as Io and must not go on with a half-filled number.
    Bytes ten = {'G', 'G', 'U', 'F', 3, 0, 0, 0, 1, 2};
    // The cases with an unwanted type put the bad pair before kBlocks and kEmbd, so the reader has
    // to stop at the pair itself. Reading on would find both required keys and succeed. The case
    // with three pairs announced has two, so the third key length is read at the end of the file.
    const std::vector<Case> cases = {
        {"version 1", header({kBlocks, kEmbd}, 1), {Kind::UnsupportedVersion, "", 1}},
        {"version 4", header({kBlocks, kEmbd}, 4), {Kind::UnsupportedVersion, "", 4}},
        {"10 bytes", ten, {Kind::Io, "failed to fill whole buffer", 0}},
        {"4 other bytes", Bytes{'G', 'G', 'M', 'L'}, {Kind::BadMagic, "", 0}},
        {"empty file", Bytes{}, {Kind::Io, "failed to fill whole buffer", 0}},
        {"u8 context length", header({kv<std::uint8_t>("llama.context_length", 0, 1), kBlocks, kEmbd}),
         {Kind::UnexpectedType, "llama.context_length", 0}},
        {"f32 context length", header({kv<float>("llama.context_length", 6, 1.0F), kBlocks, kEmbd}),
         {Kind::UnexpectedType, "llama.context_length", 6}},
        {"architecture as u32", header({kv<std::uint32_t>("general.architecture", 4, 1), kBlocks, kEmbd}),
         {Kind::UnexpectedType, "general.architecture", 4}},
        {"array of arrays", header({kv_raw("x.nested", 9, array_of(9, 0)), kBlocks, kEmbd}),
         {Kind::UnexpectedType, "<array element>", 9}},
        {"array of unknown type", header({kv_raw("x.bad", 9, array_of(13, 0)), kBlocks, kEmbd}),
         {Kind::UnexpectedType, "<array element>", 13}},
        {"unknown value type", header({kv<std::uint32_t>("x.bad", 99, 0), kBlocks, kEmbd}),
         {Kind::UnexpectedType, "<value>", 99}},
        {"no embedding length", header({kBlocks}), {Kind::MissingKey, "*.embedding_length", 0}},
        {"no block count", header({kEmbd}), {Kind::MissingKey, "*.block_count", 0}},
        {"more pairs announced than present", header({kBlocks, kEmbd}, 3, 3),
         {Kind::Io, "failed to fill whole buffer", 0}},
        {"truncated value", [] {
             Bytes b = header({kBlocks, kEmbd});
             // The last pair is kEmbd, so this cuts its four-byte value in half while its key and
             // type stay whole.
             b.resize(b.size() - 2);
             return b;
         }(), {Kind::Io, "failed to fill whole buffer", 0}},
        // The architecture is read like every other value: cut short as the
        // file's last value, it is refused, not skipped.
        {"architecture cut short at the end", [] {
             Bytes b = header({kBlocks, kEmbd, kv_raw("general.architecture", 8, str_value("llama"))});
             // Five bytes are announced for "llama" and three remain. Both required keys were read
             // before this point, so a reader that forgave the short string would return a
             // GgufInfo.
             b.resize(b.size() - 2);
             return b;
         }(), {Kind::Io, "failed to fill whole buffer", 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(read(c.bytes)), c.want) << c.name;
}

// Lengths and counts far beyond the file end in an error at the end of the
// file, without allocating or looping on them.
TEST(GgufReader, HostileLengthsAndCountsAreBoundedByTheFile) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // Built by hand because kv always writes a true key length. One pair is announced, its key
    // claims 2^62 bytes, and three follow.
    Bytes huge_key = {'G', 'G', 'U', 'F'};
    put<std::uint32_t>(huge_key, 3);
    put<std::uint64_t>(huge_key, 0);
    put<std::uint64_t>(huge_key, 1);
    put<std::uint64_t>(huge_key, 1ULL << 62);
    put(huge_key, "abc", 3);
    // Unlike the other cases this key is really there in full: 70000 + 12 bytes. It must be
    // refused for its length alone, although its end is one the reader looks for.
    Bytes long_key = header({kv<std::uint32_t>(std::string(70000, 'k') + ".block_count", 4, 1), kEmbd});
    // Sizes must not be trusted after a multiplication. 2^62 elements of 8 bytes are 2^65 bytes,
    // which wraps to 0 in 64 bits. The array would then look empty, kBlocks would be read, and the
    // result would be MissingKey and not the Io that is expected.
    const std::vector<Case> cases = {
        {"key length 2^62", huge_key},
        {"key longer than the limit", long_key},
        {"pair count 2^63", header({kBlocks, kEmbd}, 3, 1ULL << 63)},
        {"string value of 2^63 bytes", header({kv<std::uint64_t>("x.s", 8, 1ULL << 63), kBlocks, kEmbd})},
        {"f64 array of 2^62 elements", header({kv_raw("x.a", 9, array_of(12, 1ULL << 62)), kBlocks})},
        {"u8 array of 2^64-1 elements", header({kv_raw("x.a", 9, array_of(0, ~0ULL)), kBlocks})},
        {"string array of 2^62 elements", header({kv_raw("x.a", 9, array_of(8, 1ULL << 62, str_value("a")))})},
    };
    for (const auto& c : cases) {
        // Just the kind is checked, so the wording of the message may differ between a length past
        // the limit and a read past the end.
        const GgufError e = error_of(read(c.bytes));
        EXPECT_EQ(e.kind, Kind::Io) << c.name << ": " << e.describe();
    }
}

// Checks the path through a real file, where the size comes from the file and not from a buffer.
// The header comes from the tiny model writer, so this also ties the writer's keys to those the
// reader looks for.
TEST(GgufReader, ReadsAFileAndReportsItsSize) {
    test::TempDir dir;
    const auto path = dir / "m.gguf";
    test::write_tiny_gguf(path, {.n_layer = 3, .n_embd = 32, .n_ctx_train = 512});
    const auto r = read_gguf_info(path);
    ASSERT_TRUE(std::holds_alternative<GgufInfo>(r));
    const auto& info = std::get<GgufInfo>(r);
    EXPECT_EQ(info.block_count, 3U);
    EXPECT_EQ(info.embedding_length, 32U);
    EXPECT_EQ(info.context_length, 512U);
    // The spec above does not set this count, so 2 is what the writer uses by default. Changing
    // that default means changing this line.
    EXPECT_EQ(info.head_count_kv, 2U);
    EXPECT_FLOAT_EQ(info.file_size_gib, static_cast<float>(std::filesystem::file_size(path)) / 1073741824.0F);

    EXPECT_EQ(error_of(read_gguf_info(dir / "missing.gguf")).kind, Kind::Io);
    // Some systems let a directory be opened and fail at the first read, others fail at the open.
    // Both must come out as Io.
    EXPECT_EQ(error_of(read_gguf_info(dir.path())).kind, Kind::Io);  // a directory
}

// The fuzz target's seeds, replayed through both entry points of each scan.
TEST(GgufReader, SeedCorpusReplays) {
    // VELKOR_SOURCE_DIR has to be defined by the build, so the corpus is found whatever directory
    // the test is started from.
    const std::filesystem::path corpus = std::filesystem::path(VELKOR_SOURCE_DIR) / "tests/fuzz/corpus/gguf";
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        SCOPED_TRACE(entry.path().string());
        const Bytes bytes = test::read_file_bytes(entry.path());
        const auto from_bytes = read(bytes);
        const auto from_file = read_gguf_info(entry.path());
        // index() says which alternative is held, so this checks that both entry points agree on
        // success or failure, not that they give the same fields or message.
        EXPECT_EQ(from_bytes.index(), from_file.index());
        if (entry.path().filename() == "full.gguf") {
            EXPECT_TRUE(std::holds_alternative<GgufInfo>(from_file));
        }
        // The scans return an optional message, so here the comparison covers the text too: a seed
        // must give the same fault, or none, from memory and from disk.
        EXPECT_EQ(llama_header_fault_from_bytes(bytes), llama_header_fault(entry.path()));
        EXPECT_EQ(llama_mapping_fault_from_bytes(bytes), llama_mapping_fault(entry.path()));
        EXPECT_EQ(llama_tensor_fault_from_bytes(bytes), llama_tensor_fault(entry.path()));
        ++files;
    }
    // Without a lower bound an emptied corpus directory would pass with nothing checked.
    EXPECT_GE(files, 10U);
}

// What llama.cpp's loader would assert on, found before it sees the file:
// the counts under the file's own architecture, as llama.cpp reads them.
TEST(LlamaHeaderFault, CountsAndTokensLlamaCannotTake) {
    const Bytes arch = kv_raw("general.architecture", 8, str_value("qwen3"));
    const auto u32 = [](std::string_view key, std::uint32_t v) { return kv<std::uint32_t>(key, 4, v); };
    // Writes the vocabulary as an array of strings (element type 8), each with its own length. The
    // position in texts is the token id that the messages name.
    const auto tokens = [](const std::vector<std::string>& texts) {
        Bytes body;
        for (const auto& t : texts) put_str(body, t);
        return kv_raw("tokenizer.ggml.tokens", 9, array_of(8, texts.size(), body));
    };
    // The key may hold one number for the model or an array with one per layer. This writes the
    // array form with u32 elements, and its length is meant to be compared with block_count.
    const auto used_per_layer = [](std::vector<std::uint32_t> values) {
        Bytes body;
        for (const auto v : values) put(body, v);
        return kv_raw("qwen3.expert_used_count", 9, array_of(4, values.size(), body));
    };
    // Two layers, which several cases count on: 3 prediction layers are too many, and a per-layer
    // array fits with two values but not with one.
    const Bytes layers = u32("qwen3.block_count", 2);
    struct Case {
        const char* name;
        std::vector<Bytes> pairs;
        std::optional<std::string> fault;
    };
    const Case cases[] = {
        {"a plain model", {arch, layers, tokens({"a", "b"})}, std::nullopt},
        {"no layers", {arch, u32("qwen3.block_count", 0)}, "qwen3.block_count is 0; llama.cpp takes 1 to 512 layers"},
        {"too many layers", {u32("qwen3.block_count", 513), arch},
         "qwen3.block_count is 513; llama.cpp takes 1 to 512 layers"},
        {"the most layers", {arch, u32("qwen3.block_count", 512)}, std::nullopt},
        // Another architecture's key, or another type, is not what llama.cpp
        // reads (it refuses a wrong type itself).
        {"another architecture's count", {arch, layers, u32("llama.block_count", 0)}, std::nullopt},
        {"a count of another type", {arch, kv<std::uint64_t>("qwen3.block_count", 10, 600)}, std::nullopt},
        {"more prediction layers than layers", {arch, layers, u32("qwen3.nextn_predict_layers", 3)},
         "qwen3.nextn_predict_layers is 3, more than the 2 layers"},
        {"more experts used than there are",
         {arch, layers, u32("qwen3.expert_count", 4), u32("qwen3.expert_used_count", 8)},
         "qwen3.expert_used_count is 8, more than the 4 experts"},
        {"experts used without experts", {arch, layers, u32("qwen3.expert_used_count", 1)},
         "qwen3.expert_used_count is 1, more than the 0 experts"},
        {"experts none of which is used", {arch, layers, u32("qwen3.expert_count", 4)},
         "qwen3.expert_used_count is 0 with 4 experts"},
        {"too many experts", {arch, layers, u32("qwen3.expert_count", 100000), u32("qwen3.expert_used_count", 8)},
         "qwen3.expert_count is 100000; llama.cpp takes at most 1024 experts"},
        {"experts used per layer", {arch, layers, u32("qwen3.expert_count", 4), used_per_layer({2, 8})},
         "qwen3.expert_used_count is 8, more than the 4 experts"},
        {"a per-layer array of another length", {arch, layers, u32("qwen3.expert_count", 4), used_per_layer({8})},
         std::nullopt},
        {"expert groups that do not divide the experts",
         {arch, layers, u32("qwen3.expert_count", 6), u32("qwen3.expert_used_count", 2),
          u32("qwen3.expert_group_count", 4), u32("qwen3.expert_group_used_count", 1)},
         "qwen3.expert_group_count 4 with expert_group_used_count 1 does not fit 6 experts"},
        {"a state-space convolution of 0", {arch, layers, u32("qwen3.ssm.conv_kernel", 0)},
         "qwen3.ssm.conv_kernel is 0; llama.cpp takes a convolution of 1 or more"},
        {"a state-space time step rank of 0", {arch, layers, u32("qwen3.ssm.time_step_rank", 0)},
         "qwen3.ssm.time_step_rank is 0; llama.cpp takes a time step rank of 1 or more"},
        {"a state-space block of 4 and 1",
         {arch, layers, u32("qwen3.ssm.conv_kernel", 4), u32("qwen3.ssm.time_step_rank", 1)},
         std::nullopt},
        {"a repeated token text", {arch, layers, tokens({"a", "b", "a"})},
         "tokens 0 and 2 of tokenizer.ggml.tokens have the same text"},
        // llama.cpp names an empty token by its id.
        {"an empty token beside its stand-in", {arch, layers, tokens({"x", "", "[EMPTY_1]"})},
         "tokens 1 and 2 of tokenizer.ggml.tokens have the same text"},
        {"repeats in a vocabulary llama.cpp does not read",
         {arch, layers, kv_raw("tokenizer.ggml.model", 8, str_value("none")), tokens({"a", "a"})}, std::nullopt},
        {"a header that cannot be read", {arch, kv_raw("x", 99, Bytes{})}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No tensors are written, so a fault can come from the keys alone.
        EXPECT_EQ(llama_header_fault_from_bytes(header(c.pairs)), c.fault);
    }
}

// The rope scaling type and the norm epsilons of the file's architecture,
// compared as llama.cpp reads them.
TEST(LlamaHeaderFault, RopeScalingTypesAndNormEpsilonsLlamaCannotTake) {
    const Bytes arch = kv_raw("general.architecture", 8, str_value("qwen3"));
    const Bytes layers = kv<std::uint32_t>("qwen3.block_count", 4, 2);
    // The value is passed as a string_view so that the cases with a NUL inside reach the file
    // whole. Built from a plain char pointer, the text would end at the first NUL.
    const auto rope = [](std::string_view value) { return kv_raw("qwen3.rope.scaling.type", 8, str_value(value)); };
    const auto eps = [](std::string_view key, float v) { return kv<float>(key, 6, v); };
    const std::string rms = "qwen3.attention.layer_norm_rms_epsilon";
    // shown is what the message prints, with its quotes and escapes already in place. The cases
    // spell it out by hand, so the quoting done by the scan is checked and not repeated here.
    const auto bad_rope = [](std::string_view shown) {
        return "qwen3.rope.scaling.type is " + std::string(shown) + "; llama.cpp takes none, linear, yarn or longrope";
    };
    const auto bad_eps = [](std::string_view key, std::string_view shown) {
        return std::string(key) + " is " + std::string(shown) + "; llama.cpp takes a finite value of 0 or more";
    };
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::string name;
        std::vector<Bytes> pairs;
        std::optional<std::string> fault;
    };
    // The value is matched as llama.cpp sees it but shown as the file has it. "yarn" followed by a
    // NUL and more text passes, while a NUL in front makes the name empty and is shown as
    // \x00yarn. A text of 70000 bytes is shown by its first 64 and three dots, which bounds the
    // message.
    std::vector<Case> cases = {
        {"rope bogus", {arch, layers, rope("bogus")}, bad_rope("\"bogus\"")},
        {"rope empty", {arch, layers, rope("")}, bad_rope("\"\"")},
        {"rope Linear", {arch, layers, rope("Linear")}, bad_rope("\"Linear\"")},
        {"rope YARN", {arch, layers, rope("YARN")}, bad_rope("\"YARN\"")},
        {"rope with a space", {arch, layers, rope("yarn ")}, bad_rope("\"yarn \"")},
        // llama.cpp reads the value as a C string: up to its first NUL.
        {"rope known up to a NUL", {arch, layers, rope(std::string_view("yarn\0junk", 9))}, std::nullopt},
        {"rope a NUL first", {arch, layers, rope(std::string_view("\0yarn", 5))}, bad_rope("\"\\x00yarn\"")},
        {"rope with an escape and a quote", {arch, layers, rope("\x1b[2J\"\\")}, bad_rope("\"\\x1b[2J\\\"\\\\\"")},
        {"rope longer than any name", {arch, layers, rope(std::string(70000, 'y'))},
         bad_rope("\"" + std::string(64, 'y') + "...\"")},
        {"rope of another type", {arch, layers, kv<std::uint32_t>("qwen3.rope.scaling.type", 4, 1)}, std::nullopt},
        {"another architecture's rope", {arch, layers, kv_raw("llama.rope.scaling.type", 8, str_value("bogus"))},
         std::nullopt},
        {"a projector's rope", {kv_raw("general.architecture", 8, str_value("clip")),
                                kv_raw("clip.rope.scaling.type", 8, str_value("bogus"))},
         std::nullopt},
        {"epsilon NaN", {arch, layers, eps(rms, std::nanf(""))}, bad_eps(rms, "nan")},
        {"epsilon +inf", {arch, layers, eps(rms, inf)}, bad_eps(rms, "inf")},
        {"epsilon -inf", {arch, layers, eps(rms, -inf)}, bad_eps(rms, "-inf")},
        {"epsilon -1", {arch, layers, eps(rms, -1.0F)}, bad_eps(rms, "-1")},
        {"epsilon -1e-30", {arch, layers, eps(rms, -1e-30F)}, bad_eps(rms, "-1e-30")},
        // ggml asserts eps >= 0, which -0.0 and 0 pass.
        {"epsilon -0.0", {arch, layers, eps(rms, -0.0F)}, std::nullopt},
        {"epsilon 0", {arch, layers, eps(rms, 0.0F)}, std::nullopt},
        {"epsilon 1e-5", {arch, layers, eps(rms, 1e-5F)}, std::nullopt},
        {"layer norm epsilon -1", {arch, layers, eps("qwen3.attention.layer_norm_epsilon", -1.0F)},
         bad_eps("qwen3.attention.layer_norm_epsilon", "-1")},
        {"group norm epsilon NaN", {arch, layers, eps("qwen3.attention.group_norm_epsilon", std::nanf(""))},
         bad_eps("qwen3.attention.group_norm_epsilon", "nan")},
        {"another architecture's epsilon", {arch, layers, eps("llama.attention.layer_norm_rms_epsilon", -1.0F)},
         std::nullopt},
        {"an epsilon of another type", {arch, layers, kv<double>(rms, 12, -1.0)}, std::nullopt},
        // llama.cpp asserts on the counts before it reads the rope type.
        {"no layers and a bogus rope", {arch, kv<std::uint32_t>("qwen3.block_count", 4, 0), rope("bogus")},
         "qwen3.block_count is 0; llama.cpp takes 1 to 512 layers"},
    };
    // The accepted names are those listed in the message of bad_rope. A name added to one must be
    // added to the other.
    for (const char* known : {"none", "linear", "yarn", "longrope"}) {
        cases.push_back({std::string("rope ") + known, {arch, layers, rope(known)}, std::nullopt});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(llama_header_fault_from_bytes(header(c.pairs)), c.fault);
    }
}

// A rope count of 0, which llama.cpp takes where the architecture ropes a
// part of each head, and with which ggml's rope never ends. Where the
// architecture ropes the whole head, the graph's own check refuses it (the
// compute graph trial names the cause); llama.cpp refuses it itself for
// llama; an architecture without a rope never reads it.
TEST(LlamaHeaderFault, ARopeCountOfZeroWhereTheArchitectureRopesAPartOfEachHead) {
    // Gives each case a readable header of one layer, so that the count check passes and the rope
    // check is reached. The keys in more follow the architecture and the layer count.
    const auto model = [](std::string_view arch, std::vector<Bytes> more) {
        std::vector<Bytes> pairs = {kv_raw("general.architecture", 8, str_value(arch)),
                                    kv<std::uint32_t>(std::string(arch) + ".block_count", 4, 1)};
        pairs.insert(pairs.end(), more.begin(), more.end());
        return pairs;
    };
    const auto rope = [](std::string_view arch, std::uint32_t n) {
        return kv<std::uint32_t>(std::string(arch) + ".rope.dimension_count", 4, n);
    };
    // The message names the key under the file's own architecture, so the prefix is built from
    // arch.
    const auto no_rope = [](std::string_view arch) {
        return std::string(arch) + ".rope.dimension_count is 0; llama.cpp takes a rope count of 2 or more";
    };
    struct Case {
        std::string name;
        std::vector<Bytes> pairs;
        std::optional<std::string> fault;
    };
    // The same 0 is a fault for four of the architectures and nothing to report for qwen3, llama
    // and gpt2. A missing count is not a count of 0, and neither the key with the _swa ending nor
    // another architecture's key is taken for it. The last case is built without model(), which
    // would write a layer count of 1.
    const std::vector<Case> cases = {
        {"phi2 0", model("phi2", {rope("phi2", 0)}), no_rope("phi2")},
        {"stablelm 0", model("stablelm", {rope("stablelm", 0)}), no_rope("stablelm")},
        {"gemma3 0", model("gemma3", {rope("gemma3", 0)}), no_rope("gemma3")},
        {"gptneox 0", model("gptneox", {rope("gptneox", 0)}), no_rope("gptneox")},
        {"phi2 2", model("phi2", {rope("phi2", 2)}), std::nullopt},
        {"stablelm 32", model("stablelm", {rope("stablelm", 32)}), std::nullopt},
        {"stablelm without a count", model("stablelm", {}), std::nullopt},
        {"qwen3 0", model("qwen3", {rope("qwen3", 0)}), std::nullopt},
        {"llama 0", model("llama", {rope("llama", 0)}), std::nullopt},
        {"gpt2 0", model("gpt2", {rope("gpt2", 0)}), std::nullopt},
        {"another architecture's count", model("stablelm", {rope("phi2", 0)}), std::nullopt},
        {"a count of another type",
         model("stablelm", {kv<std::uint64_t>("stablelm.rope.dimension_count", 10, 0)}), std::nullopt},
        {"the sliding window's count", model("gemma3", {rope("gemma3", 64),
                                                          kv<std::uint32_t>("gemma3.rope.dimension_count_swa", 4, 0)}),
         std::nullopt},
        // llama.cpp asserts on the counts before it reads the rope count.
        {"no layers and no rope",
         {kv_raw("general.architecture", 8, str_value("phi2")), kv<std::uint32_t>("phi2.block_count", 4, 0),
          rope("phi2", 0)},
         "phi2.block_count is 0; llama.cpp takes 1 to 512 layers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(llama_header_fault_from_bytes(header(c.pairs)), c.fault);
    }
}

// A GGUF header with tensor infos; `size_residue` pads it with a filler key
// so that its size (where the infos end) is that many bytes past a multiple of 32.
struct TensorInfo {
    std::uint64_t offset = 0;
    std::uint32_t n_dims = 1;
    std::string name = "t";
    std::uint32_t type = 0;  // F32
    std::int64_t width = 8;  // the first dimension
    std::int64_t rest = 8;   // each of the others
};
Bytes with_tensors(std::vector<Bytes> pairs, const std::vector<TensorInfo>& tensors,
                   std::optional<std::uint64_t> size_residue = std::nullopt,
                   std::optional<std::uint64_t> tensor_count = std::nullopt) {
    // Builds the whole header for a filler text of the given length. The filler key is there even
    // when its text is empty, so each byte of fill makes the result exactly one byte longer, and
    // the second pass can be worked out from the size of the first.
    const auto build = [&](std::size_t fill) {
        std::vector<Bytes> all = pairs;
        if (size_residue) all.push_back(kv_raw("x.fill", 8, str_value(std::string(fill, 'f'))));
        Bytes b = header(all);
        const std::uint64_t n = tensor_count.value_or(tensors.size());
        // Overwrites the 0 that header() wrote at byte 8, after the magic and the version. The
        // count may differ from the number of infos that follow, as in the cases with 2^62 or 2^63
        // tensors.
        std::memcpy(b.data() + 8, &n, sizeof n);
        for (const TensorInfo& t : tensors) {
            put_str(b, t.name);
            put(b, t.n_dims);
            // Writes as many dimensions as n_dims says, even five. The first is the row width and
            // every further one gets the same rest, so a three-dimensional tensor of 32 and 8 is
            // 32 x 8 x 8.
            for (std::uint32_t d = 0; d < t.n_dims; ++d) put<std::int64_t>(b, d == 0 ? t.width : t.rest);
            put(b, t.type);
            put(b, t.offset);
        }
        // The buffer ends with the last info and holds no tensor data, so a scan over it has to
        // work from the offsets alone.
        return b;
    };
    Bytes b = build(0);
    if (!size_residue) return b;
    // Adding 32 before the subtraction keeps the unsigned value from going below 0. With the
    // "llama" architecture, an alignment and two default tensors the first pass is 194 bytes, 2
    // past a multiple of 32. For a residue of 1 the filler gets (1 + 32 - 2) % 32 = 31 bytes,
    // giving 225 = 7 * 32 + 1.
    return build((*size_residue + 32 - b.size() % 32) % 32);
}

// Where llama.cpp would map each tensor's data: the end of the infos padded
// to general.alignment, plus the tensor's offset.
TEST(LlamaMappingFault, TensorDataOffTheMappingAlignment) {
    const Bytes arch = kv_raw("general.architecture", 8, str_value("llama"));
    const auto align = [](std::uint32_t a) { return kv<std::uint32_t>("general.alignment", 4, a); };
    // Tensors are numbered from 0 in the order of their infos, and the message names the first one
    // that is off.
    const auto off = [](int tensor, int alignment) {
        return "the data of tensor " + std::to_string(tensor) +
               " lies off ggml's 32-byte alignment (general.alignment is " + std::to_string(alignment) + ")";
    };
    struct Case {
        std::string name;
        Bytes bytes;
        std::optional<std::string> fault;
    };
    Bytes truncated = with_tensors({arch, align(1)}, {{0}, {32}}, 1);
    // Cuts into the offset of the last tensor, the final field of the infos.
    truncated.resize(truncated.size() - 3);
    Bytes long_name = with_tensors({arch, align(1)}, {{0}}, 1);
    // Counted from the end, the single info has 24 bytes after its name (dimension count 4, one
    // dimension 8, type 4, offset 8), then the one-byte name "t", then the eight bytes of its
    // length. Those become 2^62 - 1. The position holds just for one tensor with one dimension and
    // a one-letter name.
    std::memcpy(long_name.data() + long_name.size() - 24 - 1 - 8, "\xff\xff\xff\xff\xff\xff\xff\x3f", 8);
    // With alignment 16 and infos ending 9 past a boundary, the data starts at 16, which is off.
    // Ending at 20 it is padded to 32, which is on. With alignment 4 and a start on a boundary,
    // the offsets 0 and 32 fit and 68 is 4 past 64, so tensor 2 is named although tensor 3 at 100
    // is off as well.
    const std::vector<Case> cases = {
        {"no tensors", header({arch, align(1)}), std::nullopt},
        {"the default alignment", with_tensors({arch}, {{0}, {32}, {96}}, 5), std::nullopt},
        {"alignment 64", with_tensors({arch, align(64)}, {{0}, {64}}, 7), std::nullopt},
        {"alignment 1, the infos ending on a boundary", with_tensors({arch, align(1)}, {{0}, {32}}, 0),
         std::nullopt},
        {"alignment 1, the infos ending past one", with_tensors({arch, align(1)}, {{0}, {32}}, 1), off(0, 1)},
        {"alignment 16, the data 16 bytes past a boundary", with_tensors({arch, align(16)}, {{0}, {32}}, 9),
         off(0, 16)},
        {"alignment 16, the data on a boundary", with_tensors({arch, align(16)}, {{0}, {32}}, 20), std::nullopt},
        // Every tensor counts, not only the first.
        {"alignment 8, the second tensor off", with_tensors({arch, align(8)}, {{0}, {8}, {40}}, 0), off(1, 8)},
        {"alignment 4, a later tensor off", with_tensors({arch, align(4)}, {{0}, {32}, {68}, {100}}, 0),
         off(2, 4)},
        // Headers llama.cpp refuses itself, hostile counts and lengths
        // included: nothing to map.
        {"alignment 3", with_tensors({arch, align(3)}, {{0}}, 1), std::nullopt},
        {"alignment 0", with_tensors({arch, align(0)}, {{0}}, 1), std::nullopt},
        {"alignment of another type",
         with_tensors({arch, kv<std::uint64_t>("general.alignment", 10, 1)}, {{0}, {32}}, 1), std::nullopt},
        {"5 dimensions", with_tensors({arch, align(1)}, {{0, 5}}, 1), std::nullopt},
        {"truncated tensor infos", truncated, std::nullopt},
        {"tensor count 2^63", with_tensors({arch, align(1)}, {{0}}, 1, 1ULL << 63), std::nullopt},
        {"tensor name of 2^62 bytes", long_name, std::nullopt},
        {"an unreadable value", with_tensors({arch, align(1), kv<std::uint32_t>("x.bad", 99, 0)}, {{0}}, 1),
         std::nullopt},
        {"not a GGUF file", Bytes{'G', 'G', 'M', 'L', 0, 0, 0, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(llama_mapping_fault_from_bytes(c.bytes), c.fault);
    }
}

// The tiny writer lays the data out at small alignments for real (ggml's own
// writer pads to 32 whatever general.alignment says).
TEST(LlamaMappingFault, FilesWrittenAtSmallAlignments) {
    test::TempDir dir;
    for (const std::uint32_t a : {1U, 2U, 4U, 8U, 16U}) {
        SCOPED_TRACE(a);
        const auto path = dir / ("a" + std::to_string(a) + ".gguf");
        test::write_tiny_gguf(path, {.n_layer = 1, .alignment = a});
        // The fault depends on where the writer's infos happen to end. If the padded end fell on a
        // multiple of 32, tensor 0 would lie right even at a small alignment, so a change to the
        // writer's keys or tensors can change what is expected here.
        EXPECT_EQ(llama_mapping_fault(path), "the data of tensor 0 lies off ggml's 32-byte alignment "
                                             "(general.alignment is " + std::to_string(a) + ")");
        // A poor alignment is a matter for the mapping scan alone. The info reader and the header
        // scan must still accept the file.
        EXPECT_TRUE(std::holds_alternative<GgufInfo>(read_gguf_info(path)));
        EXPECT_EQ(llama_header_fault(path), std::nullopt);
    }
    const auto plain = dir / "plain.gguf";
    test::write_tiny_gguf(plain, {.n_layer = 1});
    EXPECT_EQ(llama_mapping_fault(plain), std::nullopt);
    // A file that cannot be opened is no mapping fault, whereas read_gguf_info reports the same
    // path as an Io error.
    EXPECT_EQ(llama_mapping_fault(dir / "missing.gguf"), std::nullopt);
}

// A tensor whose type ggml's CPU back end cannot compute in the tensor's
// use, for every type ggml has, in the real writer's model. The types are
// the ones this llama.cpp crashes or aborts on at the first step: a matrix,
// router or expert without a dot product (a null function is called), token
// embeddings without a conversion to f32, a one-dimensional tensor that is
// not f32 ("binary_op: unsupported types", or the rope's check of its
// factors).
TEST(LlamaTensorFault, TypesTheCpuBackEndCannotComputeInTheirUse) {
    // Names as ggml_type_name gives them. They are compared as text, so a type that ggml renames
    // would drop out of the set and show up as a mismatch below.
    const std::set<std::string> uncomputable = {"q8_1", "q8_K", "i8", "i16", "i32", "i64", "f64"};
    const std::string multiply = ", which llama.cpp's CPU back end cannot multiply";
    const std::string f32_only = "; llama.cpp's CPU back end takes one-dimensional tensors in f32 only";
    // Rows of 256: whole blocks of every type. The smaller models keep only
    // the rows that need it that long.
    const test::TinyModelSpec plain{.n_layer = 1, .n_embd = 256, .n_ff = 256};
    test::TinyModelSpec experts{.n_layer = 1, .n_embd = 256, .n_ff = 32, .n_expert = 2, .n_expert_used = 1};
    // With one head of 256 the query bias is 256 long, while the embedding of 32 keeps the rest of
    // the model small. The bias has to be whole blocks of every type, since any of them may be
    // written to it.
    test::TinyModelSpec biased{.n_layer = 1, .n_embd = 32, .n_head = 1, .n_head_kv = 1, .head_dim = 256, .n_ff = 32};
    biased.attention_biases = true;
    test::TinyModelSpec rope = biased;
    rope.attention_biases = false;
    rope.rope_freqs = true;
    rope.head_dim = 512;  // factors for 256 pairs
    // model refers to the specs above and does not copy them, so those must outlive the table. The
    // member f32_only hides the message string of that name inside this struct alone; in the table
    // the name means the string.
    struct Use {
        std::string tensor;
        const test::TinyModelSpec& model;
        std::string fault;  // after "{tensor} is {type}"
        bool f32_only = false;
    };
    const Use uses[] = {
        {"blk.0.ffn_down.weight", plain, multiply},
        {"output.weight", plain, multiply},
        {"blk.0.ffn_gate_inp.weight", experts, multiply},
        {"token_embd.weight", plain, ", from which llama.cpp's CPU back end cannot read token rows"},
        {"blk.0.attn_norm.weight", plain, f32_only, true},
        {"blk.0.attn_q.bias", biased, f32_only, true},
        {"rope_freqs.weight", rope, f32_only, true},
    };
    test::TempDir dir;
    std::size_t refused = 0;
    for (int t = 0; t < GGML_TYPE_COUNT; ++t) {
        const auto type = static_cast<ggml_type>(t);
        // Ids of removed types are still below GGML_TYPE_COUNT but have size 0, and the writer
        // could not lay out a tensor in them.
        if (ggml_type_size(type) == 0) continue;  // a type ggml no longer has
        const std::string name = ggml_type_name(type);
        for (const Use& use : uses) {
            SCOPED_TRACE(use.tensor + " " + name);
            const auto path = dir / "m.gguf";
            // A copy, because the type override is different on every turn and must not stay
            // behind in the shared spec. Just the named tensor gets the type, so a fault can be
            // put down to that tensor.
            test::TinyModelSpec spec = use.model;
            spec.tensor_types = {{use.tensor, static_cast<std::uint32_t>(t)}};
            test::write_tiny_gguf(path, spec);
            // A one-dimensional tensor is refused in everything but f32, even in types that are
            // fine for a matrix. The other uses go by the set.
            const bool refuse = use.f32_only ? type != GGML_TYPE_F32 : uncomputable.contains(name);
            EXPECT_EQ(llama_tensor_fault(path),
                      refuse ? std::optional(use.tensor + " is " + name + use.fault) : std::nullopt);
            refused += refuse ? 1 : 0;
        }
    }
    // Shows that the loop met the types it is about. If ggml has all seven names, the first four
    // uses give 4 * 7 refusals and the three f32-only ones at least 3 * 7, so 49 or more against a
    // bound of 35.
    EXPECT_GE(refused, 5 * uncomputable.size());
}

// A tensor's use is told by its shape, whatever its name, and headers that
// llama.cpp refuses on its own have nothing to tell.
TEST(LlamaTensorFault, UsesByShapeAndHeadersLlamaRefuses) {
    const Bytes arch = kv_raw("general.architecture", 8, str_value("llama"));
    constexpr std::uint32_t kF16 = GGML_TYPE_F16, kI32 = GGML_TYPE_I32, kQ8_1 = GGML_TYPE_Q8_1;
    // The default is a 32 x 8 matrix: rows of 32 are whole blocks for the quantized types used
    // here, and eight rows keep it from counting as a vector. The offset is left at 0 for placed()
    // to set.
    const auto tensor = [](std::string name, std::uint32_t type, std::uint32_t n_dims = 2, std::int64_t width = 32,
                           std::int64_t rest = 8) {
        return TensorInfo{
            .offset = 0, .n_dims = n_dims, .name = std::move(name), .type = type, .width = width, .rest = rest};
    };
    const std::string multiply = ", which llama.cpp's CPU back end cannot multiply";
    const std::string f32_only = "; llama.cpp's CPU back end takes one-dimensional tensors in f32 only";
    struct Case {
        std::string name;
        std::vector<TensorInfo> tensors;
        std::optional<std::string> fault;
    };
    Bytes truncated = with_tensors({arch}, {tensor("blk.0.attn_q.weight", kI32)});
    // Leaves the single info without the end of its offset. Its i32 matrix would be a fault, so
    // nullopt below shows that an incomplete header is not judged by the part that can be read.
    truncated.resize(truncated.size() - 3);
    // Faults are reported in file order, except that a type id unknown to ggml comes before an
    // earlier tensor of an unusable type. Shape decides the use: 32 x 1 x 1 x 1 is a vector, and 1
    // x 32 is a column. The long name is 19 + 45 = 64 bytes, and in the last case 32 * 2^60 = 2^65
    // elements do not fit in 64 bits.
    const std::vector<Case> cases = {
        {"experts", {tensor("blk.12.ffn_up_exps.weight", kQ8_1, 3)}, "blk.12.ffn_up_exps.weight is q8_1" + multiply},
        {"the first fault in the file",
         {tensor("blk.0.attn_k.weight", 0), tensor("blk.0.attn_v.weight", kI32), tensor("output.weight", kI32)},
         "blk.0.attn_v.weight is i32" + multiply},
        {"a fault before a type ggml does not have",
         {tensor("blk.0.attn_v.weight", kI32), tensor("blk.0.attn_k.weight", 99)},
         "blk.0.attn_k.weight has the type id 99, which ggml does not have (it has 0 to " +
             std::to_string(GGML_TYPE_COUNT - 1) + ")"},
        {"a norm's bias", {tensor("blk.0.attn_norm.bias", kF16, 1)}, "blk.0.attn_norm.bias is f16" + f32_only},
        {"a matrix's bias", {tensor("blk.0.attn_q.bias", kI32, 1)}, "blk.0.attn_q.bias is i32" + f32_only},
        {"rope factors", {tensor("rope_freqs.weight", kF16, 1)}, "rope_freqs.weight is f16" + f32_only},
        {"a vector of a name never seen", {tensor("blk.0.fresh", kF16, 1)}, "blk.0.fresh is f16" + f32_only},
        {"a vector written in two dimensions", {tensor("blk.0.ffn_up.bias", kF16, 2, 32, 1)},
         "blk.0.ffn_up.bias is f16" + f32_only},
        {"a vector written in four dimensions", {tensor("blk.0.ffn_up.bias", kF16, 4, 32, 1)},
         "blk.0.ffn_up.bias is f16" + f32_only},
        {"a single row and an empty one", {tensor("t", kF16, 2, 32, 1), tensor("u", kF16, 2, 32, 0)},
         "t is f16" + f32_only},
        {"a vector in f32", {tensor("blk.0.attn_q.bias", 0, 1)}, std::nullopt},
        {"a matrix of a name never seen", {tensor("blk.0.fresh.weight", kQ8_1)}, "blk.0.fresh.weight is q8_1" + multiply},
        {"a router", {tensor("blk.0.ffn_gate_inp.weight", kI32)}, "blk.0.ffn_gate_inp.weight is i32" + multiply},
        {"a column", {tensor("blk.0.ssm_a", kI32, 2, 1, 32)},
         "blk.0.ssm_a is i32; llama.cpp's CPU back end takes the weights of its state-space kernels in f32 only"},
        {"a norm of more than one row", {tensor("blk.0.ffn_norm_exps.weight", kF16)}, std::nullopt},
        {"token embeddings standing in for the output", {tensor("token_embd.weight", GGML_TYPE_Q4_0)},
         std::nullopt},
        {"token embeddings of one row", {tensor("token_embd.weight", kF16, 1)}, std::nullopt},
        // Type ids ggml does not read: said in words of our own, not as
        // llama.cpp's arithmetic on a block size of 0.
        {"a type ggml does not have",
         {tensor("blk.0.attn_q.weight", 99)},
         "blk.0.attn_q.weight has the type id 99, which ggml does not have (it has 0 to " +
             std::to_string(GGML_TYPE_COUNT - 1) + ")"},
        {"a type ggml no longer has",
         {tensor("blk.0.attn_q.weight", 4)},
         "blk.0.attn_q.weight has the type id 4, a type that ggml has removed and no longer reads"},
        // Refused by llama.cpp itself: nothing to say.
        {"rows that are not whole blocks", {tensor("blk.0.attn_q.weight", kQ8_1, 2, 8)}, std::nullopt},
        {"a name of 64 bytes", {tensor("blk.0.attn_q.weight" + std::string(45, 'x'), kI32)}, std::nullopt},
        {"5 dimensions", {tensor("blk.0.attn_q.weight", kI32, 5)}, std::nullopt},
        {"a dimension below 0", {tensor("blk.0.attn_q.bias", kF16, 2, 32, -1)}, std::nullopt},
        {"2^63 elements", {tensor("blk.0.attn_q.weight", kI32, 4, 32, 1LL << 20)}, std::nullopt},
    };
    // Each tensor's data where llama.cpp looks for it: right after the one
    // before, padded to the default alignment of 32.
    const auto placed = [](std::vector<TensorInfo> tensors) {
        std::uint64_t at = 0;
        for (TensorInfo& t : tensors) {
            t.offset = at;
            // Such a type has no usable block size to divide by in the lines below. The tensor
            // keeps the offset it was just given and takes no room, so the next one gets the same
            // offset.
            if (t.type >= GGML_TYPE_COUNT || ggml_type_size(static_cast<ggml_type>(t.type)) == 0) continue;
            const auto type = static_cast<ggml_type>(t.type);
            // A row is counted in whole blocks. An i32 row of 32 is 32 / 1 * 4 = 128 bytes, and 8
            // rows make 1024. In the case with rows of 8 in q8_1, 8 / 32 gives 0 blocks and so no
            // bytes.
            std::uint64_t bytes = t.width / ggml_blck_size(type) * ggml_type_size(type);
            // A rest of 0 or below counts as no data, since a negative number turned into an
            // unsigned one would be huge. For the case with too many elements the product wraps,
            // which does no harm as no tensor comes after it.
            for (std::uint32_t d = 1; d < t.n_dims; ++d) bytes *= t.rest > 0 ? static_cast<std::uint64_t>(t.rest) : 0;
            // Rounds up to the next multiple of 32 and leaves exact multiples alone: 64 stays 64,
            // and 65 would become 96.
            at += (bytes + 31) / 32 * 32;
        }
        return tensors;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(llama_tensor_fault_from_bytes(with_tensors({arch}, placed(c.tensors))), c.fault);
    }
    EXPECT_EQ(llama_tensor_fault_from_bytes(truncated), std::nullopt);
    // One info is there and 2^62 are announced. The scan has to end at the end of the buffer and
    // stay silent, even though the one tensor it can read would be a fault.
    EXPECT_EQ(llama_tensor_fault_from_bytes(with_tensors({arch}, {tensor("output.weight", kI32)}, 0, 1ULL << 62)),
              std::nullopt);
}

// A model in several files: llama.cpp finds them by the first one's name and
// split.count, reads the metadata of the first only, and maps and computes
// the tensors of each.
TEST(LlamaModelFiles, EveryFileOfASplitModelIsChecked) {
    test::TempDir dir;
    // Writes a model in its own folder and returns the path of the first file, the one llama.cpp
    // is given. The count is put behind four zeros, so the names have their five digits just for
    // up to nine files.
    const auto split = [&](const std::string& folder, test::TinyModelSpec spec) {
        std::filesystem::create_directories(dir / folder);
        const auto first = dir / folder / ("tiny-00001-of-0000" + std::to_string(spec.shards) + ".gguf");
        test::write_tiny_gguf(first, spec);
        return first;
    };
    const auto shard = [&](const std::string& folder, int no, int count) {
        return dir / folder / ("tiny-0000" + std::to_string(no) + "-of-0000" + std::to_string(count) + ".gguf");
    };
    const std::string multiply = ", which llama.cpp's CPU back end cannot multiply";

    const auto three = split("three", {.n_layer = 2, .shards = 3});
    // The order of the list matters too: the files are expected by their number, starting with the
    // first.
    EXPECT_EQ(llama_model_files(three),
              (std::vector{shard("three", 1, 3), shard("three", 2, 3), shard("three", 3, 3)}));
    EXPECT_EQ(llama_model_fault(llama_model_files(three)), std::nullopt);
    EXPECT_EQ(llama_model_mapping_fault(llama_model_files(three)), std::nullopt);

    const auto single = dir / "single.gguf";
    test::write_tiny_gguf(single, {.n_layer = 1});
    EXPECT_EQ(llama_model_files(single), std::vector{single});
    // A first file under another name: llama.cpp refuses the split itself.
    const auto renamed = dir / "renamed.gguf";
    // The copy keeps the first file's metadata, but its name no longer has the numbering from
    // which the other names are made. The list then holds the copy alone.
    std::filesystem::copy_file(three, renamed);
    EXPECT_EQ(llama_model_files(renamed), std::vector{renamed});

    // The tensor lies in the last of the three files. The message has to begin with that file's
    // name, since tensor names alone do not tell where to look.
    const auto typed = split("typed", {.n_layer = 2, .tensor_types = {{"blk.1.attn_q.weight", GGML_TYPE_I32}},
                                       .shards = 3});
    EXPECT_EQ(llama_model_fault(llama_model_files(typed)),
              "tiny-00003-of-00003.gguf: blk.1.attn_q.weight is i32" + multiply);
    EXPECT_EQ(llama_tensor_fault(typed), std::nullopt);  // not in the first file

    // The first file keeps a good alignment, as the check of it alone shows, and the second has
    // 16. Each file must therefore be judged by its own general.alignment, and tensor 0 in the
    // message is counted within that file.
    const auto aligned = split("aligned", {.n_layer = 1, .shards = 2, .shard_alignment = 16});
    EXPECT_EQ(llama_model_mapping_fault(llama_model_files(aligned)),
              "tiny-00002-of-00002.gguf: the data of tensor 0 lies off ggml's 32-byte alignment "
              "(general.alignment is 16)");
    EXPECT_EQ(llama_mapping_fault(aligned), std::nullopt);

    // The local name hides the helper header() for the rest of this test. The layer count of 0 is
    // in the metadata of the first file, so the fault is reported under that file's name.
    const auto header = split("header", {.n_layer = 1, .extra_u32 = {{"llama.block_count", 0}}, .shards = 2});
    EXPECT_EQ(llama_model_fault(llama_model_files(header)),
              "tiny-00001-of-00002.gguf: llama.block_count is 0; llama.cpp takes 1 to 512 layers");

    // A file that is missing is llama.cpp's to refuse.
    const auto missing = split("missing", {.n_layer = 1, .tensor_types = {{"blk.0.attn_q.weight", GGML_TYPE_I32}},
                                           .shards = 2});
    // Removed after writing, so the first file still announces two. No fault may be reported for
    // the model then, even though its spec has an i32 matrix.
    std::filesystem::remove(shard("missing", 2, 2));
    EXPECT_EQ(llama_model_fault(llama_model_files(missing)), std::nullopt);
}

}  // namespace
}  // namespace velkor::model
