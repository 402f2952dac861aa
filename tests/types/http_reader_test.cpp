// The reader of a node's HTTP/1.x reply, given its bytes whole, one at a
// time and cut in two at every point: the framings nodes use, the faults a
// hostile node may try, and the limits on headers, trailers, chunk-size
// lines and the body.
#include "types/http_reader.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::types {
namespace {

using State = HttpResponseReader::State;
// Stands for no limit on the body. The row with a Content-Length of 2^64 - 1 passes `kNoCap - 1`
// instead, so that where size_t has 64 bits the declared length is exactly one more than the cap
// and is still refused.
constexpr std::size_t kNoCap = std::numeric_limits<std::size_t>::max();

// What the reader reports once the connection has ended, copied out so that checks can run after
// the reader is gone. It is filled by position in `read_reply`, so the order of these fields must
// match the return statement there.
struct Read {
    State state;
    long status;
    std::string body;
    std::string error;
    bool too_large;
    bool reusable;
    // Bytes that arrived after the end of the reply, such as 5 for a 304 followed by "stray".
    std::uint64_t surplus;
    HttpHeaders headers;
};

// Feeds `bytes` in pieces of `step` bytes (all at once when 0), then the
// end of the connection.
Read read_reply(std::string_view bytes, std::size_t max_body, std::size_t step, std::size_t first = 0) {
    // Each run gets its own reader, so no state passes from one way of cutting to the next.
    HttpResponseReader reader(max_body);
    std::string body;
    std::size_t at = 0;
    // With `first` set and `step` 0 the bytes go in as exactly two pieces, the first `first` bytes
    // and then the rest, which is how `for_every_cut` tries each cut.
    if (first > 0) {
        reader.feed(bytes.substr(0, first), body);
        at = first;
    }
    // Empty input never enters this loop, so the reader sees nothing but the end of the
    // connection. That is the "nothing" row, which expects "Empty reply from server".
    while (at < bytes.size()) {
        // The last piece may be shorter than `step`: 10 bytes in steps of 4 go in as 4, 4 and 2.
        const std::size_t n = step == 0 ? bytes.size() - at : std::min(step, bytes.size() - at);
        // The returned state is ignored on purpose of the checks: feeding goes on after the reply
        // is done or has failed. Fed byte by byte, the five bytes of "stray" come after a finished
        // 304 and must still add up to a surplus of 5, and a fault must keep its first error.
        reader.feed(bytes.substr(at, n), body);
        at += n;
    }
    // Must come before the results are taken. A body with neither a length nor chunks is complete
    // only now, while a reply still short of its framed end becomes a fault here, as in the
    // "length cut short" row.
    reader.finish();
    // Clearing also gives a failed read one expected body for all cuts, since how much was
    // delivered before the fault could depend on where the bytes were split.
    if (reader.state() == State::Failed) body.clear();  // what came before a fault is no reply
    return {reader.state(), reader.status(), body, reader.error(), reader.too_large(),
            reader.reusable(), reader.surplus(), reader.headers()};
}

// Every way of cutting `bytes` that a test tries, with what it is called.
template <typename Check>
void for_every_cut(std::string_view bytes, std::size_t max_body, Check check) {
    check("whole", read_reply(bytes, max_body, 0));
    check("byte by byte", read_reply(bytes, max_body, 1));
    // Cuts run from 1 to size - 1, so both pieces hold at least one byte: 4 bytes are cut at 1, 2
    // and 3. Every cut rereads the whole reply, so the cost grows with the square of its length;
    // keep the replies given here short.
    for (std::size_t cut = 1; cut < bytes.size(); ++cut)
        check("cut at " + std::to_string(cut), read_reply(bytes, max_body, 0, cut));
}

// Builds a status line, the header lines and the closing empty line, all ended by CRLF. Nothing is
// checked or corrected, so a test can pass a malformed status, version or header line and have it
// sent exactly as written.
std::string head(std::string_view status, std::vector<std::string> headers = {}, std::string_view version = "HTTP/1.1") {
    std::string out = std::string(version) + " " + std::string(status) + "\r\n";
    for (const auto& h : headers) out += h + "\r\n";
    return out + "\r\n";
}

std::string with_length(std::string_view body, std::vector<std::string> extra = {}) {
    // The true length goes in front of the extra headers, so a Content-Length among them comes
    // second: `with_length("ok", {"Content-Length: 3"})` sends 2 and then 3, the conflict one of
    // the rows needs.
    extra.insert(extra.begin(), "Content-Length: " + std::to_string(body.size()));
    return head("200 OK", extra) + std::string(body);
}

TEST(HttpResponseReader, ReadsRepliesHoweverTheyAreCut) {
    // These 41 bytes are split by hand in the chunked row: 7, then hex 1f = 31, then the 3 that
    // remain from offset 38. A change in the length of this text needs new chunk sizes there.
    const std::string json = R"({"jsonrpc":"2.0","result":"0x539","id":1})";
    const std::string chunked = "Transfer-Encoding: chunked";
    // One reply and all that must be reported about it, the same for each way of cutting it. Rows
    // are filled by position, so a new field has to be added to every row in the same place.
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t max_body;
        State state;
        // Stays 0 when the fault lies in the header, even after an interim reply, whose 100 is not
        // reported. A fault found after the header, in the chunks, the length or the cap, keeps
        // the 200.
        long status;
        std::string body;   // of a reply read
        std::string error;  // of a fault
        // True only in rows where the reply is done, its end is known without the connection
        // closing, and nothing came behind it.
        bool reusable;
        std::uint64_t surplus;
    };
    // Rows that are read come first, then the faults. Several sit right at a boundary: a length of
    // 18446744073709551616 is 2^64 and does not parse, while one less parses and fails on the cap
    // instead. Likewise a chunk size of 1 and sixteen zeros in hex is 2^64, but sixteen f's is
    // still a number. With a cap of 5, two chunks of 3 are refused at the second size line, before
    // its data.
    const Case cases[] = {
        {"content-length", with_length(json, {"Content-Type: application/json"}), kNoCap, State::Done, 200, json, "",
         true, 0},
        {"content-length, the next reply behind it", with_length(json) + with_length("{}"), kNoCap, State::Done, 200,
         json, "", false, with_length("{}").size()},
        {"content-length 0", head("200 OK", {"Content-Length: 0"}), kNoCap, State::Done, 200, "", "", true, 0},
        {"chunked, extensions and trailers",
         head("200 OK", {chunked}) + "7;name=value\r\n" + json.substr(0, 7) + "\r\n1f ; q=\"a;b\"\r\n" +
             json.substr(7, 31) + "\r\n3\r\n" + json.substr(38) + "\r\n0;last\r\nX-Checksum: abc\r\n\r\n",
         kNoCap, State::Done, 200, json, "", true, 0},
        // The chunks frame it; a connection framed two ways carries nothing more.
        {"chunked and content-length", head("200 OK", {"Content-Length: 3", chunked}) + "4\r\nbody\r\n0\r\n\r\n",
         kNoCap, State::Done, 200, "body", "", false, 0},
        {"to the end of the connection", head("200 OK", {}, "HTTP/1.0") + json, kNoCap, State::Done, 200, json, "",
         false, 0},
        // The end of the connection ends the body: it can carry nothing more.
        {"HTTP/1.1 to the end of the connection", head("200 OK") + json, kNoCap, State::Done, 200, json, "", false,
         0},
        {"HTTP/1.0 kept alive", head("200 OK", {"Connection: keep-alive", "Content-Length: 2"}, "HTTP/1.0") + "ok",
         kNoCap, State::Done, 200, "ok", "", true, 0},
        {"connection: close", with_length("ok", {"Connection: close"}), kNoCap, State::Done, 200, "ok", "", false, 0},
        {"interim replies first", head("100 Continue") + head("103 Early Hints", {"Link: </a>"}) + with_length("ok"),
         kNoCap, State::Done, 200, "ok", "", true, 0},
        {"204 has no body", head("204 No Content", {"Content-Length: 5"}), kNoCap, State::Done, 204, "", "", true, 0},
        {"304 has no body", head("304 Not Modified") + "stray", kNoCap, State::Done, 304, "", "", false, 5},
        {"a body of exactly the cap", with_length("12345"), 5, State::Done, 200, "12345", "", true, 0},
        {"a chunked body of exactly the cap", head("200 OK", {chunked}) + "3\r\n123\r\n2\r\n45\r\n0\r\n\r\n", 5,
         State::Done, 200, "12345", "", true, 0},
        // Lines may end in a bare LF, as curl reads them, or in CRLF; a CR
        // just before the LF is dropped.
        {"bare LF line ends", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", kNoCap, State::Done, 200, "ok", "", true,
         0},
        {"bare LF line ends, chunked", "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n2;x=y\nok\n1\n!\n0\nX-T: 1\n\n",
         kNoCap, State::Done, 200, "ok!", "", true, 0},
        {"CRLF and LF mixed", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\n\r\n2\r\nok\n0\n\r\n", kNoCap,
         State::Done, 200, "ok", "", true, 0},
        {"no reason phrase", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", kNoCap, State::Done, 200, "ok", "",
         true, 0},
        {"content-length repeated", with_length("ok", {"Content-Length: 2"}), kNoCap, State::Done, 200, "ok", "",
         true, 0},
        {"content-length a list of one value", head("200 OK", {"Content-Length: 2, 2,2"}) + "ok", kNoCap,
         State::Done, 200, "ok", "", true, 0},
        {"transfer codings in any case, identity aside",
         head("200 OK", {"Transfer-Encoding: identity", "Transfer-Encoding: Chunked"}) + "2\r\nok\r\n0\r\n\r\n",
         kNoCap, State::Done, 200, "ok", "", true, 0},

        {"nothing", "", kNoCap, State::Failed, 0, "", "Empty reply from server", false, 0},
        {"nothing after an interim reply", head("100 Continue"), kNoCap, State::Failed, 0, "",
         "Empty reply from server", false, 0},
        {"head cut short", "HTTP/1.1 200 OK\r\nContent-Le", kNoCap, State::Failed, 0, "",
         "the connection closed within the reply's header", false, 0},
        {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", kNoCap, State::Failed, 0, "", "the reply is not HTTP/1.x", false,
         0},
        {"short status line", "HTTP/1.1 20\r\n\r\n", kNoCap, State::Failed, 0, "", "the reply is not HTTP/1.x",
         false, 0},
        {"four-digit status code", "HTTP/1.1 2000 OK\r\nContent-Length: 2\r\n\r\nok", kNoCap, State::Failed, 0,
         "", "the reply is not HTTP/1.x", false, 0},
        {"status code not digits", "HTTP/1.1 2x0 OK\r\n\r\n", kNoCap, State::Failed, 0, "",
         "the reply is not HTTP/1.x", false, 0},
        {"version HTTP/1.x", head("200 OK", {"Content-Length: 0"}, "HTTP/1.x"), kNoCap, State::Failed, 0, "",
         "the reply is not HTTP/1.x", false, 0},
        {"version HTTP/1.2", head("200 OK", {"Content-Length: 0"}, "HTTP/1.2"), kNoCap, State::Failed, 0, "",
         "the reply is not HTTP/1.x", false, 0},
        {"a stray line end before the status line", "\r\n" + with_length("ok"), kNoCap, State::Failed, 0, "",
         "the reply is not HTTP/1.x", false, 0},
        {"content-length not a number", head("200 OK", {"Content-Length: 1e3"}), kNoCap, State::Failed, 0, "",
         "the reply is not HTTP/1.x", false, 0},
        {"content-length past 64 bits", head("200 OK", {"Content-Length: 18446744073709551616"}), kNoCap,
         State::Failed, 0, "", "the reply is not HTTP/1.x", false, 0},
        {"content-length with a sign", head("200 OK", {"Content-Length: +2"}) + "ok", kNoCap, State::Failed, 0, "",
         "the reply is not HTTP/1.x", false, 0},
        {"content-length a list with a gap", head("200 OK", {"Content-Length: 2,,2"}) + "ok", kNoCap,
         State::Failed, 0, "", "the reply is not HTTP/1.x", false, 0},
        {"two different content-lengths", with_length("ok", {"Content-Length: 3"}), kNoCap, State::Failed, 0, "",
         "the reply gives two different Content-Length values", false, 0},
        {"content-length a list of two values", head("200 OK", {"Content-Length: 2, 3"}) + "ok!", kNoCap,
         State::Failed, 0, "", "the reply gives two different Content-Length values", false, 0},
        // Chunked is the one coding read: any other is named, not passed on.
        {"gzip, chunked", head("200 OK", {"Transfer-Encoding: gzip, chunked"}) + "2\r\nok\r\n0\r\n\r\n", kNoCap,
         State::Failed, 0, "", "the reply's transfer coding is not one this client reads: gzip, chunked", false, 0},
        {"codings over two lines", head("200 OK", {"Transfer-Encoding: gzip", chunked}) + "2\r\nok\r\n0\r\n\r\n",
         kNoCap, State::Failed, 0, "", "the reply's transfer coding is not one this client reads: gzip, chunked",
         false, 0},
        {"chunked twice", head("200 OK", {"Transfer-Encoding: chunked, chunked"}) + "2\r\nok\r\n0\r\n\r\n", kNoCap,
         State::Failed, 0, "", "the reply's transfer coding is not one this client reads: chunked, chunked", false,
         0},
        {"gzip alone", head("200 OK", {"Transfer-Encoding: gzip", "Content-Length: 2"}) + "ok", kNoCap,
         State::Failed, 0, "", "the reply's transfer coding is not one this client reads: gzip", false, 0},
        {"chunk size not a number", head("200 OK", {chunked}) + "zz\r\nhello\r\n0\r\n\r\n", kNoCap, State::Failed, 200,
         "", "the reply's chunk size is not a number", false, 0},
        {"chunk size past 64 bits", head("200 OK", {chunked}) + "10000000000000000\r\nabc", kNoCap, State::Failed, 200,
         "", "the reply's chunk size is not a number", false, 0},
        {"chunk size with a sign", head("200 OK", {chunked}) + "+2\r\nok\r\n0\r\n\r\n", kNoCap, State::Failed, 200,
         "", "the reply's chunk size is not a number", false, 0},
        {"chunk size after a space", head("200 OK", {chunked}) + " 2\r\nok\r\n0\r\n\r\n", kNoCap, State::Failed,
         200, "", "the reply's chunk size is not a number", false, 0},
        {"chunk data ended by a bare CR", head("200 OK", {chunked}) + "2\r\nok\rX0\r\n\r\n", kNoCap, State::Failed,
         200, "", "the reply's chunk does not end where its size says", false, 0},
        {"chunk longer than its size", head("200 OK", {chunked}) + "5\r\nhelloXX\r\n0\r\n\r\n", kNoCap, State::Failed,
         200, "", "the reply's chunk does not end where its size says", false, 0},
        // The size takes in the bytes that follow ("hello", CRLF), and what
        // is left ("0", CR) is no line end.
        {"chunk shorter than its size", head("200 OK", {chunked}) + "7\r\nhello\r\n0\r\n\r\n", kNoCap, State::Failed,
         200, "", "the reply's chunk does not end where its size says", false, 0},
        {"chunks cut short", head("200 OK", {chunked}) + "10\r\nonly a few", kNoCap, State::Failed, 200, "",
         "transfer closed with outstanding read data remaining", false, 0},
        {"no trailer end", head("200 OK", {chunked}) + "2\r\nok\r\n0\r\nX-T: 1\r\n", kNoCap, State::Failed, 200, "",
         "transfer closed with outstanding read data remaining", false, 0},
        {"length cut short", head("200 OK", {"Content-Length: 100"}) + "ten bytes.", kNoCap, State::Failed, 200, "",
         "transfer closed with 90 bytes remaining to read", false, 0},
        // Past the cap: refused as soon as the size is known.
        {"content-length past the cap", head("200 OK", {"Content-Length: 6"}), 5, State::Failed, 200, "", "too large",
         false, 0},
        {"content-length of 2^64 - 1", head("200 OK", {"Content-Length: 18446744073709551615"}) + "abc", kNoCap - 1,
         State::Failed, 200, "", "too large", false, 0},
        {"chunks past the cap", head("200 OK", {chunked}) + "3\r\n123\r\n3\r\n", 5, State::Failed, 200, "",
         "too large", false, 0},
        {"chunk of 2^64 - 1", head("200 OK", {chunked}) + "ffffffffffffffff\r\nabc", 1 << 20, State::Failed, 200, "",
         "too large", false, 0},
        {"to the end of the connection, past the cap", head("200 OK") + "123456", 5, State::Failed, 200, "",
         "too large", false, 0},
    };
    for (const auto& c : cases) {
        for_every_cut(c.bytes, c.max_body, [&](const std::string& how, const Read& r) {
            SCOPED_TRACE(std::string(c.name) + ", " + how);
            EXPECT_EQ(r.state, c.state);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.body, c.body);
            EXPECT_EQ(r.error, c.error);
            // The flag has no column of its own: it must be set in the rows whose error is "too
            // large" and clear in all others.
            EXPECT_EQ(r.too_large, c.error == "too large");
            EXPECT_EQ(r.reusable, c.reusable);
            EXPECT_EQ(r.surplus, c.surplus);
        });
    }
}

