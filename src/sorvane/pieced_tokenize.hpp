#pragma once
// Tokenizing a long text in pieces, so that a caller who stops waiting stops
// the work between two pieces rather than after seconds of one call.
//
// llama.cpp first cuts a text into the special tokens it holds and the
// fragments between them, and tokenizes each fragment apart from the others
// (SPM and BPE tokenizers keep nothing from one fragment to the next but
// whether the last one was a special token). A cut at the start of a special
// token that the library is certain to find there, with nothing stripped
// across the cut, gives fragments that add up to those of the whole text, and
// so the same tokens.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <llama.h>

namespace velkor::sorvane {

// Offsets where `text` can be cut so that its pieces, tokenized apart without
// special tokens added, give what one call gives (less the added BOS and
// EOS), ascending, each at least `min_piece` bytes after the one before it
// (or the start). A cut is the start of a special token's text (one llama.cpp
// parses with `parse_special`) that no other special token's text found in
// `text` overlaps, whose first and last bytes are not white space, and which
// no white space before it is stripped for. Empty for tokenizers other than
// SPM and BPE, which are not cut.
std::vector<std::size_t> exact_cuts(const llama_vocab* vocab, std::string_view text, bool parse_special,
                                    std::size_t min_piece);

// tokenize() in the pieces exact_cuts() gives (pieces of at least 32 KiB),
// with the BOS and EOS tokens added around them as one call adds them;
// `stop` is asked before every piece, and once it says so nothing is
// returned and `stopped` is set. A text that cannot be cut is tokenized in
// one call.
std::optional<std::vector<llama_token>> tokenize_until_stopped(const llama_vocab* vocab, const std::string& text,
                                                               bool add_special, bool parse_special,
                                                               std::string& error,
                                                               const std::function<bool()>& stop, bool& stopped);
// The same, stopped once `stop` is raised.
std::optional<std::vector<llama_token>> tokenize_until_stopped(const llama_vocab* vocab, const std::string& text,
                                                               bool add_special, bool parse_special,
                                                               std::string& error,
                                                               const std::shared_ptr<std::atomic<bool>>& stop,
                                                               bool& stopped);

}  // namespace velkor::sorvane
