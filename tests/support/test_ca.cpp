/*
 * Runs the openssl command line step by step to make a self-signed authority and a server
 * certificate signed by it. The steps work in the target directory on files left by earlier ones,
 * so their order matters, and the first that fails throws.
 */
#include "support/test_ca.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include "support/file_util.hpp"
#include "support/run_velkor.hpp"

namespace velkor::test {
namespace {

void openssl(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  std::vector<std::string> argv = {"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions options;
  options.cwd = cwd;
  const RunResult r = run_process(argv, make_env({}, nullptr), options);
  if (r.status != 0) throw std::runtime_error("openssl " + args.front() + " failed: " + r.err + r.out);
}

}  // namespace

TestCa make_test_ca(const std::filesystem::path& dir) {
  TestCa ca;
  ca.cert = dir / "ca.pem";
  ca.dir = dir / "ca-dir";
  // Only paths so far: the steps below create the files, naming them relative to dir, their
  // working directory.
  ca.server = {dir / "server.pem", dir / "server.key"};
  openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
           // Authorities of one test differ by name, so that none is taken for another.
           "-subj", "/CN=velkor test authority " + dir.filename().string(), "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
           "keyUsage=critical,keyCertSign,cRLSign"},
          dir);
  openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj",
           "/CN=127.0.0.1"},
          dir);
  write_fixture(dir / "server.ext",
                "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
           "server.pem", "-days", "2", "-extfile", "server.ext"},
          dir);
  std::filesystem::create_directories(ca.dir);
  std::filesystem::copy_file(ca.cert, ca.dir / "ca.pem");
  // Adds the name made from the certificate's hash, by which OpenSSL finds an authority in a
  // folder.
  openssl({"rehash", ca.dir.string()}, dir);
  return ca;
}

}  // namespace velkor::test
