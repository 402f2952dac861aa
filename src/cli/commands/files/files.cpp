// `files`: grammar and run operation. A failed call is reported on one line
// under the sub-command's prefix ("Upload failed: ...") and ends with status 1.
#include "cli/commands/files/files.hpp"

#include <cstdio>
#include <filesystem>
#include <iterator>

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "types/encoding.hpp"
#include "types/error.hpp"
#include "types/file_write.hpp"
#include "types/utf8.hpp"

namespace velkor::cli::files {

namespace {
// Shown for a text field the answer does not supply. It is also what local_name returns when the
// node's file name cannot be used.
constexpr std::string_view kDash = "\u2014";
constexpr std::string_view kFileIdHelp = "File id (`file-<uuid>`)";
constexpr std::string_view kApiKeyHelp =
    "Storage-scoped API key. Its subject owns the files. Falls back to `VELKOR_API_KEY`";
}  // namespace

// Every record ends with `--rpc` and `--api-key`.
#define VELKOR_FILES_ARGS(Type, ...)                                                  \
    VELKOR_ARGS(Type, __VA_ARGS__ __VA_OPT__(, ) args::rpc<&Self::rpc>(),             \
                opt<&Self::api_key>("api_key", "api-key").help(kApiKeyHelp))

// Each table lists a record's own arguments, and the macro appends the two shared ones.
// `__VA_OPT__` puts the joining comma in only when there are own arguments, which is what lets
// UsageCmd pass none.
VELKOR_FILES_ARGS(UploadCmd,
    pos<&Self::path>("path").path_bytes().help("Path to the file to store"),
    opt<&Self::purpose>("purpose", "purpose")
        .help("What the file is for: assistants | batch | fine_tune | vision | user_data"))
VELKOR_FILES_ARGS(ListCmd,
    opt<&Self::purpose>("purpose", "purpose").help("Narrow to one purpose"),
    opt<&Self::limit>("limit", "limit").help("How many to return, newest first"))
VELKOR_FILES_ARGS(GetCmd, pos<&Self::file_id>("file_id").help(kFileIdHelp))
VELKOR_FILES_ARGS(DownloadCmd,
    pos<&Self::file_id>("file_id").help(kFileIdHelp),
    opt<&Self::out>("out", "out").path_bytes()
        .help("Where to write it. Defaults to the stored filename in the current directory"))
VELKOR_FILES_ARGS(DeleteCmd, pos<&Self::file_id>("file_id").help(kFileIdHelp))
VELKOR_FILES_ARGS(UsageCmd)

#undef VELKOR_FILES_ARGS

VELKOR_SUBCOMMANDS(FilesCommand,
    {"upload", "Store a local file, erasure-coded across providers"},
    {"list", "List the files owned by your API key's subject"},
    {"get", "Show one file's record"},
    {"download", "Download a stored file back to disk"},
    {"delete", "Unlink a file (this is not erasure \u2014 see the printed note)"},
    {"usage", "Show what you are storing and what it bills against"})

std::string format_size(std::uint64_t bytes) {
    // Small counts stay exact integers. Only from 1024 up is the value scaled and given one
    // decimal.
    if (bytes < 1024) return std::to_string(bytes) + " B";
    static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
    // This first scaling already turns bytes into KB, which is why index 0 of kUnits is "KB".
    // Multiplying by 1/1024 is exact in binary floating point, so only the conversion of counts
    // above 2^53 can round.
    double x = static_cast<double>(bytes) * (1.0 / 1024.0);
    std::size_t unit = 0;
    // The second condition keeps the index inside kUnits, so huge counts stay in TB: 5 * 2^50
    // bytes gives "5120.0 TB". The test sees the unrounded value: 1048576 bytes becomes 1024.0 KB
    // and then "1.0 MB", while 1048575 bytes stays at 1023.999 KB and prints as "1024.0 KB".
    while (x >= 1024.0 && unit + 1 < std::size(kUnits)) {
        x *= 1.0 / 1024.0;
        ++unit;
    }
    // The longest result comes from the top of the 64-bit range, about 2^24 TB: "16777216.0 TB" is
    // 13 characters, well inside the buffer.
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %s", x, kUnits[unit]);
    return text;
}

namespace {

// One template serves all six records because each names its fields `rpc` and `api_key`; a new
// record has to keep those names.
template <class Record>
frame::Endpoint endpoint_of(const Record& c) {
    return {.rpc = c.rpc, .api_key = c.api_key};
}

std::string text_or_dash(const ordered_json& answer, std::string_view key) { return text_or(answer, key, kDash); }
std::string size_of(const ordered_json& answer, std::string_view key) { return format_size(count_or(answer, key)); }

// The record lines of an uploaded or looked-up file.
void print_file_record(const ordered_json& answer) {
    // Upload and get share these lines and each adds its own storage-deal line afterwards, because
    // upload warns when there is no deal and get only shows the dash.
    print_blank_line();
    print_field("File ID", text_or_dash(answer, "id"));
    print_field("Filename", text_or_dash(answer, "filename"));
    print_field("Size", size_of(answer, "bytes"));
    print_field("Purpose", text_or_dash(answer, "purpose"));
    print_field("Owner", text_or_dash(answer, "owner"));
}

// The last part of a file name the node gave, never a path of its own. As
// in any path, separators at the end and "." parts name nothing ("x/" is
// "x"); a name that ends up with no part, or with "..", is the dash. So is
// a name that holds a NUL: the file system would end it there, and the file
// written would not be the one named.
std::string local_name(const ordered_json& answer) {
    // The views below point into the string held by `answer`, so nothing is copied until the
    // chosen part is returned as its own string.
    const ordered_json* name = json_member(answer, "filename");
    if (name == nullptr || !name->is_string()) return std::string(kDash);
    std::string_view rest = name->get_ref<const std::string&>();
    if (rest.find('\0') != std::string_view::npos) return std::string(kDash);
    std::string_view last;
    // Each pass cuts the last part off `rest` and stops at the first one that is neither empty nor
    // ".". For "docs/report.txt/." the passes see "." (skipped) and then "report.txt" (kept). For
    // "/" the only part is empty and `rest` runs out, which leaves `last` empty.
    while (!rest.empty() && last.empty()) {
        const auto slash = rest.find_last_of('/');
        const std::string_view part = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash);
        if (part != ".") last = part;
    }
    // A ".." ends the loop like any other part and is refused here, so "a/.." gives the dash and
    // does not fall back to "a".
    if (last.empty() || last == "..") return std::string(kDash);
    return std::string(last);
}

// The file name of a local path, or a failure when it has none or when its
// bytes are no UTF-8 text (the node takes the name as a JSON string).
std::string file_name_of(const std::string& path) {
    // `filename()` is empty for a path that ends in a separator, so "dir/" fails here. This is
    // stricter than local_name, which would take "dir" from the same text.
    const std::filesystem::path name = std::filesystem::path(path).filename();
    if (name.empty() || name == "." || name == ".." || !types::is_valid_utf8(name.string()))
        throw Error("the path has no filename");
    return name.string();
}

}  // namespace

