#pragma once
// `version`: "velkor 0.2.0", or the build information with `--detailed`.
namespace velkor::cli {

struct VersionCmd {
    bool detailed = false;
};

void run_version(bool detailed);

}  // namespace velkor::cli
