#pragma once
// A time-stamp authority for tests, made at test time: a CA and a TSA certificate with a critical
// timeStamping usage from the openssl CLI, and tsa_responder.py answering on 127.0.0.1 with
// `openssl ts -reply`. Only the loopback interface is ever used.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/run_tool.hpp"

extern char** environ;

namespace test_support {

class TsaResponder {
 public:
  // Everything is made inside `folder`, which must exist.
  explicit TsaResponder(std::filesystem::path folder) : folder_(std::move(folder)) {
    make_certificates();
    write("tsaserial", "01\n");
    write("tsa.cnf", config());
    // A granted token answering another query: a digest of 64 "b" nibbles, not the segment's.
    openssl({"ts", "-query", "-digest", std::string(64, 'b'), "-sha256", "-cert", "-out", path("other.tsq")});
    openssl({"ts", "-reply", "-config", path("tsa.cnf"), "-queryfile", path("other.tsq"), "-out", path("other.tsr")});
    start();
  }
  ~TsaResponder() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  TsaResponder(const TsaResponder&) = delete;
  TsaResponder& operator=(const TsaResponder&) = delete;

  std::string url() const { return "http://127.0.0.1:" + port_ + "/tsr"; }
  // What the next requests get: grant, status404, empty, garbage, rejection or other-hash.
  void set_mode(const std::string& mode) { write("mode", mode + "\n"); }
  std::filesystem::path ca_pem() const { return folder_ / "ca.pem"; }
  std::filesystem::path tsa_pem() const { return folder_ / "tsa.pem"; }

  // The bodies of the requests received so far, in order.
  std::vector<std::filesystem::path> received_queries() const {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder_ / "queries", ec)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
  }

 private:
  std::string path(const char* name) const { return (folder_ / name).string(); }

  void write(const char* name, const std::string& text) const { std::ofstream(folder_ / name, std::ios::trunc) << text; }

  void openssl(std::vector<std::string> arguments) const {
    const auto out = run_tool("/usr/bin/openssl", std::move(arguments));
    ASSERT_EQ(out.exit_code, 0) << out.standard_error;
  }

  void make_certificates() const {
    write("ca.ext", "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n");
    write("tsa.ext", "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                     "extendedKeyUsage=critical,timeStamping\n");
    const std::vector<std::string> ec_key{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    std::vector<std::string> ca{"req", "-x509", "-subj", "/CN=Loopback Test CA", "-days", "3", "-keyout", path("ca.key"),
                                "-out", path("ca.pem"), "-extensions", "v3_ca"};
    ca.insert(ca.begin() + 1, ec_key.begin(), ec_key.end());
    openssl(ca);
    std::vector<std::string> request{"req", "-subj", "/CN=Loopback Test TSA", "-keyout", path("tsa.key"), "-out",
                                     path("tsa.csr")};
    request.insert(request.begin() + 1, ec_key.begin(), ec_key.end());
    openssl(request);
    openssl({"x509", "-req", "-in", path("tsa.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
             "-CAcreateserial", "-days", "3", "-extfile", path("tsa.ext"), "-out", path("tsa.pem")});
  }

  std::string config() const {
    return "[ tsa ]\ndefault_tsa = tsa_config1\n[ tsa_config1 ]\n"
           "serial = " + path("tsaserial") + "\ncrypto_device = builtin\nsigner_cert = " + path("tsa.pem") +
           "\ncerts = " + path("ca.pem") + "\nsigner_key = " + path("tsa.key") +
           "\nsigner_digest = sha256\ndefault_policy = 1.2.3.4.1\ndigests = sha256, sha384, sha512\n"
           "accuracy = secs:1\nordering = yes\ntsa_name = yes\ness_cert_id_chain = no\ness_cert_id_alg = sha256\n";
  }

  void start() {
    std::string python = "/usr/bin/python3";
    std::string script = std::string(std::getenv("TARNWICK_SOURCE_DIR") ? std::getenv("TARNWICK_SOURCE_DIR") : ".") +
                         "/tests/support/tsa_responder.py";
    std::string folder = folder_.string();
    std::vector<char*> argv{python.data(), script.data(), folder.data(), nullptr};
    ASSERT_EQ(::posix_spawn(&pid_, python.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    for (int i = 0; i < 200 && port_.empty(); ++i) {
      std::ifstream in(folder_ / "port");
      std::getline(in, port_);
      if (port_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_FALSE(port_.empty()) << "the loopback time-stamp responder did not start";
  }

  std::filesystem::path folder_;
  pid_t pid_ = -1;
  std::string port_;
};

}  // namespace test_support
