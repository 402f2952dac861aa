// libFuzzer target: the reader of a node's HTTP/1.x reply over arbitrary
// bytes (status lines, headers, chunks, lengths, trailers, interim replies).
// It must never crash or hang, never hold more body than its cap, and come
// to the same outcome whether the bytes arrive whole, one at a time, or cut
// at points taken from the input.
//
// Each 0x01 byte of the input also stands for 16 KiB of 'x' in a second,
// expanded reading, so that short inputs reach the 64 KiB limits of headers,
// trailers and chunk-size lines.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "types/http_reader.hpp"

namespace {

using velkor::types::HttpHeaders;
using velkor::types::HttpResponseReader;
using State = HttpResponseReader::State;

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "http_fuzz: %s\n", what);
    std::abort();
}

struct Outcome {
    State state = State::More;
    long status = 0;
    HttpHeaders headers;
    std::string location;
    std::string body;
    std::string error;
    bool too_large = false;
    bool answered = false;
    bool head_done = false;
    bool reusable = false;
    std::uint64_t surplus = 0;
};

// Two readings of the same bytes agree: the same outcome, and the same body
// when the reply was read. A refused reply may have handed out more or less
// of its body before the fault showed, but only bytes of the same body.
bool agree(const Outcome& a, const Outcome& b) {
    if (a.state != b.state || a.status != b.status || a.headers != b.headers || a.location != b.location ||
        a.error != b.error || a.too_large != b.too_large || a.answered != b.answered ||
        a.head_done != b.head_done || a.reusable != b.reusable || a.surplus != b.surplus)
        return false;
    if (a.state == State::Done) return a.body == b.body;
    const std::string_view shorter = a.body.size() < b.body.size() ? a.body : b.body;
    const std::string_view longer = a.body.size() < b.body.size() ? b.body : a.body;
    return longer.starts_with(shorter);
}

// Reads `bytes` in pieces that end at `cuts` (ascending) and then at its end,
// as one connection: its end is the connection's end.
Outcome read_reply(std::string_view bytes, const std::vector<std::size_t>& cuts, std::size_t max_body) {
    HttpResponseReader reader(max_body);
    std::string body;
    std::size_t at = 0;
    State last = State::More;
    auto settled = [&](State now) {
        // Once the reply is read or refused, that stays its outcome.
        check(last == State::More || now == last, "the outcome changed after it was settled");
        check(body.size() == reader.body_size(), "body bytes given and counted differ");
        check(body.size() <= max_body, "the body grew past its cap");
        last = now;
    };
    for (std::size_t cut : cuts) {
        if (cut <= at || cut >= bytes.size()) continue;
        settled(reader.feed(bytes.substr(at, cut - at), body));
        at = cut;
    }
    settled(reader.feed(bytes.substr(at), body));
    settled(reader.finish());

    Outcome o{reader.state(), reader.status(), reader.headers(), reader.location(), std::move(body),
              reader.error(), reader.too_large(), reader.answered(), reader.head_done(), reader.reusable(),
              reader.surplus()};
    check(o.state != State::More, "the end of the connection left the reply open");
    check((o.state == State::Failed) == !o.error.empty(), "a fault without a message, or a message without one");
    check(!o.too_large || o.state == State::Failed, "too large, yet read");
    check(o.state != State::Done || o.head_done, "done without a head");
    check(!o.head_done || o.answered, "a head that was not answered");
    check(!o.head_done || o.status < 100 || o.status >= 200, "an interim reply taken as final");
    check(o.body.empty() || o.head_done, "a body before the head");
    check(o.body.size() + o.surplus <= bytes.size(), "more bytes out than in");
    check(!o.reusable || (o.state == State::Done && o.surplus == 0), "reusable with bytes left over");
    // Each header line is at least its name, ':', its value and an LF.
    std::size_t head_bytes = 0;
    for (const auto& [name, value] : o.headers) head_bytes += name.size() + value.size() + 2;
    check(head_bytes <= 64 * 1024, "headers past 64 KiB");
    return o;
}

std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t h = 1469598103934665603ULL;
    for (const unsigned char c : bytes) h = (h ^ c) * 1099511628211ULL;
    return h;
}

// Three cut points in `size` bytes, spread by a hash of the input.
std::vector<std::size_t> hashed_cuts(std::size_t size, std::uint64_t hash) {
    std::vector<std::size_t> cuts;
    if (size == 0) return cuts;
    for (int i = 0; i < 3; ++i) {
        hash = hash * 6364136223846793005ULL + 1442695040888963407ULL;
        cuts.push_back(static_cast<std::size_t>((hash >> 33) % size));
    }
    std::sort(cuts.begin(), cuts.end());
    return cuts;
}

std::vector<std::size_t> every(std::size_t step, std::size_t size) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = step; at < size; at += step) cuts.push_back(at);
    return cuts;
}

// The same outcome for every way of cutting the bytes.
// `hash`: of the input, which places the cuts.
void same_however_cut(std::string_view bytes, std::size_t max_body, std::size_t step, std::uint64_t hash) {
    const Outcome whole = read_reply(bytes, {}, max_body);
    check(agree(read_reply(bytes, every(step, bytes.size()), max_body), whole), "cut into small pieces, read otherwise");
    check(agree(read_reply(bytes, hashed_cuts(bytes.size(), hash), max_body), whole), "cut at hashed points, read otherwise");
    check(agree(read_reply(bytes, hashed_cuts(bytes.size(), ~hash), max_body), whole),
          "cut at hashed points, read otherwise");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::uint64_t hash = fnv1a(bytes);
    const std::size_t small_cap = static_cast<std::size_t>(hash % 97);
    same_however_cut(bytes, std::numeric_limits<std::size_t>::max(), 1, hash);
    same_however_cut(bytes, small_cap, 1, hash);

    std::string expanded;
    int expansions = 0;
    for (const char c : bytes) {
        if (c == '\x01' && expansions < 8) {
            expanded.append(16 * 1024, 'x');
            ++expansions;
        } else {
            expanded += c;
        }
    }
    if (expansions > 0) same_however_cut(expanded, small_cap * 1024, 4093, hash);
    return 0;
}
