// quorvctl backup, restore and verify against a backup, end to end against
// quorvsim: a restore puts back exactly the state the backup was read from,
// or refuses with nothing changed; verify tells the truth about any file;
// the backup's files harm nothing else on the machine.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>

#include "firmware/flash_map.h"
#include "firmware/srecord_writer.h"
#include "logic/epld_steps.h"
#include "logic/update_rules.h"
#include "tests/cli/sim_probe_fixture.h"

namespace quorv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Args;
using test::CliResult;
using test::Describe;
using test::ImagesDir;
using test::PortOf;
using test::Probe;
using test::ReadFile;
using test::UpdatedProbe;

// Every run here takes the probe's port, -q and the images directory first, then the test's own
// arguments.
CliResult Ctl(const Probe& probe, Args more) {
  Args args{"-p", probe.port(), "-q", "--images", ImagesDir()};
  args.insert(args.end(), more.begin(), more.end());
  return test::RunCtl(args);
}

// A probe's backup files, read from `state` by quorvctl backup.
struct BackupFiles {
  // Declared before the two paths so that it is built first, because both paths are made from its
  // directory.
  test::TempDir dir;
  fs::path firmware = dir.path() / "probe.srec";  // names without a version
  fs::path logic = dir.path() / "probe.jed";
};

// Reads state through quorvctl backup into files; the backup must pass and leave the probe as it
// was. A failed ASSERT here returns only from this helper, so the calling test goes on.
void TakeBackup(const SimState& state, const BackupFiles& files) {
  Probe probe(state);
  ASSERT_TRUE(probe.ok()) << probe.error();
  const CliResult r = Ctl(
      probe, {"backup", "--firmware", files.firmware.string(), "--logic", files.logic.string()});
  ASSERT_EQ(r.exit, 0) << Describe(r);
  EXPECT_TRUE(probe.StopAndLoadState() == state) << "the backup changed the probe";
}

// Sets the four bytes from kFirmwareMarkerAddress to FF and leaves the rest of the state as given.
SimState Unmarked(SimState state) {
  state.flash.Set(kFirmwareMarkerAddress, 0xFF);
  state.flash.Set(kFirmwareMarkerAddress + 1, 0xFF);
  state.flash.Set(kFirmwareMarkerAddress + 2, 0xFF);
  state.flash.Set(kFirmwareMarkerAddress + 3, 0xFF);
  return state;
}

