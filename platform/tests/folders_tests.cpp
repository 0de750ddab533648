#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

#include "platform/folders.hpp"

namespace {

class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) saved_ = v, had_ = true;
  }
  ~EnvGuard() { had_ ? ::setenv(name_, saved_.c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::string saved_;
  bool had_ = false;
};

TEST(Folders, AppDataFallsBackInOrder) {
  EnvGuard a("APPDATA"), x("XDG_DATA_HOME"), h("HOME");
  ::setenv("APPDATA", "/evidence/appdata", 1);
  EXPECT_EQ(platform::app_data_base(), "/evidence/appdata");
  ::setenv("APPDATA", "bad\xff", 1);  // not valid text: ignored
  ::setenv("XDG_DATA_HOME", "/xdg", 1);
  EXPECT_EQ(platform::app_data_base(), "/xdg");
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", "/home/examiner", 1);
  EXPECT_EQ(platform::app_data_base(), "/home/examiner/.local/share");
  ::unsetenv("HOME");
  EXPECT_EQ(platform::app_data_base(), ".");
}

TEST(Folders, LocalAppDataIsAbsentWithoutAnySource) {
  EnvGuard l("LOCALAPPDATA"), x("XDG_CACHE_HOME"), h("HOME");
  ::unsetenv("LOCALAPPDATA");
  ::unsetenv("XDG_CACHE_HOME");
  ::unsetenv("HOME");
  EXPECT_FALSE(platform::local_app_data_base().has_value());
  ::setenv("HOME", "/home/examiner", 1);
  EXPECT_EQ(platform::local_app_data_base(), std::filesystem::path("/home/examiner/.cache"));
  ::setenv("LOCALAPPDATA", "/cache", 1);
  EXPECT_EQ(platform::local_app_data_base(), std::filesystem::path("/cache"));
}

TEST(Folders, PrivateTempDirIsOwnerOnly) {
  auto dir = platform::create_private_temp_dir("tarnwick-folders-");
  ASSERT_TRUE(dir.ok()) << dir.error();
  struct stat st {};
  ASSERT_EQ(::stat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::filesystem::remove_all(*dir);
}

}  // namespace
