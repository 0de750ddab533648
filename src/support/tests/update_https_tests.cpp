// The update check and the installer against a local HTTPS server, with a signing key and
// signatures made by the openssl program.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "https_fixture.hpp"
#include "support/update.hpp"

namespace {

using support::InstallOutcome;
using support::UpdateCheckOutcome;
using support_test::new_program;
using support_test::Publisher;
using support_test::read_text;
using support_test::write_text;

// Shared by the tests below as the product asked about and as the base of the published file
// names.
constexpr std::string_view kProduct = "tarnwick-rid-azorad";
// The version the tests claim to be running, so the expected outcomes in the first table are
// relative to 1.2.89.
constexpr std::string_view kVersion = "1.2.89";
// Path of the program file on the server, without a leading slash; the checksum file is this path
// plus ".sha256" and the signature is that plus ".sig". Request paths recorded by the server do
// start with a slash.
const std::string kArtifactPath = "downloads/rid-azorad/tarnwick-rid-azorad-linux-amd64";

// Starts a test from an empty server and settings that name it as the download host, so a path the
// test has not published answers 404.
class UpdateHttps : public support_test::LocalServerSuite {
 protected:
  void SetUp() override {
    // The base class goes first because the next lines use its server_.
    LocalServerSuite::SetUp();
    server_->unpublish_all();
    network_.download_host = server_->host();
  }
  support::NetworkSettings network_;
};

TEST_F(UpdateHttps, TheVersionTableThroughTheServer) {
  const struct {
    std::string body;
    UpdateCheckOutcome expected;
  } cases[] = {
      {"v1.2.90\n", {UpdateCheckOutcome::Kind::NewerVersion, "1.2.90"}},
      {"1.2.89", {UpdateCheckOutcome::Kind::UpToDate, ""}},
      {"1.2.89.0", {UpdateCheckOutcome::Kind::UpToDate, ""}},
      {"1.3", {UpdateCheckOutcome::Kind::NewerVersion, "1.3"}},
      {"1.2.89-rc2", {UpdateCheckOutcome::Kind::NewerVersion, "1.2.89-rc2"}},
      {"V1.2.90", {}},
      {"<b>1.3</b>", {}},
      {std::string(33, '9'), {}},
      {"1.2 90", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    server_->publish("downloads/rid-azorad/tarnwick-rid-azorad.txt", c.body);
    EXPECT_EQ(support::check_for_update(network_, kProduct, kVersion), c.expected) << c.body;
  }
  const auto requests = server_->requests();
  // Stops the test here when the list is empty, since the next line reads its first element.
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0]["path"], "/downloads/rid-azorad/tarnwick-rid-azorad.txt");
  // Replies that are not versions are dropped silently: the whole table leaves no log file.
  EXPECT_FALSE(std::filesystem::exists(log_path()));
}

// The order matters: the request count further down adds up the first three checks, and the last
// step needs that list emptied.
TEST_F(UpdateHttps, FailuresOfTheCheck) {
  const UpdateCheckOutcome failed{};
  // 404: curl's exit code, and no log line.
  EXPECT_EQ(support::check_for_update(network_, kProduct, kVersion), failed);
  EXPECT_FALSE(std::filesystem::exists(log_path()));
  // A chunked reply with no stated length, over 256 bytes.
  server_->configure({{"chunked", {{"/downloads/rid-azorad/tarnwick-rid-azorad.txt", 3000}}}});
  EXPECT_EQ(support::check_for_update(network_, kProduct, kVersion), failed);
  // A redirect to plain http is not followed.
  server_->publish("downloads/rid-azorad/tarnwick-rid-azorad.txt", "9.9");
  server_->configure({{"redirect_http", true}});
  EXPECT_EQ(support::check_for_update(network_, kProduct, kVersion), failed);
  // One request for each check so far: the 404, the chunked reply and the redirect.
  EXPECT_EQ(server_->requests().size(), 3u);
  // Without a download host nothing is asked.
  server_->clear_requests();
  // Default settings hold no download host, so the check must end before curl is started and must
  // say why in the log.
  EXPECT_EQ(support::check_for_update(support::NetworkSettings{}, kProduct, kVersion), failed);
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_EQ(only_log_message(), "update-check: download_host is not set in settings.ini");
}

