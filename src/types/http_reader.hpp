#pragma once
// The reader of an HTTP/1.x reply, kept apart from the socket: it is given
// the bytes as they arrive, in pieces of any size, and says whether it needs
// more, has the whole reply, or has found a fault. The same bytes give the
// same outcome however they are split.
//
//   HttpResponseReader reader(max_body);
//   for (;;) {
//       const auto state = got_bytes ? reader.feed(bytes, body) : reader.finish();
//       if (state != HttpResponseReader::State::More) break;
//   }
//
// It reads interim replies (1xx) and drops them, the final reply's status
// line and headers, and a body framed by chunked coding (chunk extensions
// and trailers are read and dropped), by Content-Length, or by the end of
// the connection; 204 and 304 have no body. Lines end in CRLF or, as curl
// takes them, in a bare LF.
//
// The grammar is HTTP/1.1's where it decides what the reply means: the
// version is HTTP/1.0 or HTTP/1.1, the status code three digits, a length
// or chunk size digits alone (no sign). Content-Length may be repeated, or
// be a list, only with one value throughout ("54, 54"); a transfer coding
// other than chunked (the no-op identity aside) is refused by name, since
// this reader decodes no other.
//
// The limits, every byte counted (line ends included): a reply's header
// (interim replies included) and its trailer are 64 KiB each, a chunk-size
// line is 64 KiB, and the decoded body is at most `max_body` bytes.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "types/http.hpp"

namespace velkor::types {

class HttpResponseReader {
public:
    enum class State { More, Done, Failed };

    // `max_body`: the most body bytes the reply may have, as decoded.
    explicit HttpResponseReader(std::size_t max_body = std::numeric_limits<std::size_t>::max());

    // Reads the next bytes of the connection; the body's bytes among them
    // are appended to `body`. Bytes after the end of the reply are counted
    // (`surplus`) and otherwise ignored; after a fault nothing more is read.
    State feed(std::string_view bytes, std::string& body);
    // The connection ended: the end of a body that runs to it, else a fault
    // when the reply is not complete.
    State finish();

    State state() const { return state_; }
    // A status line and its headers were read (those of an interim reply
    // count), so a failure from here on is one of the reply's body.
    bool answered() const { return answered_; }
    // Bytes of a reply's header have come and the final reply's header has
    // not ended yet.
    bool header_begun() const { return step_ == Step::Head && (head_used_ > 0 || !line_.empty()); }
    // The final reply's status line and headers are read.
    bool head_done() const { return head_done_; }
    long status() const { return status_; }
    const HttpHeaders& headers() const { return headers_; }  // names as sent
    const std::string& location() const { return location_; }  // as sent; empty when none
    // The fault, as users see it; empty unless Failed.
    const std::string& error() const { return error_; }
    // The fault is a body larger than `max_body`.
    bool too_large() const { return too_large_; }
    std::uint64_t body_size() const { return body_size_; }
    std::uint64_t surplus() const { return surplus_; }
    // Done, with a framed body, nothing after it, and a connection that the
    // other side keeps open: it may carry the next request.
    bool reusable() const;

private:
    enum class Step { Head, ChunkSize, ChunkData, ChunkEnd, Trailer, Length, UntilClose, Done, Failed };

    State fail(std::string reason);
    State fail_too_large();  // the body is past `max_body`
    // Moves the bytes of `in` up to the next LF into `line_`; true when the
    // line is complete: `line_` then holds it without its LF and without a
    // CR just before it, and `line_size_` is its size with its end. A line
    // of more than `most` bytes, its end included, is a fault named
    // `too_long`.
    bool take_line(std::string_view& in, std::size_t most, const char* too_long);
    // A whole status line and headers in `head_`: settles the framing.
    void end_head();
    void body_bytes(std::string_view& in, std::string& body);

    std::size_t max_body_;
    Step step_ = Step::Head;
    State state_ = State::More;
    std::string line_;           // a line not complete yet
    std::size_t line_size_ = 0;  // bytes of the last complete line, its end included
    std::string head_;           // the lines of the current head, LF between them
    std::size_t head_used_ = 0;  // header bytes so far, interim replies included
    std::size_t trailer_used_ = 0;
    std::uint64_t left_ = 0;  // bytes of the current chunk or length body
    bool answered_ = false;
    bool head_done_ = false;
    bool close_ = false;  // the other side ends the connection after this reply
    long status_ = 0;
    HttpHeaders headers_;
    std::string location_;
    std::string error_;
    bool too_large_ = false;
    std::uint64_t body_size_ = 0;
    std::uint64_t surplus_ = 0;
};

}  // namespace velkor::types