// Works in two stages: the local file is turned into a name and base64 text, then one call sends
// both. A file that cannot be read or named therefore fails before any request is made.
void run_steps(const UploadCmd& c) {
    // The file is read and named before anything is printed.
    std::string encoded;
    std::string filename;
    {
        // The raw bytes live only in this block and are freed before the call. What stays in
        // memory is the base64 text, about a third larger: 3 MB of file become 4 MB of text.
        std::string bytes;
        try {
            bytes = read_file_bytes(c.path);
        } catch (const Error& e) {
            // Adds the path to the failure. This happens ahead of frame::run, so the "Upload
            // failed: " context given to that call plays no part in it.
            throw e.context("reading " + c.path);
        }
        // Naming comes after reading, so a path that has both faults is reported as a read
        // failure.
        filename = file_name_of(c.path);
        encoded = types::base64_encode(types::as_bytes(bytes));
    }
    // `encoded` is moved into the parameters to avoid a second copy of a possibly large text, and
    // must not be used after this call.
    frame::run(endpoint_of(c),
               {.method = "velkor_uploadFile",
                .params = frame::Params().add("filename", filename).add("data", std::move(encoded)).add_opt("purpose", c.purpose),
                .header = "Upload File",
                .spinner = "Erasure-coding and publishing shards...",
                .errors = frame::Errors::Prefix,
                .context = "Upload failed: ",
                .print = [](const ordered_json& answer) {
                    print_file_record(answer);
                    const ordered_json* deal = json_member(answer, "deal_id");
                    // Anything but a string, be it a missing member or a JSON null, counts as no
                    // deal and leads to the warning. The upload itself has still succeeded, so
                    // this does not throw.
                    if (deal != nullptr && deal->is_string()) {
                        print_field("Storage Deal", deal->get_ref<const std::string&>());
                    } else {
                        print_warning(
                            "No storage deal was opened \u2014 the file is stored but unbilled, and its shards are "
                            "not funded. Do not rely on it persisting.");
                    }
                },
                .kind = CallKind::Work,
                .clear_on_failure = true});
}