// Adds an installed program and two key pairs to the server fixture. Some tests call SetUp again
// in the middle to begin a new scenario with a fresh folder and an old program in place.
class Installer : public UpdateHttps {
 protected:
  void SetUp() override {
    UpdateHttps::SetUp();
    // Function-local statics: the key pairs are made on the first SetUp and reused by later ones.
    // The publisher's public key is the one put in the settings; the stranger's key serves for
    // signatures that must be refused.
    static Publisher* publisher = new Publisher(scratch_->root() / "publisher");
    static Publisher* stranger = new Publisher(scratch_->root() / "stranger");
    publisher_ = publisher;
    stranger_ = stranger;
    network_.update_public_key = publisher_->public_key_base64();
    // The counter is static, so repeated SetUp calls, within a test or across tests, get
    // install-1, install-2 and so on and never see files of an earlier scenario.
    program_dir_ = scratch_->root() / ("install-" + std::to_string(++count_));
    std::filesystem::create_directories(program_dir_);
    program_ = program_dir_ / "tarnwick-rid-azorad";
    // This exact text is how the tests recognise the old program, both when it must be untouched
    // and when it must be put back.
    write_text(program_, "#!/bin/sh\necho old\n");
    std::filesystem::permissions(program_, std::filesystem::perms(0755));
  }
  // Publishes the three files an install needs. Without a signature nothing is put at the ".sig"
  // path, but a signature published earlier stays there, so a caller that wants it missing must
  // empty the server first.
  void publish(const std::string& artifact, const std::string& sums, const std::optional<std::string>& signature) {
    server_->publish(kArtifactPath, artifact);
    server_->publish(kArtifactPath + ".sha256", sums);
    if (signature) server_->publish(kArtifactPath + ".sha256.sig", *signature);
  }
  // The signature covers the checksum line, not the program itself; the program is tied to it
  // through the digest and the file name in that line.
  void publish_signed(const std::string& artifact) {
    const std::string sums = publisher_->checksum_line(artifact, "tarnwick-rid-azorad-linux-amd64");
    publish(artifact, sums, publisher_->sign(sums));
  }
  // Runs the installer with whatever network_ holds at that moment, so a test changes the settings
  // before calling it.
  support::InstallResult install() { return support::install_update(network_, kProduct, kVersion, program_); }
  // The program folder holds the untouched program alone, and no download is left behind.
  void expect_untouched() {
    EXPECT_EQ(read_text(program_), "#!/bin/sh\necho old\n");
    // A count of one shows that no staged file or saved copy was left beside the program.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(program_dir_)) ++entries;
    EXPECT_EQ(entries, 1u);
    EXPECT_TRUE(temp_folder_empty());
  }

  Publisher* publisher_ = nullptr;
  Publisher* stranger_ = nullptr;
  std::filesystem::path program_dir_;
  std::filesystem::path program_;
  static inline int count_ = 0;
};

// Follows an update from download to start: install_update puts the new file in place and returns
// both paths, then relaunch_installed_program takes that result and starts the program.
TEST_F(Installer, ASignedDownloadReplacesTheProgramAndStartsItOnce) {
  const std::string artifact = new_program();
  publish_signed(artifact);
  const support::InstallResult result = install();
  // The checks from here on read the result's paths, so a failed install ends the test and prints
  // the log.
  ASSERT_EQ(result.outcome, InstallOutcome::Started) << log_text();
  ASSERT_TRUE(result.installed);
  EXPECT_EQ(result.installed->program, program_);
  EXPECT_EQ(read_text(program_), artifact);
  // The old program is kept in a file of its own, which a failed relaunch needs to restore it.
  EXPECT_EQ(read_text(result.installed->previous), "#!/bin/sh\necho old\n");
  const auto sums = test_support::run_tool("/usr/bin/sha256sum", {program_.string()});
  // The first 64 characters are the SHA-256 digest in hex; the file name after them differs, which
  // is why "x" will do.
  EXPECT_EQ(sums.standard_output.substr(0, 64),
            publisher_->checksum_line(artifact, "x").substr(0, 64));
  struct stat st {};
  ASSERT_EQ(::stat(program_.c_str(), &st), 0);
  // The new program must be executable, with the same 0755 mode that SetUp gave the old one.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_TRUE(temp_folder_empty());
  EXPECT_FALSE(std::filesystem::exists(log_path()));

  const auto marker = program_dir_ / "started";
  ::setenv("UPDATE_MARKER", marker.c_str(), 1);
  ASSERT_TRUE(support::relaunch_installed_program(*result.installed).ok());
  // Waits for at most 200 times 10 ms, about two seconds, and stops as soon as the marker exists.
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The marker can exist before its text has been written, so a little more time passes before it
  // is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(read_text(marker), "started\n");
}

