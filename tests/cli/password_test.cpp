// password_test.cpp -- zrvarn on encrypted entries: ZipCrypto by Info-ZIP zip, WinZip AES by 7-Zip.
//
// The archives are made in the test by the peers' own writers (zip -P, 7zz
// -mem=AES...), then some are altered by a small Python script: a byte of
// an AES entry's HMAC or of its data flipped, an AE-2 entry made AE-1 with
// its CRC-32 recorded (7-Zip writes AE-2), and that CRC-32 made wrong; and
// a wrong password is found that ZipCrypto's check byte passes. Each
// row runs one invocation and compares status, lines and tree; the good
// archives' trees are compared with what `unzip -P` and `7zz x -p` extract.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using zrvarn::test::ReadFile;
using zrvarn::test::RunCommand;
using zrvarn::test::ShellQuote;
using zrvarn::test::TempDir;
using zrvarn::test::WriteFile;
namespace fs = zrvarn::test::fs;

// Exits 0 when ZipCrypto's check byte refuses the password "wrong" for every
// entry of the archive named: zip's headers are random, and a wrong password
// passes the check of one entry in 256, so the archive that the rows of a
// wrong password read is made again until it refuses that one.
constexpr char kRefusesWrong[] = R"(import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
for info in z.infolist():
    try:
        z.open(info, pwd=b'wrong').close()
    except RuntimeError:
        continue
    sys.exit(1)
)";

// Alters the archives that 7-Zip wrote (see the file's comment).
constexpr char kAlter[] = R"(import struct, zipfile, zlib
def alter(src, dst, change):
    data = bytearray(open(src, 'rb').read())
    change(data, zipfile.ZipFile(src).getinfo('big.txt'))
    open(dst, 'wb').write(bytes(data))
def data_start(data, info):
    n, m = struct.unpack('<HH', data[info.header_offset + 26:info.header_offset + 30])
    return info.header_offset + 30 + n + m
def flip_code(data, info):
    data[data_start(data, info) + info.compress_size - 3] ^= 0x40
def flip_data(data, info):
    data[data_start(data, info) + 16 + 2 + 100] ^= 0x01
def ae1(crc):
    def change(data, info):
        central = data.rfind(b'PK\x01\x02', 0, data.find(b'PK\x05\x06'))
        while central >= 0 and data[central + 46:central + 46 + len(info.filename)] != info.filename.encode():
            central = data.rfind(b'PK\x01\x02', 0, central)
        for header, at in ((info.header_offset, 14), (central, 16)):
            struct.pack_into('<I', data, header + at, crc)
        for field in (data.find(b'\x01\x99\x07\x00\x02\x00AE', info.header_offset),
                      data.find(b'\x01\x99\x07\x00\x02\x00AE', central)):
            struct.pack_into('<H', data, field + 4, 1)
    return change
big = open('big.txt', 'rb').read()
alter('aes256.zip', 'code.zip', flip_code)
alter('stored128.zip', 'flipped.zip', flip_data)
alter('aes256.zip', 'ae1.zip', ae1(zlib.crc32(big)))
alter('aes256.zip', 'ae1crc.zip', ae1(zlib.crc32(big) ^ 1))
# A wrong password that ZipCrypto's check byte lets pass (one in 256 does).
z = zipfile.ZipFile('stored.zip')
for n in range(5000):
    try:
        z.open('big.txt', pwd=b'w%d' % n).close()
    except RuntimeError:
        continue
    except Exception:
        pass
    open('falsepass.txt', 'w').write('w%d' % n)
    break
)";

