/*
 * Gives network tests one scratch home, one set of certificates and one server process per suite,
 * built in that order because each needs the one before. Test and server talk through files under
 * the server's root: the test writes the configuration and the published files, and reads back the
 * port, the request log and the last body. Publisher stands apart from the server and makes keys,
 * checksum lines and signatures with command-line tools. Requests, configuration and the
 * diagnostics log are reset before each test, while published files stay until they are removed.
 */
#pragma once
// A local HTTPS server for the network tests: a certificate authority and a server certificate for
// 127.0.0.1 made with the openssl program, python's http.server behind ssl on a free loopback
// port, and curl pointed at the authority through CURL_CA_BUNDLE. Nothing leaves the machine.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "custody/signing_key.hpp"
#include "support/diagnostics_log.hpp"
#include "support/run_tool.hpp"
#include "support/temp_env.hpp"

// Handed to posix_spawn so the server inherits the test's environment as it is at that moment.
extern char** environ;

namespace support_test {

inline const std::filesystem::path kOpenssl = "/usr/bin/openssl";

// A file that cannot be opened reads as an empty string, so callers cannot tell a missing file
// from an empty one.
inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream is closed at the end of this statement, so another process can read the
  // full content once the function returns. Earlier content is replaced.
  std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

// A certificate authority and a server certificate for 127.0.0.1 signed by it.
struct Certificates {
  std::filesystem::path ca_cert, server_cert, server_key;

