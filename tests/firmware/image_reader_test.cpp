// The image readers over good and bad files: each refusal names its line and
// reason, and nothing that is not a regular image file can make them block,
// read on or fill memory.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>

#include "firmware/firmware_image.h"
#include "logic/jedec.h"
#include "tests/logic/jedec_fixture.h"
#include "tests/support/srec_text.h"
#include "tests/support/temp_dir.h"

namespace quorv {
namespace {

using test::S3;

// Runs `read` with a time limit: a reader that blocks (on a FIFO, say) fails
// the test instead of hanging it.
ImageError Bounded(const std::function<ImageError()>& read) {
  auto future = std::async(std::launch::async, read);
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the reader did not return within 20 s";
    std::_Exit(1);  // the blocked thread cannot be joined
  }
  return future.get();
}

struct FileCase {
  const char* name;
  std::function<std::filesystem::path(const test::TempDir&)> make;
  bool good;
  std::uint64_t line;  // of the error
  std::string reason;  // part of the error's reason
  bool unopened = false;
};

std::filesystem::path Writes(const test::TempDir& dir, const std::string& contents) {
  return dir.Write("image", contents);
}

std::filesystem::path Fifo(const test::TempDir& dir) {
  const auto path = dir.path() / "fifo";
  EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
  return path;
}

std::filesystem::path Socket(const test::TempDir& dir) {
  const auto path = dir.path() / "socket";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);  // the socket file stays
  return path;
}

// Sparse: 2 GiB on paper, nothing on disk.
std::filesystem::path Huge(const test::TempDir& dir) {
  const auto path = dir.Write("huge", "S0030000FC\n");
  std::filesystem::resize_file(path, 2ull << 30);
  return path;
}

// The cases both readers meet alike: files that are no files, or none at all.
std::vector<FileCase> NotFiles() {
  return {
      {"missing", [](const test::TempDir& d) { return d.path() / "missing"; }, false, 0,
       "no such file", true},
      {"directory", [](const test::TempDir& d) { return d.path(); }, false, 0, "is a directory",
       true},
      {"FIFO without writer", Fifo, false, 0, "is a FIFO", true},
      {"socket", Socket, false, 0, "is a socket", true},
      {"/dev/zero", [](const test::TempDir&) { return std::filesystem::path("/dev/zero"); }, false,
       0, "is a character device", true},
      {"2 GiB file", Huge, false, 0, "no "},
  };
}

void Check(const std::vector<FileCase>& cases,
           const std::function<ImageError(const std::filesystem::path&, bool&)>& read) {
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto path = c.make(dir);
    bool good = false;
    const ImageError error = Bounded([&] { return read(path, good); });
    EXPECT_EQ(good, c.good) << error.Describe();
    if (c.good) continue;
    EXPECT_EQ(error.file, path);
    EXPECT_EQ(error.line, c.line) << error.Describe();
    EXPECT_NE(error.reason.find(c.reason), std::string::npos) << error.reason;
    EXPECT_EQ(error.kind == ImageError::Kind::kUnopened, c.unopened);
  }
}

