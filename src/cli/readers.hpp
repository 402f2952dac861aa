#pragma once
// Readers shared by the command modules: local files named on the command
// line (whole, as base64, as JSON), comma-separated option values, decimal
// floats typed by the user, and lenient numbers and texts read out of a
// node's answer with a fallback.
//
// Paths are used exactly as typed (relative to the working directory, nothing
// expanded) and appear as typed in the messages. Failures throw
// velkor::Error; where a message names a cause, the cause is the system's
// text in its usual form, "No such file or directory (os error 2)".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/json.hpp"

namespace velkor::cli {

// ------------------------------------------------------------------ files

// The whole file as bytes. Throws Error(os_error_text) without context; a
// directory fails with "Is a directory (os error 21)". A path that names a
// descriptor (/dev/stdin, /dev/fd/N) is read only when the program was given
// it at its start; any other fails as a missing file.
std::string read_file_bytes(const std::string& path);

// The whole file as UTF-8 text. Besides the read errors above, content that
// is not UTF-8 throws Error("stream did not contain valid UTF-8").
std::string read_file_text(const std::string& path);

// Standard input to its end, as UTF-8 text; the same failures as
// read_file_text.
std::string read_stdin_text();

// The whole file named by `path`, which must be an existing regular file
// (a link to one counts): otherwise "not a file: {path}". A read failure is
// "read {path}" with the system's error as cause.
std::string read_regular_file(const std::string& path);

// The whole file in standard padded base64. Throws "failed to read {path}"
// with the system's error as cause.
std::string read_file_base64(const std::string& path);

// How a module words the two failures of reading a JSON file. With
// `inline_cause` the message is "{read}: {cause}" (one line, no cause
// chain); otherwise the cause follows as a "Caused by:" line.
struct JsonFileMessages {
    std::string read;   // the file cannot be read or is not UTF-8
    std::string parse;  // the text is not one JSON value (of the expected kind)
    bool inline_cause = false;
};

// A JSON file holding one array of numbers, each as a double. Throws
// "failed to read embedding file {path}" (cause: the read error) or
// "{path} must be a JSON array of numbers" (cause: the JSON reader's error),
// or the module's own `messages`.
std::vector<double> read_number_array_file(const std::string& path);
std::vector<double> read_number_array_file(const std::string& path, const JsonFileMessages& messages);

// One JSON value (any kind) from a file, whitespace around it allowed.
//   read_json_file(path, {"read " + kind + " file '" + path + "'",
//                         "parse " + kind + " JSON", true});
ordered_json read_json_file(const std::string& path, const JsonFileMessages& messages);

// A document forwarded to the node as it is: read_json_file with the
// one-line messages "read {kind} file '{path}': {e}" and "parse {kind} JSON: {e}".
ordered_json read_json_payload_file(const std::string& path, std::string_view kind);

// One JSON value (any kind) typed on the command line, whitespace around it
// allowed. A fault throws `prefix` followed by the JSON reader's message
// (which ends with its line and column), without a cause; with no prefix
// the reader's own error goes out unchanged.
ordered_json parse_json_option(std::string_view text, std::string_view prefix = {});

// Writes `bytes` to `path` as types::write_user_file writes a path the user
// named: a new file is made whole or not at all (as the umask leaves 0666);
// an existing one keeps its mode, owner and links, and a write that cannot
// finish for want of room or past the file-size limit leaves it whole. A
// path that names a descriptor given to the program (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N) is written through that descriptor at its offset,
// without truncation; the name of any other descriptor fails as a missing
// file. Throws Error(os_error_text) without context: callers
// name the file.
void write_file(const std::string& path, std::string_view bytes);

// A JSON argument typed on the command line: the text itself, or "@" and a
// file path whose whole UTF-8 text is read. Any JSON kind is accepted, with
// white space around it. Faults: "reading {path}" (cause: the system's
// error) and "parsing JSON argument" (cause: the reader's error).
ordered_json read_json_arg(std::string_view text);

// ------------------------------------------------------------------ lists

// How the pieces of a comma-separated value are kept.
enum class CommaPieces {
    Raw,              // every piece as typed, empty ones included
    Trimmed,          // trimmed of Unicode white space, empty ones kept
    TrimmedNonEmpty,  // trimmed, and pieces empty after trimming dropped
};

// Splits at every "," (no quoting, no other separator). An empty text gives
// one empty piece (Raw, Trimmed) or none (TrimmedNonEmpty).
std::vector<std::string> split_commas(std::string_view text, CommaPieces mode);

// ------------------------------------------------------------------ numbers typed by the user

// A decimal float as the user typed it: optional sign, digits with an
// optional fraction and exponent ("1.", ".5", "2.5e-3"), or inf, infinity,
// nan in any letter case. No whitespace, no hex. Throws
// "cannot parse float from empty string" or "invalid float literal".
double parse_f64(std::string_view text);
// The same literal rounded once, straight to single precision (never by way
// of a double, which could round a value between two floats twice).
float parse_f32(std::string_view text);

// ------------------------------------------------------------------ members of an answer

// A member read leniently: its value when the member has the kind, else the
// fallback (also when `object` is no object).
//   count:  a non-negative integer written without fraction or exponent
//   number: any JSON number, as a double
//   text:   a JSON string
std::uint64_t count_or(const ordered_json& object, std::string_view key, std::uint64_t fallback = 0);
//   gauge:  an integer (either sign) written without fraction or exponent
//           that fits in 64 bits signed
std::int64_t gauge_or(const ordered_json& object, std::string_view key, std::int64_t fallback = 0);
double number_or(const ordered_json& object, std::string_view key, double fallback);
std::string text_or(const ordered_json& object, std::string_view key, std::string_view fallback = {});
//   count text: the count above in decimal, else `fallback` as it is
std::string count_text_or(const ordered_json& object, std::string_view key, std::string_view fallback = {});

}  // namespace velkor::cli