// Each case breaks one link between the pinned key and the program: the bytes, the key, the
// presence of a signature, the signed file name, or the signed text. All must end in the same
// refusal with the old program still in place.
TEST_F(Installer, WhatIsNotSignedByThePinnedKeyIsRefused) {
  const std::string artifact = new_program();
  const std::string name = "tarnwick-rid-azorad-linux-amd64";
  const std::string sums = publisher_->checksum_line(artifact, name);
  std::string flipped = artifact;
  // Changes one bit and keeps the length, so the size test cannot be what stops it. The index
  // requires a program of more than 500,000 bytes.
  flipped[500'000] ^= 0x01;
  // A correct digest with a valid signature, but for the arm64 file name: a signed line is good
  // for the file it names and no other.
  const std::string other_sums = publisher_->checksum_line(artifact, "tarnwick-rid-azorad-linux-arm64");
  const struct {
    const char* what;
    std::string artifact, sums;
    std::optional<std::string> signature;
  } cases[] = {
      {"a flipped byte", flipped, sums, publisher_->sign(sums)},
      {"another key", artifact, sums, stranger_->sign(sums)},
      {"no signature", artifact, sums, std::nullopt},
      {"another file named", artifact, other_sums, publisher_->sign(other_sums)},
      {"a changed checksum file", artifact, sums + "\n", publisher_->sign(sums)},
  };
  for (const auto& c : cases) {
    // Without this the "no signature" case would find the signature published by the case before
    // it.
    server_->unpublish_all();
    // Each case expects a single log message, so the line of the previous case has to go.
    std::filesystem::remove(log_path());
    publish(c.artifact, c.sums, c.signature);
    // Refused is kept apart from Failed, which the next test expects for downloads that are too
    // small, cut off or missing.
    EXPECT_EQ(install().outcome, InstallOutcome::Refused) << c.what;
    const std::string message = only_log_message();
    // rfind with position 0 tests whether the message starts with this text.
    EXPECT_EQ(message.rfind("auto-update REFUSED: ", 0), 0u) << c.what << ": " << message;
    EXPECT_NE(message.find("/tarnwick-rid-azorad-linux-amd64 is not signed by Tarnwick Zaruverov"), std::string::npos)
        << message;
    expect_untouched();
  }
}

// Runs several scenarios in a row. SetUp is called again between them, because the second one
// really replaces the program and the later ones need the old one back.
TEST_F(Installer, FailuresBeforeAnythingIsInstalled) {
  // 999,999 bytes: below the floor, even when signed.
  publish_signed(new_program(999'999));
  EXPECT_EQ(install().outcome, InstallOutcome::Failed);
  EXPECT_EQ(only_log_message(), "auto-update downloaded file suspiciously small: 999999 bytes");
  expect_untouched();

  // Exactly 1,000,000 bytes passes that test.
  server_->unpublish_all();
  publish_signed(new_program(1'000'000));
  EXPECT_EQ(install().outcome, InstallOutcome::Started);

  // A checksum file that never ends: cut off at its cap.
  SetUp();
  publish_signed(new_program());
  // The endless reply is set on the checksum path, so it is the 4096-byte cap for that file that
  // stops the transfer, not the much larger size of a program.
  server_->configure({{"chunked", {{"/" + kArtifactPath + ".sha256", 10'000}}}});
  EXPECT_EQ(install().outcome, InstallOutcome::Failed);
  EXPECT_EQ(only_log_message(), "auto-update download of https://" + server_->host() + "/" + kArtifactPath +
                                    ".sha256 exceeded 4096 bytes");
  expect_untouched();

  // No artifact on the server.
  SetUp();
  EXPECT_EQ(install().outcome, InstallOutcome::Failed);
  // 22 is curl's exit code for an HTTP error status when it is told to fail on one, here the 404.
  EXPECT_EQ(only_log_message(), "auto-update curl exit Some(22)");
  expect_untouched();

  // No key: nothing is downloaded.
  SetUp();
  publish_signed(new_program());
  // The files on the server are complete and validly signed, so the missing key is the sole reason
  // to fail; it must be noticed before any request goes out.
  network_.update_public_key.reset();
  EXPECT_EQ(install().outcome, InstallOutcome::Failed);
  EXPECT_EQ(only_log_message(), "auto-update update_public_key is not set in settings.ini");
  EXPECT_TRUE(server_->requests().empty());
  expect_untouched();
}

// Starts from a successful install, then makes the new file impossible to execute. The relaunch
// must report the error and also put the old text back under the program's own path.
TEST_F(Installer, AFailedRelaunchPutsThePreviousProgramBack) {
  publish_signed(new_program());
  const support::InstallResult result = install();
  ASSERT_EQ(result.outcome, InstallOutcome::Started);
  // The new file cannot be run.
  std::filesystem::permissions(program_, std::filesystem::perms(0644));
  EXPECT_FALSE(support::relaunch_installed_program(*result.installed).ok());
  EXPECT_EQ(read_text(program_), "#!/bin/sh\necho old\n");
  EXPECT_NE(log_text().find("auto-update relaunch failed: "), std::string::npos);
}

}  // namespace