TEST(ImageReaderTest, FirmwareImagesAreRefusedWithTheirLineAndReason) {
  const std::string head = "S0030000FC\n";
  const std::string good =
      head + S3(0x1040004, {0x25, 0x69, 1, 2}) + S3(0x1040008, {3}) + "S70501040004F1\n";
  auto text = [](std::string contents) {
    return [contents](const test::TempDir& d) { return Writes(d, contents); };
  };
  std::vector<FileCase> cases = {
      {"good", text(good), true, 0, ""},
      {"good with CRLF and Ctrl-Z", text(head + S3(0x1040004, {1}) + "\x1A" + "garbage"), true, 0,
       ""},
      {"checksum", text(head + "S3060104000801EE\n"), false, 2, "checksum 0xEE, expected 0xEB"},
      {"blank line", text(head + "\n" + S3(0x1040004, {1})), false, 2, "blank line"},
      {"no S", text("hello\n"), false, 1, "not an S-record"},
      {"count too large", text("S30A0104000401\n"), false, 1, "expected 20 for a count of 10"},
      {"not hexadecimal", text("S3060104000G01EE\n"), false, 1, "column 12"},
      {"no line end at the end", text(head + "S5030001FB"), false, 2, "no line end"},
      {"10 MB line", text(head + std::string(10 << 20, '0') + "\n"), false, 2,
       "longer than 255 characters"},
      {"no data record", text(head + "S70501040004F1\n"), false, 0, "no data record"},
      {"empty", text(""), false, 0, "no data record"},
      {"loader's area", text(head + S3(0x1000000, {1})), false, 2,
       "address 0x1000000 is outside the firmware sectors 0x1040000..0x10FFFFF"},
      {"setup block", text(head + S3(0x1008000, {1})), false, 2, "(the setup block)"},
      {"past the last sector", text(S3(0x10FFFFE, {1, 2, 3})), false, 1,
       "address 0x1100000 is outside"},
      {"marker word", text(S3(0x1040002, {1, 2, 3, 4})), false, 1,
       "address 0x1040002 is in the marker word"},
      {"overlapping records", text(S3(0x1040010, {1, 2, 3, 4}) + S3(0x1040012, {5})), false, 2,
       "address 0x1040012 was already given"},
      // Given bytes are kept 64 to a word: the first byte given twice is found
      // in a later word than the record's first, and in a word a record fills.
      {"overlap in the record's second word", text(S3(0x1040080, {1}) + S3(0x104007E, {5, 6, 7})),
       false, 2, "address 0x1040080 was already given"},
      {"overlap with a record of a whole word",
       text(S3(0x1040040, std::vector<std::uint8_t>(64, 0xA5)) + S3(0x104007F, {1})), false, 2,
       "address 0x104007F was already given"},
  };
  for (const FileCase& c : NotFiles()) cases.push_back(c);
  Check(cases, [](const std::filesystem::path& path, bool& loaded) {
    auto load = LoadFirmwareImage(path);
    loaded = load.image.has_value();
    return load.error;
  });

  // What the good image holds: its records in file order and its version word.
  test::TempDir dir;
  const auto load = LoadFirmwareImage(dir.Write("fw", good));
  ASSERT_TRUE(load);
  EXPECT_EQ(load.image->dataRecords, 2u);
  EXPECT_EQ(load.image->version, 105);
  EXPECT_EQ(load.image->bytes, (std::vector<std::uint8_t>{0x25, 0x69, 1, 2, 3}));
}

TEST(ImageReaderTest, FuseMapsAreRefusedWithTheirLineAndReason) {
  auto text = [](std::string contents) {
    return [contents](const test::TempDir& d) { return Writes(d, contents); };
  };
  // The usual file has 7 header lines, then 4 lines of 60 fuses per row.
  std::vector<FileCase> cases = {
      {"good", text(test::MakeJedec()), true, 0, ""},
      {"no fuse list", text("QF32160*\n"), false, 0, "no line \"*L00000\""},
      {"row 73 short", text(test::MakeJedec({.commentBeforeRow = 73})), false, 8 + 73 * 4,
       "fuse row 73 has 180 fuses, expected 240"},
      {"10 MB line", text(std::string(10 << 20, '1') + "\n"), false, 0, "no line \"*L00000\""},
  };
  for (const FileCase& c : NotFiles()) cases.push_back(c);
  Check(cases, [](const std::filesystem::path& path, bool& good) {
    auto load = LoadFuseMap(path);
    good = load.image.has_value();
    return load.error;
  });
}

bool RefusedForTheUser(const std::filesystem::path& path) {
  const auto firmware = LoadFirmwareImage(path);
  const auto fuses = LoadFuseMap(path);
  for (const ImageError& error : {firmware.error, fuses.error}) {
    if (error.kind != ImageError::Kind::kUnopened ||
        error.reason.find("permission denied for user ") == std::string::npos) {
      std::fprintf(stderr, "%s\n", error.Describe().c_str());
      return false;
    }
  }
  return true;
}

TEST(ImageReaderTest, AnUnreadableFileNamesTheUser) {
  test::TempDir dir;
  const auto path = dir.Write("locked", "S0030000FC\n");
  std::filesystem::permissions(path, std::filesystem::perms::none);
  if (::geteuid() != 0) {
    EXPECT_TRUE(RefusedForTheUser(path));
    return;
  }
  // Root reads every file: the check runs in a child that gave up root.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(RefusedForTheUser(path) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace quorv