// The files, the archives of the peers' writers, the altered ones.
bool MakeArchives(const fs::path& dir) {
  std::string big;
  for (int i = 0; i < 4000; ++i) big += "line " + std::to_string(i * 7919 % 4001) + " of the encrypted book\n";
  WriteFile(dir / "big.txt", big);
  WriteFile(dir / "small.txt", "hello\n");
  WriteFile(dir / "empty.txt", "");
  for (int i = 0; i < 40; ++i) WriteFile(dir / "many" / ("f" + std::to_string(i) + ".txt"), big.substr(i * 50, 3000));
  WriteFile(dir / "alter.py", kAlter);
  WriteFile(dir / "refuses.py", kRefusesWrong);
  const std::string files = " big.txt small.txt empty.txt >/dev/null";
  const std::string aes = "7zz a -tzip -psecret ";
  return RunCommand("cd " + ShellQuote(dir.string()) +
                    " && for try in 1 2 3 4 5 6 7 8; do rm -f zipcrypto.zip;"
                    " zip -q -P secret zipcrypto.zip big.txt small.txt empty.txt || exit 1;"
                    " python3 refuses.py zipcrypto.zip && break; done" +
                    // To a pipe: data descriptors, and the DOS time checks the password.
                    " && zip -q -P secret - big.txt small.txt empty.txt > streamed.zip" +
                    " && zip -q -0 -P secret stored.zip big.txt" +
                    " && " + aes + "-mem=AES256 aes256.zip" + files + " && " + aes + "-mem=AES128 aes128.zip" + files +
                    " && " + aes + "-mem=AES192 aes192.zip" + files + " && " + aes + "-mem=AES128 -mx0 stored128.zip" +
                    files + " && " + aes + "-mem=AES256 -mm=LZMA lzma256.zip" + files + " && " + aes +
                    "-mem=AES256 many.zip many >/dev/null && python3 alter.py") == 0;
}

struct Invocation {
  const char* label;
  const char* args;  // after "zrvarn", in the test's directory; out/ holds "old" in big.txt before each
  int status;
  const char* out;       // the library's lines
  const char* errHas;    // a line the tool's words hold ("" for none asked)
  bool extracted;        // out/ holds the three files; else big.txt still holds "old"
};

std::ostream& operator<<(std::ostream& os, const Invocation& c) { return os << c.label; }

const Invocation kInvocations[] = {
    {"zipcrypto", "unzip -P secret zipcrypto.zip -d out", 0, "", "", true},
    {"zipcrypto_joined", "unzip -Psecret -o zipcrypto.zip -d out", 0, "", "", true},
    {"zipcrypto_descriptor", "unzip -P secret streamed.zip -d out", 0, "", "", true},
    {"aes256_deflate", "unzip -P secret aes256.zip -d out", 0, "", "", true},
    {"aes192_deflate", "unzip -d out -P secret aes192.zip", 0, "", "", true},
    {"aes128_deflate", "unzip -P secret aes128.zip -d out", 0, "", "", true},
    {"aes128_stored", "unzip -P secret stored128.zip -d out", 0, "", "", true},
    {"aes256_lzma", "unzip -P secret lzma256.zip -d out", 0, "", "", true},
    {"ae1_crc", "unzip -P secret ae1.zip -d out", 0, "", "", true},
    {"ae1_wrong_crc", "unzip -P secret ae1crc.zip -d out", 1, "error -105 with zipfile in unzCloseCurrentFile\n",
     "cannot extract big.txt: CRC-32 mismatch", false},
    {"aes_wrong_password", "unzip -P wrong aes256.zip -d out", 1,
     "error incorrect password for big.txt, skipped\nerror incorrect password for empty.txt, skipped\n"
     "error incorrect password for small.txt, skipped\n",
     "cannot extract big.txt: incorrect password", false},
    {"zipcrypto_wrong_password", "unzip -P wrong zipcrypto.zip -d out", 1,
     "error incorrect password for big.txt, skipped\nerror incorrect password for small.txt, skipped\n"
     "error incorrect password for empty.txt, skipped\n",
     "cannot extract big.txt: incorrect password", false},
    {"zipcrypto_check_byte_passes", "unzip -P \"$(cat falsepass.txt)\" stored.zip -d out", 1,
     "error -105 with zipfile in unzCloseCurrentFile\n", "cannot extract big.txt: CRC-32 mismatch", false},
    {"damaged_code", "unzip -P secret code.zip -d out", 1, "error authentication failed for big.txt\n",
     "cannot extract big.txt: authentication failed (damaged or altered data)", false},
    {"damaged_data", "unzip -P secret flipped.zip -d out", 1, "error authentication failed for big.txt\n",
     "cannot extract big.txt: authentication failed (damaged or altered data)", false},
    {"no_password", "unzip aes256.zip -d out", 1, "error -103 with zipfile in unzOpenCurrentFilePassword\n",
     "cannot extract big.txt: encrypted: a password is needed (-P PASSWORD)", false},
    {"test", "test -P secret lzma256.zip", 0, "", "tested lzma256.zip: 3 entries", false},
    {"test_wrong", "unzip -t -P wrong zipcrypto.zip", 1,
     "big.txt: incorrect password\nsmall.txt: incorrect password\nempty.txt: incorrect password\n",
     "3 entries are not whole", false},
    {"test_damaged", "test -P secret code.zip", 1, "big.txt: authentication failed (damaged or altered data)\n", "",
     false},
    {"password_missing", "unzip aes256.zip -d out -P", 2, "", "-P needs a password", false},
};