// The headers are those of the final reply, names as sent, values trimmed;
// a redirect's target is kept as sent.
TEST(HttpResponseReader, KeepsTheFinalReplysHeaders) {
    // The interim header, the spaces around the Location value and the line without a colon are
    // each there to be left out of the result.
    const std::string bytes = head("100 Continue", {"X-Interim: 1"}) +
                              head("302 Found", {"Location:  /next?a=1 ", "X-Case: Mixed", "no colon here",
                                                 "Content-Length: 4"}) +
                              "gone";
    for_every_cut(bytes, kNoCap, [&](const std::string& how, const Read& r) {
        SCOPED_TRACE(how);
        EXPECT_EQ(r.status, 302);
        // Comparing the whole list also checks the order of the headers, and that neither
        // X-Interim nor the line without a colon got in.
        EXPECT_EQ(r.headers, (HttpHeaders{{"Location", "/next?a=1"}, {"X-Case", "Mixed"}, {"Content-Length", "4"}}));
        EXPECT_EQ(r.body, "gone");
    });
    // `Read` does not carry the location, so it is asked of a reader directly. No `finish()` is
    // needed: the Content-Length of 4 ends the body within this one feed.
    HttpResponseReader reader;
    std::string body;
    reader.feed(bytes, body);
    EXPECT_EQ(reader.location(), "/next?a=1");
}

