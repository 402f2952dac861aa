#pragma once
// `files`: the caller's files in the network's tenant file store. Files go
// up and come back as base64 in one JSON-RPC call each; the caller is the
// subject of the storage-scoped API key the request carries.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::files {

struct UploadCmd {
    std::string path;
    std::optional<std::string> purpose;
    std::string rpc;
    std::optional<std::string> api_key;  // storage-scoped; VELKOR_API_KEY when absent or empty
};

struct ListCmd {
    std::optional<std::string> purpose;
    std::optional<std::uint64_t> limit;
    std::string rpc;
    std::optional<std::string> api_key;  // storage-scoped; VELKOR_API_KEY when absent or empty
};

struct GetCmd {
    std::string file_id;
    std::string rpc;
    std::optional<std::string> api_key;  // storage-scoped; VELKOR_API_KEY when absent or empty
};

struct DownloadCmd {
    std::string file_id;
    std::optional<std::string> out;
    std::string rpc;
    std::optional<std::string> api_key;  // storage-scoped; VELKOR_API_KEY when absent or empty
};

struct DeleteCmd {
    std::string file_id;
    std::string rpc;
    std::optional<std::string> api_key;  // storage-scoped; VELKOR_API_KEY when absent or empty
};

struct UsageCmd {
    std::string rpc;
    std::optional<std::string> api_key;  // storage-scoped; VELKOR_API_KEY when absent or empty
};

using FilesCommand = std::variant<UploadCmd, ListCmd, GetCmd, DownloadCmd, DeleteCmd, UsageCmd>;

VELKOR_DECLARE_GRAMMAR(FilesCommand);

// A byte count for people: "1023 B", "1.5 KB", ... up to "TB".
std::string format_size(std::uint64_t bytes);

// Runs one `files` sub-command; failures are thrown as velkor::Error.
void run_files(const FilesCommand& command);

}  // namespace velkor::cli::files