class Passwords : public ::testing::TestWithParam<Invocation> {};

TEST_P(Passwords, Invocation) {
  if (!zrvarn::test::HaveTool("zip") || !zrvarn::test::HaveTool("7zz") || !zrvarn::test::HaveTool("python3")) {
    GTEST_SKIP() << "zip, 7zz or python3 missing";
  }
  const Invocation& c = GetParam();
  TempDir dir;
  ASSERT_TRUE(MakeArchives(dir.path()));
  WriteFile(dir.path() / "out" / "big.txt", "old");
  const fs::path out = dir.path() / "stdout", err = dir.path() / "stderr";
  const int status = RunCommand("(cd " + ShellQuote(dir.path().string()) + " && " + ShellQuote(ZRVARN_CLI) + " " +
                                c.args + " </dev/null >stdout 2>stderr)");
  EXPECT_EQ(status, c.status) << ReadFile(err);
  EXPECT_EQ(ReadFile(out), c.out);
  EXPECT_NE(ReadFile(err).find(c.errHas), std::string::npos) << ReadFile(err);
  EXPECT_EQ(ReadFile(err).find("secret"), std::string::npos) << "the password is never printed";
  if (c.extracted) {
    for (const char* name : {"big.txt", "small.txt", "empty.txt"}) {
      EXPECT_EQ(ReadFile(dir.path() / "out" / name), ReadFile(dir.path() / name)) << name;
    }
  } else {
    EXPECT_EQ(ReadFile(dir.path() / "out" / "big.txt"), "old") << "an existing file is kept";
  }
}

INSTANTIATE_TEST_SUITE_P(Archives, Passwords, ::testing::ValuesIn(kInvocations),
                         [](const ::testing::TestParamInfo<Invocation>& info) { return std::string(info.param.label); });

// The trees extracted at 1 and 8 threads, and by the peers, are one; so are
// the bytes of -p and the peers' to standard output.
TEST(PasswordsAgainstPeers, SameTreesAndBytes) {
  if (!zrvarn::test::HaveTool("zip") || !zrvarn::test::HaveTool("7zz") || !zrvarn::test::HaveTool("unzip") ||
      !zrvarn::test::HaveTool("python3")) {
    GTEST_SKIP() << "zip, unzip, 7zz or python3 missing";
  }
  TempDir dir;
  ASSERT_TRUE(MakeArchives(dir.path()));
  const std::string cd = "cd " + ShellQuote(dir.path().string()) + " && ";
  const std::string cli = ShellQuote(ZRVARN_CLI);
  struct Peer {
    const char* archive;
    const char* theirs;  // extracts into theirs/
    const char* stream;  // big.txt to standard output
  };
  const Peer peers[] = {
      {"zipcrypto.zip", "unzip -qq -P secret zipcrypto.zip -d theirs", "unzip -p -P secret zipcrypto.zip big.txt"},
      {"many.zip", "7zz x -psecret -otheirs many.zip >/dev/null", "7zz e -so -psecret many.zip many/f7.txt"},
      {"lzma256.zip", "7zz x -psecret -otheirs lzma256.zip >/dev/null", "7zz e -so -psecret lzma256.zip big.txt"},
  };
  for (const Peer& peer : peers) {
    SCOPED_TRACE(peer.archive);
    ASSERT_EQ(RunCommand(cd + "rm -rf theirs one eight && " + peer.theirs), 0);
    const std::string ours = " -q unzip -P secret " + std::string(peer.archive) + " -d ";
    EXPECT_EQ(RunCommand(cd + "ZR_VARN_THREADS=1 " + cli + ours + "one"), 0);
    EXPECT_EQ(RunCommand(cd + "ZR_VARN_THREADS=8 " + cli + ours + "eight"), 0);
    EXPECT_EQ(zrvarn::test::ReadTree(dir.path() / "one"), zrvarn::test::ReadTree(dir.path() / "theirs"));
    EXPECT_EQ(zrvarn::test::ReadTree(dir.path() / "eight"), zrvarn::test::ReadTree(dir.path() / "theirs"));
    std::string theirBytes, ourBytes;
    EXPECT_EQ(RunCommand(cd + peer.stream + " 2>/dev/null", &theirBytes), 0);
    const std::string entry = std::string(peer.archive) == "many.zip" ? "many/f7.txt" : "big.txt";
    EXPECT_EQ(RunCommand(cd + cli + " unzip -p -P secret " + peer.archive + " " + entry, &ourBytes), 0);
    EXPECT_EQ(ourBytes, theirBytes);
  }
}