void run_steps(const ListCmd& c) {
    // The filters go to the node as they were given; nothing is filtered or sorted on this side.
    frame::run(endpoint_of(c),
               {.method = "velkor_listFiles",
                .params = frame::Params().add_opt("purpose", c.purpose).add_opt("limit", c.limit),
                .header = "Files",
                .spinner = "Listing...",
                .errors = frame::Errors::Prefix,
                .context = "List failed: ",
                .print = [](const ordered_json& answer) {
                    const ordered_json* data = json_member(answer, "data");
                    // True only for a real array. A missing or differently typed `data` is treated
                    // like an empty list and not as a failure.
                    const bool listed = data != nullptr && data->is_array();
                    print_blank_line();
                    // This counts the records in this answer, while the total below is the node's
                    // own `total_bytes` and is not summed from the records shown.
                    print_field("Files", std::to_string(listed ? data->size() : 0));
                    print_field("Total", size_of(answer, "total_bytes"));
                    // `!listed` has to be tested first, since `data` may be null in that case.
                    if (!listed || data->empty()) {
                        print_info("No files. Upload one with `velkor files upload <path>`.");
                        return;
                    }
                    for (const ordered_json& file : *data) {
                        print_blank_line();
                        // The file id serves as the label and the file name as its value. The line
                        // after it is indented by two spaces so that it reads as part of the same
                        // record.
                        print_field(text_or_dash(file, "id"), text_or_dash(file, "filename"));
                        print_field("  Size", size_of(file, "bytes") + " \u00b7 " + text_or_dash(file, "purpose"));
                    }
                },
                .clear_on_failure = true});
}

void run_steps(const GetCmd& c) {
    // No spinner text is set for this lookup, unlike upload, list and download.
    frame::run(endpoint_of(c), {.method = "velkor_getFile",
                                .params = frame::Params().add("file_id", c.file_id),
                                .header = "File",
                                .errors = frame::Errors::Prefix,
                                .context = "Lookup failed: ",
                                .print = [](const ordered_json& answer) {
                                    print_file_record(answer);
                                    // A file without a deal id simply shows the dash here; the
                                    // unfunded warning belongs to upload and usage.
                                    print_field("Storage Deal", text_or_dash(answer, "deal_id"));
                                }});
}

