#pragma once
// `info`: a summary of the network a node belongs to. Every item that cannot
// be fetched shows as "unavailable"; the command itself never fails.
#include <string>

namespace velkor::cli {

// `info`
struct InfoCmd {
    std::string rpc;
};


void run_info(const InfoCmd& cmd);

}  // namespace velkor::cli
