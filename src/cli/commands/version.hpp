#pragma once
namespace velkor::cli {
// `version`: "velkor 0.2.0", or the build information with `--detailed`.
void run_version(bool detailed);
}
