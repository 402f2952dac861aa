#include "types/http_reader.hpp"

#include <algorithm>

#include "types/encoding.hpp"
#include "types/env.hpp"
#include "types/utf8.hpp"

namespace velkor::types {

namespace {

constexpr std::size_t kMaxHead = 64 * 1024;  // a reply's header, its trailer, a chunk-size line

// What is left of a budget of `most` bytes once `used` are spent.
std::size_t left_of(std::size_t most, std::size_t used) { return used >= most ? 0 : most - used; }

}  // namespace

HttpResponseReader::HttpResponseReader(std::size_t max_body) : max_body_(max_body) {}

bool HttpResponseReader::reusable() const {
    return step_ == Step::Done && !close_ && surplus_ == 0;
}

HttpResponseReader::State HttpResponseReader::fail(std::string reason) {
    step_ = Step::Failed;
    state_ = State::Failed;
    error_ = std::move(reason);
    line_.clear();
    head_.clear();
    return state_;
}

HttpResponseReader::State HttpResponseReader::fail_too_large() {
    too_large_ = true;
    return fail("too large");
}

bool HttpResponseReader::take_line(std::string_view& in, std::size_t most, const char* too_long) {
    // While it waits, `line_` holds at most `most` + 1 bytes (the last may be
    // the CR of its end), so only the next `room` bytes can end it in time.
    const std::size_t room = most + 2 - line_.size();
    const std::string_view scan = in.substr(0, std::min(in.size(), room));
    std::size_t end = std::string_view::npos;  // of the LF that ends the line
    if (!scan.empty() && scan.front() == '\n' && !line_.empty() && line_.back() == '\r') {
        end = 0;
    } else if (const auto crlf = scan.find("\r\n"); crlf != std::string_view::npos) {
        end = crlf + 1;
    }
    if (end == std::string_view::npos) {
        line_.append(scan);
        in.remove_prefix(scan.size());
        if (line_.size() > most + 1) fail(too_long);
        return false;
    }
    line_.append(scan.substr(0, end + 1));
    in.remove_prefix(end + 1);
    line_.resize(line_.size() - 2);
    return true;
}

void HttpResponseReader::end_head() {
    const std::string_view head = head_;
    const auto line_end = head.find("\r\n");
    const std::string_view status_line = head.substr(0, line_end);
    if (status_line.size() < 12 || !status_line.starts_with("HTTP/1.") || status_line[8] != ' ') {
        fail("the reply is not HTTP/1.x");
        return;
    }
    long status = 0;
    for (std::size_t i = 9; i < 12; ++i) {
        if (status_line[i] < '0' || status_line[i] > '9') {
            fail("the reply is not HTTP/1.x");
            return;
        }
        status = status * 10 + (status_line[i] - '0');
    }
    bool close = status_line[7] != '1';  // HTTP/1.0 ends the connection unless it says otherwise
    bool chunked = false;
    std::optional<std::uint64_t> length;
    headers_.clear();
    location_.clear();
    std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
        auto end = head.find("\r\n", pos);
        if (end == std::string_view::npos) end = head.size();
        const std::string_view line = head.substr(pos, end - pos);
        pos = end + 2;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string name = ascii_lower(line.substr(0, colon));
        std::string value(trim(line.substr(colon + 1)));
        if (name == "content-length") {
            const auto n = parse_unsigned(value);
            if (!n) {
                fail("the reply is not HTTP/1.x");
                return;
            }
            length = *n;
        } else if (name == "transfer-encoding") {
            chunked = ascii_lower(value).find("chunked") != std::string::npos;
        } else if (name == "connection") {
            const std::string lower = ascii_lower(value);
            if (lower.find("close") != std::string::npos) close = true;
            if (lower.find("keep-alive") != std::string::npos) close = false;
        } else if (name == "location") {
            location_ = value;
        }
        headers_.emplace_back(std::string(line.substr(0, colon)), std::move(value));
    }
    head_.clear();
    answered_ = true;
    if (status >= 100 && status < 200) {  // an interim reply: the real one follows
        headers_.clear();
        location_.clear();
        return;
    }
    head_done_ = true;
    status_ = status;
    close_ = close;
    if (status == 204 || status == 304) {
        step_ = Step::Done;
    } else if (chunked) {
        // The chunks frame the body, whatever Content-Length says; a reply
        // that gives both may have been framed otherwise on the way, so its
        // connection carries nothing more.
        if (length) close_ = true;
        step_ = Step::ChunkSize;
    } else if (length) {
        if (*length > max_body_) {
            fail_too_large();
            return;
        }
        left_ = *length;
        step_ = left_ == 0 ? Step::Done : Step::Length;
    } else {
        step_ = Step::UntilClose;  // no framing: the body runs to the end of the connection
    }
}