// Drives `zrvarn unzip aes256.zip -d out` on a pseudo-terminal (Python's pty
// module) up to its password prompt, then types the password ("type") or
// Ctrl-C ("interrupt"). What the terminal showed, then for "interrupt"
// whether the echo was off at the prompt and on again once zrvarn ended,
// and the signal that ended it. The script's status: zrvarn's.
constexpr char kAtPrompt[] = R"(import os, pty, sys, termios, time
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[2], sys.argv[2:])
seen = b''
while b'password for' not in seen:
    seen += os.read(fd, 1024)
time.sleep(0.2)
hidden = not termios.tcgetattr(fd)[3] & termios.ECHO
os.write(fd, b'secret\n' if sys.argv[1] == 'type' else b'\x03')
while True:
    try:
        more = os.read(fd, 1024)
    except OSError:
        break
    if not more:
        break
    seen += more
status = os.waitpid(pid, 0)[1]
sys.stdout.write(seen.decode(errors='replace'))
if sys.argv[1] == 'interrupt':
    echo = bool(termios.tcgetattr(fd)[3] & termios.ECHO)
    print('hidden' if hidden else 'echoed', 'restored' if echo else 'left off',
          os.WTERMSIG(status) if os.WIFSIGNALED(status) else 'exited')
    sys.exit(0)
sys.exit(os.waitstatus_to_exitcode(status))
)";

class PasswordPrompt : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zrvarn::test::HaveTool("7zz") || !zrvarn::test::HaveTool("python3") || !zrvarn::test::HaveTool("zip")) {
      GTEST_SKIP() << "7zz, zip or python3 missing";
    }
    ASSERT_TRUE(MakeArchives(dir_.path()));
    WriteFile(dir_.path() / "prompt.py", kAtPrompt);
  }
  int AtPrompt(const char* mode, std::string& output) {
    return RunCommand("cd " + ShellQuote(dir_.path().string()) + " && timeout 20 python3 prompt.py " + mode + " " +
                          ShellQuote(ZRVARN_CLI) + " unzip aes256.zip -d out",
                      &output);
  }
  TempDir dir_;
};

// Without -P, on a terminal, the password is asked for with no echo: the
// prompt names the archive, what is typed does not come back, and the
// entries extract.
TEST_F(PasswordPrompt, AsksOnTheTerminal) {
  std::string output;
  EXPECT_EQ(AtPrompt("type", output), 0) << output;
  EXPECT_NE(output.find("zrvarn: password for aes256.zip: "), std::string::npos) << output;
  EXPECT_EQ(output.find("secret"), std::string::npos) << "the password is not echoed: " << output;
  EXPECT_EQ(ReadFile(dir_.path() / "out" / "big.txt"), ReadFile(dir_.path() / "big.txt"));
}

// Ctrl-C at the prompt ends zrvarn by SIGINT, and the terminal has its echo back.
TEST_F(PasswordPrompt, InterruptedGivesTheEchoBack) {
  std::string output;
  EXPECT_EQ(AtPrompt("interrupt", output), 0) << output;
  EXPECT_NE(output.find("hidden restored 2\n"), std::string::npos) << output;
}

}  // namespace