void run_steps(const DownloadCmd& c) {
    // Made from `--out` before the call prints its header, and named so that it lives until the
    // function returns. It thus spans the lines of the call as well as the closing ones.
    const LinesBesideData lines(c.out);
    // Uses frame::call, which hands the answer back, because the payload still has to be decoded
    // and written before any result line may be printed.
    const ordered_json answer = frame::call(endpoint_of(c), {.method = "velkor_downloadFile",
                                                             .params = frame::Params().add("file_id", c.file_id),
                                                             .header = "Download File",
                                                             .spinner = "Rebuilding from shards...",
                                                             .errors = frame::Errors::Prefix,
                                                             .context = "Download failed: ",
                                                             .kind = CallKind::Work,
                                                             .clear_on_failure = true});
    const ordered_json* data = json_member(answer, "data");
    if (data == nullptr || !data->is_string()) throw Error("the response carried no data");
    types::Bytes bytes;
    try {
        // Decoding finishes before any file is touched, so a damaged payload leaves the disk as it
        // was. The decoder's message is kept as the detail of the new error.
        bytes = types::base64_decode(data->get_ref<const std::string&>());
    } catch (const types::DecodeError& e) {
        throw Error("decoding the returned payload", {e.message()});
    }
    // A path given with `--out` is used exactly as typed. Without it, only the last part of the
    // node's name is used, so "a/b.txt" lands as "b.txt" in the current directory; an unusable
    // name makes the dash the file name.
    const std::string target = c.out ? *c.out : local_name(answer);
    // A view over `bytes`, not a copy, so `bytes` must stay alive and unchanged until the write is
    // done. An empty file gives a view of length zero, which is valid.
    const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // A name the node chose never replaces anything (a symlink included)
    // and never makes a hidden file, such as a shell's login script: the
    // user names such a path with --out. The file is made only while the
    // name is free, so a race cannot replace one either.
    const std::string chosen = "\"" + target + "\"";
    // Only names from the node are refused: "x/.env" is cut to ".env" and stops here, while `--out
    // .env` goes through.
    if (!c.out && target.starts_with('.'))
        throw Error(chosen + " begins with \".\", and the node chose the name: give the path with --out to write it");
    // Stays true on the `--out` branch, where write_file replaces the target. Only
    // create_user_file can set it to false, when the name is already taken.
    bool made = true;
    try {
        if (c.out) write_file(target, content);
        else made = types::create_user_file(target, content, 0666);
    } catch (const Error& e) {
        throw e.context("writing " + target);
    }
    // Thrown outside the try block, so the "writing ..." context is not added to a message that
    // already names the file.
    if (!made)
        throw Error(chosen + " is there already, and the node chose the name: give the path with --out to replace it");
    print_blank_line();
    print_field("Wrote", target);
    // The decoded length, which is the number of bytes written, not the length of the base64 text.
    print_field("Size", format_size(bytes.size()));
}

void run_steps(const DeleteCmd& c) {
    frame::run(endpoint_of(c), {.method = "velkor_deleteFile",
                                .params = frame::Params().add("file_id", c.file_id),
                                .header = "Delete File",
                                .errors = frame::Errors::Prefix,
                                .context = "Delete failed: ",
                                .print = [](const ordered_json& answer) {
                                    print_blank_line();
                                    print_field("File ID", text_or_dash(answer, "id"));
                                    // Fixed text: the lambda reads only `id` and `note` from the
                                    // answer.
                                    print_field("Deleted", "yes");
                                    const ordered_json* note = json_member(answer, "note");
                                    // The node's note is optional. When it is there it is shown as
                                    // a warning, because unlinking a file does not erase it.
                                    if (note != nullptr && note->is_string()) {
                                        print_blank_line();
                                        print_warning(note->get_ref<const std::string&>());
                                    }
                                }});
}

void run_steps(const UsageCmd& c) {
    frame::run(endpoint_of(c), {.method = "velkor_fileStorageUsage",
                                .header = "Storage Usage",
                                .errors = frame::Errors::Prefix,
                                .context = "Usage lookup failed: ",
                                .print = [](const ordered_json& answer) {
                                    print_blank_line();
                                    print_field("Owner", text_or_dash(answer, "owner"));
                                    print_field("Files", std::to_string(count_or(answer, "file_count")));
                                    print_field("Total", size_of(answer, "total_bytes"));
                                    print_field("Billing Address", text_or_dash(answer, "renter_address"));
                                    // Counts files and not bytes. Zero prints nothing, so the
                                    // warning appears only when at least one file lacks an open
                                    // deal.
                                    const std::uint64_t unfunded = count_or(answer, "files_without_open_deal");
                                    if (unfunded != 0) {
                                        print_blank_line();
                                        print_warning(std::to_string(unfunded) +
                                                      " file(s) have no open storage deal. They are stored but "
                                                      "unbilled, and their shards are not funded \u2014 do not rely "
                                                      "on them persisting.");
                                    }
                                }});
}

void run_files(const FilesCommand& command) {
    // The overload is chosen at compile time for each alternative, so a record added to
    // FilesCommand without its own run_steps does not compile.
    std::visit([](const auto& c) { run_steps(c); }, command);
}

VELKOR_COMMAND_WORD(FilesCommand, run_files)

}  // namespace velkor::cli::files
