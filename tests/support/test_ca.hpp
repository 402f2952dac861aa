// A private certificate authority of the test's own, made with the openssl
// command line, and a server certificate it signed for 127.0.0.1 and
// localhost: an https server that no system store trusts.
//
//   velkor::test::TempDir dir;
//   const auto ca = velkor::test::make_test_ca(dir.path());
//   velkor::test::FakeNode node(ca.server);                 // https://127.0.0.1:PORT
//   run_velkor({..., "--rpc", node.url()}, {.env = {{"SSL_CERT_FILE", ca.cert.string()}}});
#pragma once

#include <filesystem>

#include "support/fake_node.hpp"

namespace velkor::test {

struct TestCa {
  std::filesystem::path cert;  // the authority's certificate (PEM)
  std::filesystem::path dir;   // a folder holding only that certificate, under its hash name
  TlsIdentity server;          // signed by the authority, for 127.0.0.1 and localhost
};

// Writes the authority and the server's files into `dir` (which must
// exist); the authority is named after the folder, so that two of one test
// differ. Throws std::runtime_error with openssl's output when a step fails.
TestCa make_test_ca(const std::filesystem::path& dir);

}  // namespace velkor::test