void HttpResponseReader::body_bytes(std::string_view& in, std::string& body) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left_, in.size()));
    body.append(in.substr(0, take));
    in.remove_prefix(take);
    body_size_ += take;
    left_ -= take;
}

HttpResponseReader::State HttpResponseReader::feed(std::string_view in, std::string& body) {
    while (!in.empty()) {
        switch (step_) {
            case Step::Failed: return state_;
            case Step::Done:
                surplus_ += in.size();
                in = {};
                break;
            case Step::Head:
                if (!take_line(in, left_of(kMaxHead, head_used_), "the reply's header is larger than 64 KiB")) break;
                head_used_ += line_.size() + 2;
                if (line_.empty()) {
                    end_head();
                } else {
                    if (!head_.empty()) head_ += "\r\n";
                    head_ += line_;
                }
                line_.clear();
                break;
            case Step::ChunkSize: {
                if (!take_line(in, kMaxHead, "a chunk header is too long")) break;
                // The size, before any extension (";name=value"), which is dropped.
                std::string_view digits = std::string_view(line_).substr(0, line_.find(';'));
                while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t')) digits.remove_suffix(1);
                const auto size = parse_unsigned(digits, 16, std::numeric_limits<std::uint64_t>::max());
                line_.clear();
                if (!size) return fail("the reply's chunk size is not a number");
                left_ = static_cast<std::uint64_t>(size.value);
                if (left_ == 0) {
                    step_ = Step::Trailer;
                } else if (left_ > max_body_ - body_size_) {
                    return fail_too_large();
                } else {
                    step_ = Step::ChunkData;
                }
                break;
            }
            case Step::ChunkData:
                body_bytes(in, body);
                if (left_ == 0) step_ = Step::ChunkEnd;
                break;
            case Step::ChunkEnd:
                // Nothing but CRLF may follow a chunk's data.
                if (!take_line(in, 0, "the reply's chunk does not end where its size says")) break;
                step_ = Step::ChunkSize;
                break;
            case Step::Trailer:
                if (!take_line(in, left_of(kMaxHead, trailer_used_), "the reply's trailer is larger than 64 KiB"))
                    break;
                trailer_used_ += line_.size() + 2;
                if (line_.empty()) step_ = Step::Done;
                line_.clear();
                break;
            case Step::Length:
                body_bytes(in, body);
                if (left_ == 0) step_ = Step::Done;
                break;
            case Step::UntilClose:
                if (in.size() > max_body_ - body_size_) {
                    return fail_too_large();
                }
                body.append(in);
                body_size_ += in.size();
                in = {};
                break;
        }
    }
    if (step_ == Step::Done) state_ = State::Done;
    return state_;
}

HttpResponseReader::State HttpResponseReader::finish() {
    switch (step_) {
        case Step::Done:
        case Step::Failed: return state_;
        case Step::Head:
            return fail(head_.empty() && line_.empty() ? "Empty reply from server"
                                                       : "the connection closed within the reply's header");
        case Step::ChunkSize:
        case Step::ChunkData:
        case Step::ChunkEnd:
        case Step::Trailer: return fail("transfer closed with outstanding read data remaining");
        case Step::Length: return fail("transfer closed with " + std::to_string(left_) + " bytes remaining to read");
        case Step::UntilClose: break;
    }
    step_ = Step::Done;
    state_ = State::Done;
    return state_;
}

}  // namespace velkor::types
