#pragma once
// Reader of the metadata section at the head of a GGUF model file: the few
// hyper-parameters the runtime needs before llama.cpp sees the file.
//
// The reader trusts nothing in the file: every string length and element count
// is checked against the bytes left in the file before it is used, values that
// are not wanted are skipped in bounded chunks, and the only allocation is the
// text of one key at a time.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace velkor::model {

struct GgufInfo {
    std::uint32_t block_count = 0;
    std::uint32_t embedding_length = 0;
    std::optional<std::uint32_t> context_length;
    std::optional<std::uint32_t> head_count_kv;
    std::optional<std::uint32_t> key_length;
    float file_size_gib = 0.0F;

    bool operator==(const GgufInfo&) const = default;
};

struct GgufError {
    enum class Kind { Io, BadMagic, UnsupportedVersion, MissingKey, UnexpectedType };
    Kind kind = Kind::Io;
    std::string text;        // Io: the read error; MissingKey / UnexpectedType: the key
    std::uint32_t code = 0;  // UnsupportedVersion: the version; UnexpectedType: the type

    bool operator==(const GgufError&) const = default;
    // A one-line description, for diagnostics only.
    std::string describe() const;
};

using GgufResult = std::variant<GgufInfo, GgufError>;

// Keys longer than this are refused (as an Io error) instead of allocated.
inline constexpr std::uint64_t kGgufMaxKeyLength = 65536;
// The buffered reader's buffer and the largest chunk of a skip.
inline constexpr std::size_t kGgufBufferSize = 8192;

GgufResult read_gguf_info(const std::filesystem::path& path);

// Where the metadata of the GGUF file open at `fd` ends: the size of its
// magic, version, counts and every key/value pair, read from the file's
// current offset (its start). Nothing for a header this reader cannot read.
// The file stays open.
std::optional<std::uint64_t> gguf_metadata_end(int fd, std::uint64_t file_size);

// Where the header of the GGUF file open at `fd` ends: its metadata and
// every tensor's description, up to the padding before the data, read from
// the file's current offset (its start). Nothing for a header this reader
// cannot read. The file stays open.
std::optional<std::uint64_t> gguf_header_end(int fd, std::uint64_t file_size);

// general.architecture and the length of tokenizer.ggml.tokens of the GGUF
// file at `path`, when it has both (the token texts are skipped, not read).
struct GgufVocabularySize {
    std::string architecture;
    std::uint64_t tokens = 0;
};
std::optional<GgufVocabularySize> gguf_vocabulary_size(const std::filesystem::path& path);

// How many tensors the GGUF file at `path` describes, as the count at the
// head of its header gives it; nothing for a file this reader cannot read.
std::optional<std::uint64_t> gguf_tensor_count(const std::filesystem::path& path);

// The same reader over bytes in memory (`file_size` is what the file system
// would report for them); used by the fuzz target and tests.
GgufResult read_gguf_info_from_bytes(std::span<const std::uint8_t> bytes);

// llama.cpp's model loader ends the process on a few header values instead
// of refusing the file: a layer count of the file's architecture outside 1 to
// 512, expert counts that do not fit together (more than 1024 experts, more
// used than there are, or none used of several), more prediction layers than
// layers, a rope scaling type it has no name for, a state-space convolution
// or time step rank of 0, and two vocabulary tokens with the same text; and
// the model's first step ends it on a norm epsilon that is negative or NaN
// (an infinite one is refused as well), or never ends on a rope count of 0
// where the architecture ropes a part of each head. Gives the reason
// when the header holds one of these, so that the file never reaches
// llama.cpp; nothing otherwise, also for a header this reader cannot read
// (llama.cpp refuses that one itself). Unlike read_gguf_info it reads the
// token texts, so it holds the vocabulary once while it runs.
std::optional<std::string> llama_header_fault(const std::filesystem::path& path);
std::optional<std::string> llama_header_fault_from_bytes(std::span<const std::uint8_t> bytes);

// llama.cpp's memory-mapped load hands ggml the file's mapping at the first
// tensor of each buffer, and ggml ends the process when that address is off
// its 32-byte tensor alignment: a file whose general.alignment is below 32
// can place tensor data there. Gives the reason when a tensor's data lies off
// that boundary, so that the file is read instead of mapped; nothing
// otherwise, also for a header this reader cannot read or that llama.cpp
// refuses (an alignment that is not a power of 2, more than 4 dimensions).
// Reads the tensor infos in constant memory.
std::optional<std::string> llama_mapping_fault(const std::filesystem::path& path);
std::optional<std::string> llama_mapping_fault_from_bytes(std::span<const std::uint8_t> bytes);

// ggml's CPU back end has no kernel for some tensor types in some uses and
// then crashes (a null function pointer) or ends the process on a failed
// check, at the model's first step. Gives the first tensor whose type its
// use cannot take, read from ggml's own type traits; the use is told by the
// tensor's shape, whatever its name: a one-dimensional tensor (a norm, a
// bias, rope factors) that is not f32, a tensor of more dimensions (a
// matrix, a router, experts) that cannot be multiplied, token embeddings
// whose rows cannot be read (or multiplied, with no output matrix); and
// whatever its shape, a tensor that llama.cpp hands to a state-space kernel
// (ssm_conv, ssm_scan: the convolution weights of a state-space or short
// convolution block, a state decay ssm_a) that is not f32, and a tensor of a
// type id ggml does not have or has removed (which llama.cpp refuses, naming
// another cause). Nothing
// otherwise, also for a header that this reader cannot read or that
// llama.cpp refuses. Reads the tensor infos in constant memory. The file is
// taken for the whole model.
std::optional<std::string> llama_tensor_fault(const std::filesystem::path& path);
std::optional<std::string> llama_tensor_fault_from_bytes(std::span<const std::uint8_t> bytes);

// The files llama.cpp reads for the model at `path`: the file itself, or,
// when its split.count says it is the first of several, every file of the
// split under llama.cpp's names, "{prefix}-00001-of-00003.gguf" onwards.
// Just `path` when llama.cpp would refuse the split on its own.
std::vector<std::filesystem::path> llama_model_files(const std::filesystem::path& path);

// The checks above over every file of a model (llama_model_files): the
// header of the first, whose metadata llama.cpp reads, and the tensors of
// all of them; the mapping check of each. A fault in a model of several
// files begins with the name of the file that holds it.
std::optional<std::string> llama_model_fault(const std::vector<std::filesystem::path>& files);
std::optional<std::string> llama_model_mapping_fault(const std::vector<std::filesystem::path>& files);

}  // namespace velkor::model
