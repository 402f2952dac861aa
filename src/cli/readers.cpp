#include "cli/readers.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include "types/encoding.hpp"
#include "types/error.hpp"
#include "types/file_write.hpp"
#include "types/unique_fd.hpp"
#include "types/utf8.hpp"

namespace velkor::cli {

namespace {

[[noreturn]] void throw_os_error(int errnum) { throw Error(os_error_text(errnum)); }

// Fails with `message`, the cause either as a chain link or inline.
[[noreturn]] void fail_with(const std::string& message, const Error& cause, bool inline_cause) {
    if (inline_cause) throw Error(message + ": " + error_chain_text(cause));
    throw cause.context(message);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether `s` is a decimal float literal: digits with an optional fraction
// (at least one digit on either side of the point), then an optional
// exponent with at least one digit.
bool is_decimal_literal(std::string_view s) {
    std::size_t i = 0, int_digits = 0, frac_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
    }
    if (int_digits + frac_digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == s.size();
}

// Every byte up to the end of `fd`.
std::string read_all(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_os_error(errno);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::string checked_utf8(std::string text) {
    if (!types::is_valid_utf8(text)) throw Error("stream did not contain valid UTF-8");
    return text;
}

}  // namespace

std::string read_file_bytes(const std::string& path) {
    // A descriptor named as a path (/dev/stdin, /dev/fd/N) is read only when
    // it is the user's: never one of the program's own files or sockets.
    (void)types::named_descriptor(path);
    const types::UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!f.valid()) throw_os_error(errno);
    return read_all(f.get());
}

std::string read_file_text(const std::string& path) { return checked_utf8(read_file_bytes(path)); }

std::string read_stdin_text() { return checked_utf8(read_all(STDIN_FILENO)); }

std::string read_regular_file(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) throw Error("not a file: " + path);
    try {
        return read_file_bytes(path);
    } catch (const Error& e) {
        throw e.context("read " + path);
    }
}

ordered_json read_json_arg(std::string_view text) {
    std::string file_text;
    std::string_view document = text;
    if (!text.empty() && text.front() == '@') {
        const std::string path(text.substr(1));
        try {
            file_text = read_file_text(path);
        } catch (const Error& e) {
            throw e.context("reading " + path);
        }
        document = file_text;
    }
    try {
        return parse_json(document);
    } catch (const Error& e) {
        throw e.context("parsing JSON argument");
    }
}

std::string read_file_base64(const std::string& path) {
    std::string bytes;
    try {
        bytes = read_file_bytes(path);
    } catch (const Error& e) {
        throw e.context("failed to read " + path);
    }
    std::string encoded = types::base64_encode(
        types::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    std::string().swap(bytes);
    return encoded;
}

std::vector<double> read_number_array_file(const std::string& path) {
    return read_number_array_file(
        path, {"failed to read embedding file " + path, path + " must be a JSON array of numbers"});
}

std::vector<double> read_number_array_file(const std::string& path, const JsonFileMessages& messages) {
    std::string text;
    try {
        text = read_file_text(path);
    } catch (const Error& e) {
        fail_with(messages.read, e, messages.inline_cause);
    }
    std::vector<double> out;
    try {
        JsonReader reader(text);
        reader.begin_array("a sequence");
        while (reader.has_element()) {
            if (reader.peek() != JsonReader::Kind::Number) reader.fail_invalid_type("f64");
            auto v = json_as_f64(reader.read_value());
            out.push_back(v.value_or(0.0));
        }
        reader.finish();
    } catch (const Error& e) {
        fail_with(messages.parse, e, messages.inline_cause);
    }
    return out;
}

ordered_json read_json_file(const std::string& path, const JsonFileMessages& messages) {
    std::string text;
    try {
        text = read_file_text(path);
    } catch (const Error& e) {
        fail_with(messages.read, e, messages.inline_cause);
    }
    try {
        return parse_json(text);
    } catch (const Error& e) {
        fail_with(messages.parse, e, messages.inline_cause);
    }
}

ordered_json read_json_payload_file(const std::string& path, std::string_view kind) {
    const std::string k(kind);
    return read_json_file(path, {"read " + k + " file '" + path + "'", "parse " + k + " JSON", true});
}

ordered_json parse_json_option(std::string_view text, std::string_view prefix) {
    try {
        return parse_json(text);
    } catch (const JsonError& e) {
        if (prefix.empty()) throw;
        throw Error(std::string(prefix) + e.message());
    }
}

void write_file(const std::string& path, std::string_view bytes) { (void)types::write_user_file(path, bytes, 0666); }

std::vector<std::string> split_commas(std::string_view text, CommaPieces mode) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        std::string_view piece =
            text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (mode != CommaPieces::Raw) piece = types::trim(piece);
        if (mode != CommaPieces::TrimmedNonEmpty || !piece.empty()) out.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

namespace {

// The float typed as `text`, in type F. The C library's reader (strtod or
// strtof) rounds a plain decimal literal correctly to the type it reads, and
// takes an out-of-range value to infinity or zero as a float literal does;
// it sees nothing but such a literal.
template <class F>
F parse_float(std::string_view text, F (*read)(const char*, char**)) {
    if (text.empty()) throw Error("cannot parse float from empty string");
    std::string_view body = text;
    const bool negative = body.front() == '-';
    if (body.front() == '+' || body.front() == '-') body.remove_prefix(1);
    const std::string word = types::ascii_lower(body);
    const F infinity = std::numeric_limits<F>::infinity();
    const F nan = std::numeric_limits<F>::quiet_NaN();
    if (word == "inf" || word == "infinity") return negative ? -infinity : infinity;
    if (word == "nan") return negative ? -nan : nan;
    if (!is_decimal_literal(body)) throw Error("invalid float literal");
    const std::string copy(text);
    return read(copy.c_str(), nullptr);
}

}  // namespace

double parse_f64(std::string_view text) { return parse_float<double>(text, &std::strtod); }

float parse_f32(std::string_view text) { return parse_float<float>(text, &std::strtof); }

std::uint64_t count_or(const ordered_json& object, std::string_view key, std::uint64_t fallback) {
    return json_member_u64(object, key).value_or(fallback);
}

std::string count_text_or(const ordered_json& object, std::string_view key, std::string_view fallback) {
    const std::optional<std::uint64_t> n = json_member_u64(object, key);
    return n ? std::to_string(*n) : std::string(fallback);
}

std::int64_t gauge_or(const ordered_json& object, std::string_view key, std::int64_t fallback) {
    const ordered_json* v = json_member(object, key);
    if (v == nullptr) return fallback;
    return json_as_i64(*v).value_or(fallback);
}

double number_or(const ordered_json& object, std::string_view key, double fallback) {
    const ordered_json* v = json_member(object, key);
    if (v == nullptr) return fallback;
    return json_as_f64(*v).value_or(fallback);
}

std::string text_or(const ordered_json& object, std::string_view key, std::string_view fallback) {
    return json_member_text(object, key).value_or(std::string(fallback));
}

}  // namespace velkor::cli
