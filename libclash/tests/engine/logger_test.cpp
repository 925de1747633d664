#include "runtime/logger.hpp"
#include "support/processes.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace clash {
namespace {

int mode_of(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// The log names the hosts the user visits: it and its rotated copy are the
// user's alone, whatever the umask, and so is a file an older run left open to all.
TEST(Logger, FilesAreOwnerOnlyWhateverTheUmask) {
  test::TempDir home;
  const auto file = home.path() / "logs" / "core.log";
  const mode_t before = ::umask(0);
  {
    Logger logger(file, LogLevel::info, 64);
    logger.write(LogLevel::info, "connected to example.net:443");
    logger.write(LogLevel::info, "connected to example.org:443, past the cap");
  }
  EXPECT_EQ(mode_of(home.path() / "logs"), 0700);
  EXPECT_EQ(mode_of(file), 0600);
  EXPECT_EQ(mode_of(home.path() / "logs" / "core.log.1"), 0600);

  ::chmod(file.c_str(), 0644);
  Logger again(file, LogLevel::info);
  again.write(LogLevel::info, "started again");
  EXPECT_EQ(mode_of(file), 0600);
  ::umask(before);
}

}  // namespace
}  // namespace clash
