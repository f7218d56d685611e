// Files the tool writes: never through a link, never over anything but a
// regular file, never half, and a failure says the system's reason and
// leaves nothing behind.
#include "firmware/output_file.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "tests/support/temp_dir.h"

namespace quorv {
namespace {

namespace fs = std::filesystem;
using Kind = OutputFileProblem::Kind;

// A file that cannot be opened reads as an empty string.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names in a folder, sorted.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // The entries are sorted because directory_iterator gives no order, and the cases list names
  // sorted.
  std::sort(names.begin(), names.end());
  return names;
}

// Every case starts with "victim" in the folder. Each symbolic link points at it, so any write
// that followed a link would change its "keep me".
TEST(OutputFileTest, WritesOnlyRegularFilesAndNeverThroughALink) {
  using Names_ = std::vector<std::string>;
  const struct {
    const char* name;
    std::function<void(const fs::path& dir)> setUp;
    bool replace;
    std::optional<Kind> problem;
    // A null target is checked only as not being a regular file, since a link, FIFO or folder must
    // stay what it was.
    const char* target;  // its content afterwards; null: not a regular file
    // The full sorted folder listing, so a temporary file left behind fails the case.
    Names_ left;         // what the folder holds afterwards
  } cases[] = {
      {"a new file", [](const fs::path&) {}, false, std::nullopt, "new", {"victim", "x"}},
      {"a file there, not to be replaced",
       [](const fs::path& d) { std::ofstream(d / "x") << "old"; },
       false,
       Kind::kExists,
       "old",
       {"victim", "x"}},
      {"a file there, replaced",
       [](const fs::path& d) { std::ofstream(d / "x") << "old"; },
       true,
       std::nullopt,
       "new",
       {"victim", "x"}},
      {"a link at the old temporary name",
       [](const fs::path& d) { fs::create_symlink(d / "victim", d / "x.part"); },
       true,
       std::nullopt,
       "new",
       {"victim", "x", "x.part"}},
      {"a link at the hidden temporary names",
       [](const fs::path& d) {
         // Links placed at likely temporary names must be neither followed nor removed; the
         // expected listing keeps all three.
         for (const char* name : {".x.XXXXXX", ".x.000000", ".x.tmp"}) {
           fs::create_symlink(d / "victim", d / name);
         }
       },
       true,
       std::nullopt,
       "new",
       {".x.000000", ".x.XXXXXX", ".x.tmp", "victim", "x"}},
      {"a symbolic link as the target, also with replacing",
       [](const fs::path& d) { fs::create_symlink(d / "victim", d / "x"); },
       true,
       Kind::kNotRegular,
       nullptr,
       {"victim", "x"}},
      {"a FIFO, also with replacing",
       [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "x").c_str(), 0600), 0); },
       true,
       Kind::kNotRegular,
       nullptr,
       {"victim", "x"}},
      {"a folder",
       [](const fs::path& d) { fs::create_directory(d / "x"); },
       true,
       Kind::kNotRegular,
       nullptr,
       {"victim", "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path victim = dir.Write("victim", "keep me");
    c.setUp(dir.path());
    // The third argument allows replacing an existing file. No problem means the write succeeded.
    const auto problem = WriteOutputFile(dir.path() / "x", "new", c.replace);
    EXPECT_EQ(problem ? std::optional(problem->kind) : std::nullopt, c.problem)
        << (problem ? problem->reason : "");
    EXPECT_EQ(Read(victim), "keep me") << "a file behind a link was written";
    // symlink_status looks at "x" itself, so a link there is seen as a link and not as the victim.
    const fs::file_status target = fs::symlink_status(dir.path() / "x");
    if (c.target != nullptr) {
      EXPECT_TRUE(fs::is_regular_file(target));
      EXPECT_EQ(Read(dir.path() / "x"), c.target);
    } else {
      EXPECT_FALSE(fs::is_regular_file(target)) << "replaced by a regular file";
    }
    EXPECT_EQ(Names(dir.path()), c.left);
  }
}

TEST(OutputFileTest, ADeviceIsNeverReplaced) {
  // Replacing is allowed here, yet the device must still be refused.
  const auto problem = WriteOutputFile("/dev/null", "new", true);
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->kind, Kind::kNotRegular);
  EXPECT_EQ(problem->reason, "is a character device");
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST(OutputFileTest, TwoNamesOfOneFileAreOneFile) {
  test::TempDir dir;
  const fs::path a = dir.Write("a", "a");
  fs::create_hard_link(a, dir.path() / "hard");
  fs::create_directory(dir.path() / "sub");
  fs::create_directory_symlink(dir.path() / "sub", dir.path() / "via");
  // Names count as one file when they lead to the same object: through ".", a hard link, a
  // directory symbolic link or "..".
  const struct {
    fs::path left, right;
    bool same;
  } cases[] = {
      {a, dir.path() / "." / "a", true},
      {a, dir.path() / "hard", true},
      {dir.path() / "sub" / "new", dir.path() / "via" / "new", true},
      {dir.path() / "sub" / "new", dir.path() / "sub" / ".." / "sub" / "new", true},
      {a, dir.path() / "b", false},
      {dir.path() / "sub" / "new", dir.path() / "new", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SameOutputFile(c.left, c.right), c.same) << c.left << " and " << c.right;
  }
}

// A write that fails leaves the target as it was and no temporary file,
// with the system's reason. Run in a child, as it changes process limits.
void ExpectFailedWriteLeavesNothing(const fs::path& folder, const std::string& reason,
                                    const std::function<void()>& limit) {
  // The old content is written before the fork so the parent can check that the failed write left
  // it intact.
  std::ofstream(folder / "x") << "old";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // Only the child changes limits or mounts, and it leaves through _exit so no test teardown runs
  // twice.
  if (child == 0) {
    limit();
    // 256 KiB is larger than both the 64k tmpfs and the 4096-byte size limit, so the write fails
    // partway.
    const auto problem = WriteOutputFile(folder / "x", std::string(256 * 1024, 'S'), true);
    ::_exit(problem && problem->kind == Kind::kSystem && problem->reason == reason ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The child exits with 0 only for a kSystem problem whose reason is exactly the system's
  // message.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "no failure with: " << reason;
  EXPECT_EQ(Read(folder / "x"), "old");
  // Only "x" may remain, so the temporary file must have been removed after the failure.
  EXPECT_EQ(Names(folder), std::vector<std::string>{"x"});
}

TEST(OutputFileTest, AFullFileSystemLeavesTheOldFileAndNoTemporaryOne) {
  test::TempDir dir;
  const fs::path small = dir.path() / "small";
  fs::create_directory(small);
  // Mounting needs privilege, so the test is skipped where that is refused.
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
  }
  // No extra limit is needed; the small filesystem fills up first.
  ExpectFailedWriteLeavesNothing(small, "No space left on device", [] {});
  ::umount(small.c_str());
}

TEST(OutputFileTest, AFileSizeLimitLeavesTheOldFileAndNoTemporaryOne) {
  test::TempDir dir;
  ExpectFailedWriteLeavesNothing(dir.path(), "File too large", [] {
    // With SIGXFSZ ignored, writing past the limit fails with "File too large" instead of killing
    // the child.
    std::signal(SIGXFSZ, SIG_IGN);
    // The soft and hard limits are both 4096 bytes, far below the 256 KiB written.
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
}

}  // namespace
}  // namespace quorv
