#pragma once
// Small fixtures for in-process tests of the RPC road: capture of the
// standard streams, and the fake node (refused_url() for one that is gone).
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "support/fake_node.hpp"

namespace velkor::cli::testing {

struct Captured {
    std::string out;
    std::string err;
};

// Runs `f` with standard output and standard error sent to temporary files.
// An exception leaving `f` passes on once the streams are back.
inline Captured capture(const std::function<void()>& f) {
    std::fflush(stdout);
    std::fflush(stderr);
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    int saved_out = dup(1), saved_err = dup(2);
    dup2(fileno(out), 1);
    dup2(fileno(err), 2);
    auto restore = [&] {
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(saved_out, 1);
        dup2(saved_err, 2);
        close(saved_out);
        close(saved_err);
    };
    try {
        f();
    } catch (...) {
        restore();
        std::fclose(out);
        std::fclose(err);
        throw;
    }
    restore();
    auto slurp = [](FILE* file) {
        std::string s;
        std::rewind(file);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) s.append(buf, n);
        std::fclose(file);
        return s;
    };
    return {slurp(out), slurp(err)};
}

}  // namespace velkor::cli::testing