  // Works in three steps: a self-signed authority, a signing request with the server's own key,
  // and the authority's signature on that request. The order matters because each step reads files
  // the earlier ones wrote.
  static Certificates make(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    Certificates c{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
    const auto ca_key = dir / "ca.key";
    const auto csr = dir / "server.csr";
    const auto ext = dir / "ext.cnf";
    // Clients connect by IP address, and curl matches an address against the certificate's
    // subjectAltName entries of type IP.
    write_text(ext, "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    // With -nodes the key is stored without a passphrase, so nothing waits for input. The folder
    // name in the subject keeps authorities from different folders apart.
    test_support::run_tool(kOpenssl, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                                      "-keyout", ca_key.string(), "-out", c.ca_cert.string(), "-days", "2", "-subj",
                                      "/CN=Test CA " + dir.filename().string()});
    test_support::run_tool(kOpenssl, {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                                      c.server_key.string(), "-out", csr.string(), "-subj", "/CN=127.0.0.1"});
    // The extensions come from the file because x509 -req does not take them over from the request
    // by default. -CAcreateserial makes the serial number file that a new authority does not have
    // yet.
    test_support::run_tool(kOpenssl, {"x509", "-req", "-in", csr.string(), "-CA", c.ca_cert.string(), "-CAkey",
                                      ca_key.string(), "-CAcreateserial", "-out", c.server_cert.string(), "-days", "2",
                                      "-extfile", ext.string()});
    return c;
  }
};

class HttpsServer {
 public:
  HttpsServer(const Certificates& certificates, const std::filesystem::path& root) : root_(root) {
    std::filesystem::create_directories(root_ / "files");
    const std::filesystem::path port_file = root_ / "port";
    // The wait below ends as soon as this file exists, so one left from an earlier server would
    // give the wrong port.
    std::filesystem::remove(port_file);
    const char* source = std::getenv("TARNWICK_SOURCE_DIR");
    const std::string script =
        (std::filesystem::path(source != nullptr ? source : ".") / "src/support/tests/https_server.py").string();
    std::vector<std::string> words = {"/usr/bin/python3", script, certificates.server_cert.string(),
                                      certificates.server_key.string(), root_.string(), port_file.string()};
    // These pointers refer to the strings in words, which must stay unchanged until the spawn. The
    // list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // posix_spawn reports failure through its return value. A pid of -1 then keeps the destructor
    // from signalling anything.
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    // Waits up to 200 * 25 ms = 5 s for the server to say which port it got.
    for (int i = 0; i < 200 && !std::filesystem::exists(port_file); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // std::stoi throws on empty text, so a server that never reported its port fails the suite
    // here.
    port_ = std::stoi(read_text(port_file));
  }
  ~HttpsServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      // Waiting for the child reaps it and makes sure it is gone before the suite deletes the
      // folder it works in.
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  // A copy would signal and wait for the same process a second time.
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  void configure(const nlohmann::json& config) {
    // configure({}) arrives as a JSON null, which would be written as the word null; an empty
    // object is written instead.
    write_text(root_ / "config.json", config.is_null() ? "{}" : config.dump());
  }
  // The path must not start with a slash: joining an absolute path would discard the root and
  // write outside it.
  void publish(const std::string& url_path, std::string_view bytes) { write_text(root_ / "files" / url_path, bytes); }
  void unpublish_all() { std::filesystem::remove_all(root_ / "files"); }

  // The requests received so far, oldest first; cleared by clear_requests.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    // No file means no request yet, and the result is then empty. Each line is one JSON object.
    std::ifstream in(root_ / "requests.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  void clear_requests() { std::filesystem::remove(root_ / "requests.jsonl"); }
  // clear_requests leaves this file alone, so it can still hold a body from an earlier test.
  std::filesystem::path last_body() const { return root_ / "last_body.bin"; }

 private:
  std::filesystem::path root_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A publisher's key and what it publishes: the artifact, its sha256sum line and the signature.
class Publisher {
 public:
  explicit Publisher(const std::filesystem::path& dir) : dir_(dir) {
    std::filesystem::create_directories(dir_);
    test_support::run_tool(kOpenssl, {"genpkey", "-algorithm", "ed25519", "-out", key().string()});
  }
  std::filesystem::path key() const { return dir_ / "key.pem"; }

  // The raw public key in Base64, as settings.ini holds it.
  std::string public_key_base64() const {
    const auto der = dir_ / "pub.der";
    test_support::run_tool(kOpenssl, {"pkey", "-in", key().string(), "-pubout", "-outform", "DER", "-out", der.string()});
    const std::string bytes = read_text(der);
    // The DER form of an Ed25519 public key is a 12-byte prefix followed by the 32 raw key bytes,
    // so the last 32 are the key.
    const std::string raw = bytes.substr(bytes.size() - 32);
    return custody::encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
  }

  // The sha256sum line of `artifact` under `name`, and its signature by this key.
  std::string checksum_line(const std::string& artifact, const std::string& name) const {
    const auto file = dir_ / "artifact";
    write_text(file, artifact);
    const auto out = test_support::run_tool("/usr/bin/sha256sum", {file.string()});
    // sha256sum prints 64 hex digits and then the path of the scratch copy. Only the digits are
    // kept, and the published name follows after the usual two spaces.
    return out.standard_output.substr(0, 64) + "  " + name + "\n";
  }
  std::string sign(const std::string& text) const {
    const auto in = dir_ / "signed";
    const auto sig = dir_ / "sig";
    write_text(in, text);
    // Ed25519 signs the message itself and not a digest made beforehand, which is what -rawin asks
    // for.
    test_support::run_tool(kOpenssl, {"pkeyutl", "-sign", "-inkey", key().string(), "-rawin", "-in", in.string(), "-out",
                                      sig.string()});
    return read_text(sig);
  }

 private:
  std::filesystem::path dir_;
};

// A program that records each start in the file named by $UPDATE_MARKER, padded past the size floor.
inline std::string new_program(std::size_t size = 1'100'000) {
  std::string text = "#!/bin/sh\necho started >> \"$UPDATE_MARKER\"\nexit 0\n#";
  // The script ends in a # so the padding is a comment to the shell. Filling to size - 1 leaves
  // room for the final newline, and the result has exactly the size asked for. A size smaller than
  // the script would cut it.
  text.resize(size - 1, 'x');
  return text + "\n";
}

// One server for a whole test suite, with the per-user folders, the temporary folder and curl's
// certificate authority pointed into a private scratch folder.
class LocalServerSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new test_support::ScratchHome;
    certificates_ = new Certificates(Certificates::make(scratch_->root() / "ca"));
    server_ = new HttpsServer(*certificates_, scratch_->root() / "server");
    ::setenv("CURL_CA_BUNDLE", certificates_->ca_cert.c_str(), 1);
    ::setenv("TMPDIR", (scratch_->root() / "tmp").c_str(), 1);
    std::filesystem::create_directories(scratch_->root() / "tmp");
  }
  // Deletes in the reverse order of creation, so the server has stopped before its folder is
  // removed.
  static void TearDownTestSuite() {
    ::unsetenv("TMPDIR");
    delete server_;
    delete certificates_;
    delete scratch_;
  }
  // The server outlives each test, so whatever one test configured or sent must be undone before
  // the next begins.
  void SetUp() override {
    server_->clear_requests();
    server_->configure({});
    std::filesystem::remove(log_path());
  }
  static std::filesystem::path log_path() { return support::diagnostics_log_path(); }
  static std::string log_text() { return read_text(log_path()); }
  static bool temp_folder_empty() { return std::filesystem::is_empty(scratch_->root() / "tmp"); }
  // The log's one line without its time stamp.
  static std::string only_log_message() {
    const std::string log = log_text();
    const std::size_t close = log.find("] ");
    // The first newline must be the last character, which holds for exactly one complete line.
    // Otherwise the whole log comes back behind a prefix, so the failed comparison shows it.
    if (close == std::string::npos || log.find('\n') != log.size() - 1) return "lines: " + log;
    // The 3 stands for the bracket, the space and the final newline. For "[t] ab" and a newline,
    // size 7 and close 2 give two characters from position 4: "ab".
    return log.substr(close + 2, log.size() - close - 3);
  }

  // Static because gtest makes a new fixture object for each test, while these must last for the
  // whole suite.
  static inline test_support::ScratchHome* scratch_ = nullptr;
  static inline Certificates* certificates_ = nullptr;
  static inline HttpsServer* server_ = nullptr;
};

}  // namespace support_test
