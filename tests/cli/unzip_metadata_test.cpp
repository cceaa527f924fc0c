// unzip_metadata_test.cpp -- the times and modes zrvarn unzip restores, against Info-ZIP unzip's on the same archives.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using zrvarn::test::ShellQuote;
using zrvarn::test::TempDir;
using zrvarn::test::WriteFile;
namespace fs = zrvarn::test::fs;

// "PATH MODE MTIME" for every entry below root, links not followed, sorted by path.
std::vector<std::string> Stamps(const fs::path& root) {
  std::vector<std::string> stamps;
  for (const std::string& name : zrvarn::test::ListTree(root)) {
    struct stat info {};
    if (lstat((root / name).c_str(), &info) != 0) {
      stamps.push_back(name + " missing");
      continue;
    }
    char text[64];
    std::snprintf(text, sizeof text, " %04o %lld", static_cast<unsigned>(info.st_mode & 07777),
                  static_cast<long long>(info.st_mtime));
    stamps.push_back(name + text);
  }
  return stamps;
}

// A tree of modes and times that Info-ZIP's zip records, with extended
// timestamps (times.zip) and without (-X: dos.zip); Unix modes in both.
std::string ZipOfModesAndTimes(const TempDir& dir) {
  const fs::path tree = dir.path() / "tree";
  WriteFile(tree / "plain.txt", "plain");
  WriteFile(tree / "run.sh", "#!/bin/sh\n");
  WriteFile(tree / "private" / "key", "key");
  WriteFile(tree / "set.bin", "setuid and sticky bits are not restored");
  WriteFile(tree / "deep" / "er" / "note.txt", "note");
  const std::string t = ShellQuote(tree.string());
  const std::string script = "cd " + t + " && export TZ=UTC0 && chmod 0640 plain.txt && chmod 0755 run.sh && chmod 0600 private/key && "
                             "chmod 07755 set.bin && chmod 0750 private && chmod 0705 deep/er && "
                             "touch -d '2001-02-03 04:05:06' plain.txt run.sh set.bin && "
                             "touch -d '1999-12-31 23:59:58' private/key deep/er/note.txt && "
                             "touch -d '2010-06-07 08:09:10' private deep/er deep && "
                             "zip -qr ../times.zip . && zip -qr -X ../dos.zip .";
  EXPECT_EQ(zrvarn::test::RunCommand(script), 0);
  return (dir.path() / "times.zip").string();
}

// Each archive extracted by zrvarn and by unzip: the same modes and times,
// directories included. The archives are made in UTC and extracted nine
// hours east, so that a DOS time (local) and an extended timestamp (UTC)
// give different times.
TEST(UnzipMetadata, TimesAndModesAreThoseInfoZipUnzipRestores) {
  if (!zrvarn::test::HaveTool("unzip") || !zrvarn::test::HaveTool("zip")) GTEST_SKIP() << "needs zip and unzip";
  TempDir dir;
  const std::string archive = ZipOfModesAndTimes(dir);
  // The same tree without extended timestamps: the DOS times decide.
  const std::string dosOnly = (dir.path() / "dos.zip").string();
  for (const std::string& zip : {archive, dosOnly}) {
    const std::string ours = (dir.path() / "ours").string(), theirs = (dir.path() / "theirs").string();
    fs::remove_all(ours);
    fs::remove_all(theirs);
    ASSERT_EQ(zrvarn::test::RunCommand("TZ=JST-9 " + ShellQuote(ZRVARN_CLI) + " -q unzip " + ShellQuote(zip) + " -d " +
                                       ShellQuote(ours) + " 2>/dev/null"),
              0);
    ASSERT_EQ(zrvarn::test::RunCommand("TZ=JST-9 unzip -qq " + ShellQuote(zip) + " -d " + ShellQuote(theirs)), 0);
    const std::vector<std::string> stamps = Stamps(ours);
    EXPECT_EQ(stamps, Stamps(theirs)) << zip;
    // Whatever unzip does, no setuid, setgid or sticky bit comes back.
    for (const std::string& stamp : stamps) {
      const size_t mode = stamp.rfind(' ', stamp.rfind(' ') - 1) + 1;
      EXPECT_EQ(stamp[mode], '0') << stamp;
    }
  }
}

// Without the extended timestamp field: the DOS time, as local time.
TEST(UnzipMetadata, DosTimeIsLocalTime) {
  TempDir dir;
  // 2004-05-06 07:08:10, in two zones without summer time.
  const std::string script =
      "import zipfile, sys\n"
      "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
      "i = zipfile.ZipInfo('dos.txt', (2004, 5, 6, 7, 8, 10)); i.create_system = 0\n"
      "z.writestr(i, 'dos')\n"
      "u = zipfile.ZipInfo('unix.txt', (2004, 5, 6, 7, 8, 10)); u.create_system = 3; u.external_attr = 0o100604 << 16\n"
      "z.writestr(u, 'unix')\n"
      "z.close()\n";
  WriteFile(dir.path() / "make.py", script);
  const std::string zip = (dir.path() / "dos.zip").string();
  ASSERT_EQ(zrvarn::test::RunCommand("python3 " + ShellQuote(dir / "make.py") + " " + ShellQuote(zip)), 0);
  // POSIX zone strings, which need no time zone database.
  for (const char* zone : {"UTC0", "JST-9"}) {
    const std::string out = (dir.path() / zone).string();
    ASSERT_EQ(zrvarn::test::RunCommand("TZ=" + std::string(zone) + " " + ShellQuote(ZRVARN_CLI) + " -q unzip " +
                                       ShellQuote(zip) + " -d " + ShellQuote(out) + " 2>/dev/null"),
              0);
    const long long expected = std::string(zone) == "UTC0" ? 1083827290LL : 1083827290LL - 9 * 3600;
    const std::vector<std::string> stamps = Stamps(out);
    ASSERT_EQ(stamps.size(), 2u);
    EXPECT_EQ(stamps[0].substr(stamps[0].rfind(' ') + 1), std::to_string(expected)) << zone;
    EXPECT_EQ(stamps[1], "unix.txt 0604 " + std::to_string(expected)) << zone;
  }
}

// --no-times keeps the library's own behaviour: the time of writing, a new file's permissions.
TEST(UnzipMetadata, NoTimesLeavesTheTimeOfWriting) {
  if (!zrvarn::test::HaveTool("zip")) GTEST_SKIP() << "needs zip";
  TempDir dir;
  const std::string archive = ZipOfModesAndTimes(dir);
  const std::string out = (dir.path() / "out").string();
  ASSERT_EQ(zrvarn::test::RunCommand(ShellQuote(ZRVARN_CLI) + " -q unzip --no-times " + ShellQuote(archive) + " -d " +
                                     ShellQuote(out) + " 2>/dev/null"),
            0);
  struct stat info {};
  ASSERT_EQ(stat((dir.path() / "out" / "plain.txt").c_str(), &info), 0);
  EXPECT_GT(info.st_mtime, 1500000000);  // later than any time in the archive
  ASSERT_EQ(stat((dir.path() / "out" / "run.sh").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0111, 0u) << "no mode from the archive";
}

}  // namespace
