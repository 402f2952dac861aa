#include "sorvane/pieced_tokenize.hpp"

#include <algorithm>
#include <array>

#include "sorvane/llama_util.hpp"

namespace velkor::sorvane {
namespace {

constexpr std::size_t kPiece = 32 * 1024;

// White space as llama.cpp strips it (isspace on the byte), counting every
// byte of 0x80 and above as white space too: whatever the locale says of
// those, a cut is then never made next to one.
bool maybe_space(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x80 || b == ' ' || (b >= '\t' && b <= '\r');
}

struct Special {
    std::string text;
    bool lstrip = false;  // white space before it is stripped
    bool cuttable = false;  // its first and last bytes are not white space
};

// The special tokens llama.cpp cuts a text at before tokenizing it, by the
// first byte of their text; nothing when one has no text (the library's
// search for it would not end) or its text cannot be read.
struct Specials {
    std::array<std::vector<Special>, 256> by_first_byte;
    std::size_t longest = 0;

    const std::vector<Special>& at(std::string_view text, std::size_t pos) const {
        return by_first_byte[static_cast<unsigned char>(text[pos])];
    }
};

std::optional<Specials> specials_of(const llama_vocab* vocab, bool parse_special) {
    Specials out;
    const std::int32_t n = llama_vocab_n_tokens(vocab);
    for (llama_token id = 0; id < n; ++id) {
        const auto attr = static_cast<std::uint32_t>(llama_vocab_get_attr(vocab, id));
        if ((attr & (LLAMA_TOKEN_ATTR_CONTROL | LLAMA_TOKEN_ATTR_USER_DEFINED | LLAMA_TOKEN_ATTR_UNKNOWN)) == 0) continue;
        // Without parse_special, control and unknown tokens are text.
        if (!parse_special && (attr & (LLAMA_TOKEN_ATTR_CONTROL | LLAMA_TOKEN_ATTR_UNKNOWN)) != 0) continue;
        // The piece of a special token, special tokens rendered, is its text
        // as the vocabulary holds it.
        std::string error;
        std::optional<std::string> piece = token_piece(vocab, id, error);
        if (!piece || piece->empty()) return std::nullopt;
        Special s;
        s.text = std::move(*piece);
        s.lstrip = (attr & LLAMA_TOKEN_ATTR_LSTRIP) != 0;
        s.cuttable = !maybe_space(s.text.front()) && !maybe_space(s.text.back());
        out.longest = std::max(out.longest, s.text.size());
        out.by_first_byte[static_cast<unsigned char>(s.text.front())].push_back(std::move(s));
    }
    return out;
}

bool occurs_at(std::string_view text, std::size_t pos, const std::string& s) {
    return text.size() - pos >= s.size() && text.compare(pos, s.size(), s) == 0;
}

// Whether `text` can be cut at `p`, where `c` begins: llama.cpp then finds a
// special token starting at `p` whatever order it looks for them in, since no
// other special token's text overlaps that one's, and strips no white space
// across `p`.
bool cut_is_exact(const Specials& specials, std::string_view text, std::size_t p, const Special& c) {
    if (!c.cuttable) return false;
    const std::size_t from = p >= specials.longest ? p - specials.longest + 1 : 0;
    for (std::size_t r = from; r < p + c.text.size(); ++r) {
        if (r == p) continue;
        for (const Special& s : specials.at(text, r)) {
            if (r < p && r + s.text.size() <= p) continue;
            if (occurs_at(text, r, s.text)) return false;
        }
    }
    // A token that strips the white space before it would take it from the
    // piece before the cut, which is tokenized without that token.
    if (maybe_space(text[p - 1])) {
        for (const Special& s : specials.at(text, p)) {
            if (s.lstrip && occurs_at(text, p, s.text)) return false;
        }
    }
    return true;
}

}  // namespace

std::vector<std::size_t> exact_cuts(const llama_vocab* vocab, std::string_view text, bool parse_special,
                                    std::size_t min_piece) {
    std::vector<std::size_t> cuts;
    const enum llama_vocab_type type = llama_vocab_type(vocab);
    if (type != LLAMA_VOCAB_TYPE_SPM && type != LLAMA_VOCAB_TYPE_BPE) return cuts;
    if (text.size() <= min_piece) return cuts;
    const std::optional<Specials> specials = specials_of(vocab, parse_special);
    if (!specials) return cuts;
    std::size_t q = std::max<std::size_t>(min_piece, 1);
    while (q < text.size()) {
        bool cut = false;
        for (const Special& c : specials->at(text, q)) {
            if (occurs_at(text, q, c.text) && cut_is_exact(*specials, text, q, c)) {
                cut = true;
                break;
            }
        }
        if (!cut) {
            ++q;
            continue;
        }
        cuts.push_back(q);
        q += std::max<std::size_t>(min_piece, 1);
    }
    return cuts;
}

std::optional<std::vector<llama_token>> tokenize_until_stopped(const llama_vocab* vocab, const std::string& text,
                                                               bool add_special, bool parse_special,
                                                               std::string& error,
                                                               const std::shared_ptr<std::atomic<bool>>& stop,
                                                               bool& stopped) {
    return tokenize_until_stopped(
        vocab, text, add_special, parse_special, error,
        [&stop] { return stop && stop->load(std::memory_order_relaxed); }, stopped);
}

std::optional<std::vector<llama_token>> tokenize_until_stopped(const llama_vocab* vocab, const std::string& text,
                                                               bool add_special, bool parse_special,
                                                               std::string& error,
                                                               const std::function<bool()>& stop, bool& stopped) {
    stopped = false;
    const auto raised = [&] { return stop && stop(); };
    if (raised()) {
        stopped = true;
        return std::nullopt;
    }
    // The tokens one call adds around the text: SPM and BPE add BOS and EOS
    // as the vocabulary says (an assertion of the library fails where it has
    // no such token, which the one call is left to).
    const bool bos = add_special && llama_vocab_get_add_bos(vocab);
    const bool eos = add_special && llama_vocab_get_add_eos(vocab);
    if ((bos && llama_vocab_bos(vocab) == LLAMA_TOKEN_NULL) || (eos && llama_vocab_eos(vocab) == LLAMA_TOKEN_NULL)) {
        return tokenize(vocab, text, add_special, parse_special, error);
    }
    const std::vector<std::size_t> cuts = exact_cuts(vocab, text, parse_special, kPiece);
    if (cuts.empty()) return tokenize(vocab, text, add_special, parse_special, error);

    std::vector<llama_token> tokens;
    if (bos) tokens.push_back(llama_vocab_bos(vocab));
    std::size_t at = 0;
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        if (raised()) {
            stopped = true;
            return std::nullopt;
        }
        const std::size_t end = i < cuts.size() ? cuts[i] : text.size();
        const auto piece = tokenize(vocab, text.substr(at, end - at), false, parse_special, error);
        if (!piece) return std::nullopt;
        tokens.insert(tokens.end(), piece->begin(), piece->end());
        at = end;
    }
    if (eos) tokens.push_back(llama_vocab_eos(vocab));
    return tokens;
}

}  // namespace velkor::sorvane