// A reply's header (interim replies included) and its trailer are 64 KiB at
// most, and so is a chunk-size line, every byte counted, line ends included:
// at the limit they are read, one byte past it refused, however the bytes
// are cut.
TEST(HttpResponseReader, HeaderTrailerAndChunkLinesAre64KiBAtMost) {
    constexpr std::size_t k64 = 64 * 1024;
    const std::string status = "HTTP/1.1 200 OK";
    // A header of `size` bytes whose lines end in `eol`, then a body.
    const auto header_of = [&](std::size_t size, const std::string& eol) {
        // The 7 is "X-Pad: " and the three line ends close the status line, the pad line and the
        // header. For 65,536 bytes with CRLF the pad is 65,536 - 15 - 7 - 6 = 65,508; with bare LF
        // it is 65,511. No length is given, so "ok" runs to the end of the connection.
        const std::size_t pad = size - status.size() - 7 - 3 * eol.size();
        return status + eol + "X-Pad: " + std::string(pad, 'x') + eol + eol + "ok";
    };
    // A trailer of `size` bytes, its closing empty line included.
    const auto trailer_of = [](std::size_t size) {
        // The 11 is "X-Pad: " (7) and two CRLFs (4). The "0" line before it is a chunk-size line
        // and does not count towards the trailer.
        return head("200 OK", {"Transfer-Encoding: chunked"}) + "2\r\nok\r\n0\r\nX-Pad: " +
               std::string(size - 11, 'x') + "\r\n\r\n";
    };
    // A chunk-size line of `size` bytes, its CRLF included.
    const auto chunk_line_of = [](std::size_t size) {
        // The 4 is "2;" and the CRLF. The padding is a chunk extension, so the chunk still holds
        // the two bytes "ok".
        return head("200 OK", {"Transfer-Encoding: chunked"}) + "2;" + std::string(size - 4, 'e') + "\r\nok\r\n0\r\n\r\n";
    };
    // Interim replies of 4 KiB each: the header budget is theirs too.
    const auto interim_of = [](std::size_t count) {
        std::string out;
        // Each interim reply is 4,034 bytes: 23 for the status line, 4,009 for the pad line and 2
        // for the empty line. With the 19 bytes of the final header, 15 of them make 60,529,
        // within 65,536, while 17 make 68,578 before the final header even starts.
        for (std::size_t i = 0; i < count; ++i) out += head("100 Continue", {"X-Pad: " + std::string(4000, 'p')});
        return out + head("200 OK") + "ok";
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;  // empty: read
    };
    const Case cases[] = {
        {"header at the limit", header_of(k64, "\r\n"), ""},
        {"header one byte past", header_of(k64 + 1, "\r\n"), "the reply's header is larger than 64 KiB"},
        {"header of bare LF lines at the limit", header_of(k64, "\n"), ""},
        {"header of bare LF lines one byte past", header_of(k64 + 1, "\n"), "the reply's header is larger than 64 KiB"},
        {"interim replies within", interim_of(15), ""},
        {"interim replies past", interim_of(17), "the reply's header is larger than 64 KiB"},
        {"trailer at the limit", trailer_of(k64), ""},
        {"trailer one byte past", trailer_of(k64 + 1), "the reply's trailer is larger than 64 KiB"},
        {"chunk-size line at the limit", chunk_line_of(k64), ""},
        {"chunk-size line one byte past", chunk_line_of(k64 + 1), "a chunk header is too long"},
    };
    for (const auto& c : cases) {
        // Trying every cut would mean over 65,000 reads of 64 KiB for each row, so three piece
        // sizes are used instead. Pieces of 4093 do not line up with the limit: 16 of them make
        // 65,488, so a header reaches 65,536 inside the 17th.
        for (const std::size_t step : {std::size_t{0}, std::size_t{1}, std::size_t{4093}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(step));
            const Read r = read_reply(c.bytes, kNoCap, step);
            EXPECT_EQ(r.error, c.error);
            // The error column alone decides the outcome: empty means the reply must be done, any
            // text means it must have failed.
            EXPECT_EQ(r.state, c.error.empty() ? State::Done : State::Failed);
            if (c.error.empty()) {
                EXPECT_EQ(r.body, "ok");
            }
        }
    }
    // A reply that keeps sending a header line is refused once it is past
    // the limit, without waiting for the line's end.
    HttpResponseReader reader;
    std::string body;
    // The header line is left open and `finish()` is never called, so the later refusal can come
    // only from the count of bytes.
    EXPECT_EQ(reader.feed(status + "\r\nX-Pad: ", body), State::More);
    const std::string filler(1024, 'x');
    // Counts only the filler taken without a fault; the piece that is refused is not added.
    std::size_t sent = 0;
    while (reader.feed(filler, body) == State::More) sent += filler.size();
    // The opening bytes take 24, so 63 pieces of filler bring the header to 64,536 and a 64th to
    // 65,560, past the limit. A reader that refuses at once leaves `sent` at 64,512.
    EXPECT_LE(sent, k64);
    EXPECT_EQ(reader.error(), "the reply's header is larger than 64 KiB");
}

}  // namespace
}  // namespace velkor::types
