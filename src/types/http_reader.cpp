#include "types/http_reader.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "types/encoding.hpp"
#include "types/utf8.hpp"

namespace velkor::types {

namespace {

constexpr std::size_t kMaxHead = 64 * 1024;  // a reply's header, its trailer, a chunk-size line

// What is left of a budget of `most` bytes once `used` are spent.
std::size_t left_of(std::size_t most, std::size_t used) { return used >= most ? 0 : most - used; }

// 1*DIGIT (or 1*HEXDIG) and nothing else, no sign, within 64 bits.
std::optional<std::uint64_t> digits_value(std::string_view text, unsigned radix) {
    if (text.starts_with('+')) return std::nullopt;
    const auto n = parse_unsigned(text, radix, std::numeric_limits<std::uint64_t>::max());
    if (!n) return std::nullopt;
    return static_cast<std::uint64_t>(n.value);
}

// Optional white space (spaces and tabs) around a list element.
std::string_view trim_ows(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Calls `each` with every element of a comma-separated list, trimmed.
template <typename Each>
void for_each_element(std::string_view list, Each each) {
    for (;;) {
        const auto comma = list.find(',');
        each(trim_ows(list.substr(0, comma)));
        if (comma == std::string_view::npos) return;
        list.remove_prefix(comma + 1);
    }
}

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
    // Only the next `room` bytes can end the line in time.
    const std::size_t room = left_of(most, line_.size());
    const std::string_view scan = in.substr(0, std::min(in.size(), room));
    const auto lf = scan.find('\n');
    if (lf == std::string_view::npos) {
        line_.append(scan);
        in.remove_prefix(scan.size());
        // Even an LF as the next byte would make the line too long.
        if (line_.size() >= most) fail(too_long);
        return false;
    }
    line_.append(scan.substr(0, lf));
    in.remove_prefix(lf + 1);
    line_size_ = line_.size() + 1;
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    return true;
}

void HttpResponseReader::end_head() {
    const std::string_view head = head_;
    const auto line_end = head.find('\n');
    const std::string_view status_line = head.substr(0, line_end);
    // HTTP-version SP status-code [SP reason-phrase]
    const bool version = status_line.starts_with("HTTP/1.1 ") || status_line.starts_with("HTTP/1.0 ");
    const auto code = status_line.size() >= 12 ? digits_value(status_line.substr(9, 3), 10) : std::nullopt;
    if (!version || !code || (status_line.size() > 12 && status_line[12] != ' ')) {
        fail("the reply is not HTTP/1.x");
        return;
    }
    const long status = static_cast<long>(*code);
    bool close = status_line[7] == '0';  // HTTP/1.0 ends the connection unless it says otherwise
    std::optional<std::uint64_t> length;
    std::vector<std::string> codings;  // Transfer-Encoding's elements in order, as sent
    headers_.clear();
    location_.clear();
    std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 1;
    while (pos < head.size()) {
        auto end = head.find('\n', pos);
        if (end == std::string_view::npos) end = head.size();
        const std::string_view line = head.substr(pos, end - pos);
        pos = end + 1;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string name = ascii_lower(line.substr(0, colon));
        std::string value(trim(line.substr(colon + 1)));
        if (name == "content-length") {
            // Repeated, or a list, only with one value throughout.
            bool bad = false;
            bool differ = false;
            for_each_element(value, [&](std::string_view element) {
                const auto n = digits_value(element, 10);
                if (!n) {
                    bad = true;
                } else if (length && *length != *n) {
                    differ = true;
                } else {
                    length = n;
                }
            });
            if (bad) {
                fail("the reply is not HTTP/1.x");
                return;
            }
            if (differ) {
                fail("the reply gives two different Content-Length values");
                return;
            }
        } else if (name == "transfer-encoding") {
            for_each_element(value, [&](std::string_view element) {
                if (!element.empty()) codings.emplace_back(element);
            });
        } else if (name == "connection") {
            const std::string lower = ascii_lower(value);
            if (lower.find("close") != std::string::npos) close = true;
            if (lower.find("keep-alive") != std::string::npos) close = false;
        } else if (name == "location") {
            location_ = value;
        }
        headers_.emplace_back(std::string(line.substr(0, colon)), std::move(value));
    }
    const bool interim = status >= 100 && status < 200;
    const bool bodiless = interim || status == 204 || status == 304;
    // Chunked is the one transfer coding read; identity changes nothing.
    bool chunked = false;
    if (!bodiless) {
        std::size_t others = 0;
        for (const std::string& coding : codings) {
            const std::string coding_name = ascii_lower(trim_ows(std::string_view(coding).substr(0, coding.find(';'))));
            if (coding_name == "identity") continue;
            ++others;
            if (coding_name == "chunked") chunked = true;
        }
        if (others > 1 || (others == 1 && !chunked)) {
            std::string named;
            for (const std::string& coding : codings) named += (named.empty() ? "" : ", ") + coding;
            fail("the reply's transfer coding is not one this client reads: " + named);
            return;
        }
    }
    head_.clear();
    answered_ = true;
    if (interim) {  // the real reply follows
        headers_.clear();
        location_.clear();
        return;
    }
    head_done_ = true;
    status_ = status;
    close_ = close;
    if (bodiless) {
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
        // No framing: the body runs to the end of the connection.
        close_ = true;
        step_ = Step::UntilClose;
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
                head_used_ += line_size_;
                if (line_.empty()) {
                    end_head();
                } else {
                    if (!head_.empty()) head_ += '\n';
                    head_ += line_;
                }
                line_.clear();
                break;
            case Step::ChunkSize: {
                if (!take_line(in, kMaxHead, "a chunk header is too long")) break;
                // The size, before any extension (";name=value"), which is dropped.
                std::string_view digits = std::string_view(line_).substr(0, line_.find(';'));
                while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t')) digits.remove_suffix(1);
                const auto size = digits_value(digits, 16);
                line_.clear();
                if (!size) return fail("the reply's chunk size is not a number");
                left_ = *size;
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
            case Step::ChunkEnd: {
                // Nothing but a line end may follow a chunk's data.
                const char* const misfit = "the reply's chunk does not end where its size says";
                if (!take_line(in, 2, misfit)) break;
                if (!line_.empty()) return fail(misfit);
                step_ = Step::ChunkSize;
                break;
            }
            case Step::Trailer:
                if (!take_line(in, left_of(kMaxHead, trailer_used_), "the reply's trailer is larger than 64 KiB"))
                    break;
                trailer_used_ += line_size_;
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
