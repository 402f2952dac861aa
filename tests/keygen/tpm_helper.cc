// A separate process for the tests of TPM-derived keys: the identity root
// is cached once per process, so whatever depends on a fresh process (two
// processes on one TPM, a fresh TPM, the first exchange failing, the lock
// poisoned) runs here. Each result is one line: "ok <hex>" or "err <text>".
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "keygen/tpm_key.hpp"
#include "network/node_identity.hpp"
#include "network/owner_root.hpp"
#include "types/encoding.hpp"
#include "tpm/seal.hpp"

namespace {

using velkor::types::hex_encode;

template <class F>
void report(F&& f) {
    try {
        std::string out = f();
        std::printf("ok %s\n", out.c_str());
    } catch (const std::exception& e) {
        std::printf("err %s\n", e.what());
    }
    std::fflush(stdout);
}

std::string derive(const std::string& label) {
    return hex_encode(velkor::keygen::derive_tpm_key(label));
}

int usage() {
    std::fputs(
        "usage: tpm_helper derive LABEL... | threads N LABEL | poison LABEL | parent-handle | ephemeral |\n"
        "       owner-store DIR SUBJECT ROOTHEX | owner-load DIR SUBJECT | sub-identity DIR SUBJECT SCOPE\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string cmd = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    if (cmd == "derive") {
        for (const auto& label : args) report([&] { return derive(label); });
    } else if (cmd == "threads" && args.size() == 2) {
        const int n = std::stoi(args[0]);
        std::vector<std::string> results(static_cast<std::size_t>(n));
        std::vector<std::thread> threads;
        for (int i = 0; i < n; ++i)
            threads.emplace_back([&, i] {
                try {
                    results[static_cast<std::size_t>(i)] = derive(args[1]);
                } catch (const std::exception& e) {
                    results[static_cast<std::size_t>(i)] = std::string("error: ") + e.what();
                }
            });
        for (auto& t : threads) t.join();
        std::set<std::string> distinct(results.begin(), results.end());
        for (const auto& r : distinct) std::printf("ok %s\n", r.c_str());
    } else if (cmd == "poison" && args.size() == 1) {
        report([&] { return derive(args[0]); });
        try {
            velkor::keygen::detail::run_under_root_lock([] { throw std::runtime_error("ended abnormally"); });
        } catch (const std::runtime_error&) {
        }
        report([&] { return derive(args[0]); });
        report([&] { return derive(args[0]); });
    } else if (cmd == "parent-handle") {
        report([] { return velkor::tpm::sealing_parent_handle(); });
    } else if (cmd == "ephemeral") {
        for (int i = 0; i < 2; ++i)
            report([] {
                auto id = velkor::network::resolve_node_identity(std::nullopt);
                return velkor::network::peer_id(id);
            });
    } else if (cmd == "owner-store" && args.size() == 3) {
        report([&] {
            auto root = velkor::types::hex_decode_array<32>(args[2]);
            velkor::network::store_owner_root(args[0], args[1], root);
            return std::string("stored");
        });
    } else if (cmd == "owner-load" && args.size() == 2) {
        report([&] { return hex_encode(velkor::network::load_owner_root(args[0], args[1])); });
    } else if (cmd == "sub-identity" && args.size() == 3) {
        report([&] { return hex_encode(velkor::network::sub_identity_keypair(args[0], args[1], args[2])); });
    } else {
        return usage();
    }
    return 0;
}