// Each case backs up one state, damages a copy and restores the backup onto the damaged probe. The
// restore must report both images verified, verify against the same files must pass, and the whole
// state must equal the backed-up one.
TEST(CliRestoreTest, PutsBackExactlyWhatTheBackupHolds) {
  using Damage = std::function<void(SimState&)>;
  const struct {
    const char* name;
    SimState backedUp;
    Damage damage;
  } cases[] = {
      {"bytes programmed where the backup holds erased flash", UpdatedProbe(),
       [](SimState& s) { s.flash.Set(0x10D1234, 0x00); }},
      {"a fuse row changed", UpdatedProbe(),
       [](SimState& s) { s.epld.rows[17][33] = s.epld.rows[17][33] == '1' ? '0' : '1'; }},
      {"another version's signature, the rows alike", UpdatedProbe(),
       [](SimState& s) {
         // The fuse rows are kept and put back after the erase, so only the signature written
         // afterwards differs.
         const auto rows = s.epld.rows;
         s.epld.Erase();
         for (std::size_t r = 0; r < rows.size(); ++r) s.epld.ProgramRow(r, rows[r]);
         s.epld.ProgramUes(BytesToBitText(MakeUesText(104)));
       }},
      {"everything erased", UpdatedProbe(),
       [](SimState& s) {
         s.flash.EraseAll();
         s.epld.Erase();
       }},
      {"an unmarked backup over a marked probe", Unmarked(UpdatedProbe()),
       [](SimState& s) { s = UpdatedProbe(false); }},
      {"a backup of a blank probe over an updated one", SimState{},
       [](SimState& s) { s = UpdatedProbe(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BackupFiles files;
    TakeBackup(c.backedUp, files);
    SimState damaged = c.backedUp;
    c.damage(damaged);
    Probe probe(damaged);
    ASSERT_TRUE(probe.ok()) << probe.error();
    const CliResult restore =
        Ctl(probe, {"--json", "restore", "--firmware", files.firmware.string(), "--logic",
                    files.logic.string()});
    EXPECT_EQ(restore.exit, 0) << Describe(restore);
    const json port = PortOf(restore);
    EXPECT_EQ(port["images"]["firmware"]["status"], "verified") << port;
    EXPECT_EQ(port["images"]["logic"]["status"], "verified") << port;
    const CliResult verify = Ctl(
        probe, {"verify", "--firmware", files.firmware.string(), "--logic", files.logic.string()});
    EXPECT_EQ(verify.exit, 0) << Describe(verify);
    // Comparing the whole state means a restore must also undo what the backup never held: it
    // clears the marker, or blanks an updated probe, when the backed-up state lacks them.
    SimState restored = probe.StopAndLoadState();
    EXPECT_TRUE(restored == c.backedUp) << "the restored probe differs from the backed-up one";
  }
}

// Verify takes the backup files in place of the release images. Each case changes one part of the
// backed-up state and expects exit 4 naming that place, or 0 when nothing changed, with the probe
// unchanged afterwards.
TEST(CliRestoreTest, VerifyAgainstABackupSeesEveryByteOfTheArea) {
  const SimState state = UpdatedProbe();
  BackupFiles files;
  TakeBackup(state, files);
  const Args both{"verify", "--firmware", files.firmware.string(), "--logic", files.logic.string()};
  const struct {
    const char* name;
    std::function<void(SimState&)> change;
    int exit;
    const char* says;
  } cases[] = {
      {"the probe as backed up", [](SimState&) {}, 0, "logic: matches probe.jed"},
      {"a byte written where the backup holds erased flash",
       [](SimState& s) { s.flash.Set(0x10E0000, 0x5A); }, 4,
       "differs from probe.srec at 0x10E0000: expected FF"},
      {"a byte of the backup's data changed", [](SimState& s) { s.flash.Set(0x10C0101, 0x00); }, 4,
       "at 0x10C0101"},
      {"the marker cleared", [](SimState& s) { s = Unmarked(s); }, 4, "(the marker word)"},
      {"another signature", [](SimState& s) { s.epld.ues = BytesToBitText(MakeUesText(104)); }, 4,
       "the signature: expected B6001E7105, found B6001E7104"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimState changed = state;
    c.change(changed);
    Probe probe(changed);
    ASSERT_TRUE(probe.ok()) << probe.error();
    const CliResult r = Ctl(probe, both);
    EXPECT_EQ(r.exit, c.exit) << Describe(r);
    // The expected text is looked for in stdout and stderr together.
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << Describe(r);
    EXPECT_TRUE(probe.StopAndLoadState() == changed) << "verify changed the probe";
  }
}

// Lines of a text file, each with its "\n".
std::vector<std::string> Lines(const std::string& text) {
  // Splits after each '\n' and keeps the newlines. Text without a final newline keeps its last
  // piece as it is, so "a\nb" gives "a\n" and "b", and empty text gives no lines; Joined puts them
  // back together.
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    // When no '\n' is left, find returns npos, and the minimum makes the piece run to the last
    // character.
    const std::size_t end = std::min(text.find('\n', at), text.size() - 1);
    lines.push_back(text.substr(at, end - at + 1));
    at = end + 1;
  }
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

TEST(CliRestoreTest, RefusesAnythingButAWholeBackupAndChangesNothing) {
  const SimState state = UpdatedProbe();
  BackupFiles files;
  TakeBackup(state, files);
  // The backup's S-record lines, each with its newline, so that edited copies join back into a
  // file.
  const std::vector<std::string> srec = Lines(ReadFile(files.firmware));
  const std::string jedec = ReadFile(files.logic);
  const std::size_t n = srec.size();
  const std::uint8_t outside[] = {1, 2, 3, 4};
  auto edited = [&](std::function<void(std::vector<std::string>&)> edit) {
    std::vector<std::string> lines = srec;
    edit(lines);
    return Joined(lines);
  };
  const struct {
    const char* name;
    const char* option;
    std::string text;
    const char* says;
  } cases[] = {
      {"cut short", "--firmware", Joined({srec.begin(), srec.begin() + 299}),
       "no count record: it was cut short (298 data records)"},
      {"no end record", "--firmware", Joined({srec.begin(), srec.end() - 1}), "no end record"},
      {"the count wrong", "--firmware", edited([](auto& l) { l.erase(l.begin() + 7); }),
       "count record says"},
      {"a record outside the area", "--firmware", edited([&](auto& l) {
         // After the insert the copy has n + 1 lines, so index n - 1 is the line before the last.
         // A type-5 record of n - 2 written there keeps the count in step with the added record,
         // leaving the address outside the area as the only fault.
         l.insert(l.begin() + 1, SRecordLine(3, 0x1008000, outside));
         l[n - 1] = SRecordLine(5, static_cast<std::uint32_t>(n - 2), {});
       }),
       "is outside the firmware sectors"},
      {"a release image", "--firmware", ReadFile(ImagesDir() + "/QVXPQ3FW.105"),
       "'quorvctl update --firmware FILE'"},
      {"a logic release image", "--logic", ReadFile(ImagesDir() + "/COPJED20.105"),
       "'quorvctl update --logic FILE'"},
      {"a logic backup with a wrong fuse checksum", "--logic",
       [&] {
         std::string text = jedec;
         // Toggles the first character after a "C" that opens a line, so the stated checksum no
         // longer fits the fuses.
         const std::size_t c = text.find("\r\nC") + 3;
         text[c] = text[c] == '0' ? '1' : '0';
         return text;
       }(),
       "fuse checksum (C)"},
      {"a logic backup without its signature", "--logic",
       [&] {
         std::string text = jedec;
         // Erases from the "U" up to and including its '*', so the field is gone while the line
         // break before it stays.
         const std::size_t u = text.find("\r\nU");
         text.erase(u + 2, text.find('*', u) - u - 1);
         return text;
       }(),
       "no signature (U field)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each refusal runs against a fresh probe that holds the backed-up state. All of these are
    // required: exit 5, the named reason, the "nothing changed" line and an unchanged state.
    Probe probe(state);
    ASSERT_TRUE(probe.ok()) << probe.error();
    const test::TempDir dir;
    const fs::path file = dir.Write("bad", c.text);
    const CliResult r = Ctl(probe, {"restore", c.option, file.string()});
    EXPECT_EQ(r.exit, 5) << Describe(r);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << Describe(r);
    EXPECT_NE(r.err.find("nothing on the probe was changed"), std::string::npos) << r.err;
    EXPECT_TRUE(probe.StopAndLoadState() == state) << "a refused restore changed the probe";
  }
}

// An update must refuse a backup file with exit 5 and point to restore. The dry-run restore must
// plan the logic signature yet leave the blank probe blank.
TEST(CliRestoreTest, UpdateRefusesABackupAndADryRunChangesNothing) {
  const SimState state = UpdatedProbe();
  BackupFiles files;
  TakeBackup(state, files);
  SimState blank;
  Probe probe(blank);
  ASSERT_TRUE(probe.ok()) << probe.error();
  const CliResult update = Ctl(probe, {"update", "--firmware", files.firmware.string()});
  EXPECT_EQ(update.exit, 5) << Describe(update);
  EXPECT_NE(update.err.find("'quorvctl restore --firmware FILE'"), std::string::npos) << update.err;
  const CliResult dry = Ctl(probe, {"--json", "restore", "--dry-run", "--firmware",
                                    files.firmware.string(), "--logic", files.logic.string()});
  EXPECT_EQ(dry.exit, 0) << Describe(dry);
  EXPECT_EQ(PortOf(dry)["plan"]["logic"]["signature"], "B6001E7105") << dry.out;
  EXPECT_TRUE(probe.StopAndLoadState() == blank) << "the probe changed";
}

// ---------------------------------------------------------------- the backup's files

bool Root() {
  // The effective user id decides whether a tmpfs mount is tried.
  return ::geteuid() == 0;
}

TEST(CliBackupFileTest, HarmsNothingElseOnTheMachine) {
  using SetUp = std::function<Args(const fs::path& dir)>;
  const struct {
    const char* name;
    SetUp setUp;  // the backup's options; files planted in `dir`
    int exit;
    const char* says;
    std::function<void(const fs::path& dir)> check;  // what is left on disk
  } cases[] = {
      {"a link at the old temporary name",
       [](const fs::path& d) {
         // A link to victim sits at l.jed.part. The backup must still pass, write l.jed as a
         // regular file and leave victim unchanged.
         fs::create_symlink(d / "victim", d / "l.jed.part");
         return Args{"--logic", (d / "l.jed").string()};
       },
       0, "",
       [](const fs::path& d) {
         EXPECT_EQ(ReadFile(d / "victim"), "keep me");
         EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(d / "l.jed")));
       }},
      {"a link as the file, with --force",
       [](const fs::path& d) {
         // A link as the target is refused even with --force, and the link stays in place.
         fs::create_symlink(d / "victim", d / "l.jed");
         return Args{"--logic", (d / "l.jed").string(), "--force"};
       },
       2, "is a symbolic link",
       [](const fs::path& d) { EXPECT_TRUE(fs::is_symlink(d / "l.jed")); }},
      {"a device node, with --force",
       [](const fs::path&) {
         // --force does not let the backup write to a character device.
         return Args{"--firmware", "/dev/null", "--force"};
       },
       2, "is a character device",
       [](const fs::path&) { EXPECT_TRUE(fs::is_character_file("/dev/null")); }},
      {"a FIFO, with --force",
       [](const fs::path& d) {
         EXPECT_EQ(::mkfifo((d / "f.jed").c_str(), 0600), 0);
         return Args{"--logic", (d / "f.jed").string(), "--force"};
       },
       2, "is a FIFO", [](const fs::path& d) { EXPECT_TRUE(fs::is_fifo(d / "f.jed")); }},
      {"one file under two spellings",
       [](const fs::path& d) {
         // "d/./dup.srec" names the same file as "d/dup.srec". The pair is refused, and no file is
         // created.
         return Args{"--firmware", (d / "dup.srec").string(), "--logic",
                     (d / "." / "dup.srec").string()};
       },
       2, "both name one file",
       [](const fs::path& d) { EXPECT_FALSE(fs::exists(d / "dup.srec")); }},
      {"a file that exists, without --force",
       [](const fs::path& d) {
         std::ofstream(d / "there.jed") << "keep me";
         return Args{"--logic", (d / "there.jed").string()};
       },
       2, "exists; --force replaces it",
       [](const fs::path& d) { EXPECT_EQ(ReadFile(d / "there.jed"), "keep me"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    // Every case writes "keep me" into victim first and checks it afterwards, so any write that
    // strays through a link shows up there.
    dir.Write("victim", "keep me");
    Probe probe(UpdatedProbe());
    ASSERT_TRUE(probe.ok()) << probe.error();
    Args args{"backup"};
    const Args more = c.setUp(dir.path());
    args.insert(args.end(), more.begin(), more.end());
    const CliResult r = Ctl(probe, args);
    EXPECT_EQ(r.exit, c.exit) << Describe(r);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << Describe(r);
    c.check(dir.path());
    EXPECT_EQ(ReadFile(dir.path() / "victim"), "keep me");
  }
}

TEST(CliBackupFileTest, AFullFileSystemEndsWithTheSystemsReasonAndNoFile) {
  if (!Root()) GTEST_SKIP() << "mounting a small file system needs root";
  test::TempDir dir;
  const fs::path small = dir.path() / "small";
  fs::create_directory(small);
  // A 16k tmpfs is mounted over small so that the logic backup runs out of space. Mounting needs
  // root, and a failed mount skips the test instead of failing it.
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16k") != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
  }
  Probe probe(UpdatedProbe());
  ASSERT_TRUE(probe.ok()) << probe.error();
  // Expected: exit 7, the system's "No space left on device" text, the JSON logic status "failed"
  // and nothing left in small.
  const CliResult r = Ctl(probe, {"--json", "backup", "--logic", (small / "l.jed").string()});
  EXPECT_EQ(r.exit, 7) << Describe(r);
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  EXPECT_EQ(PortOf(r)["backup"]["logic"]["status"], "failed") << r.out;
  EXPECT_TRUE(fs::is_empty(small)) << "a file was left behind";
  ::umount(small.c_str());
}

}  // namespace
}  // namespace quorv
