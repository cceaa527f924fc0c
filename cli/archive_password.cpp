// archive_password.cpp -- the call's password, taken from the command line or the terminal.
#include "archive_password.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "archive_listing.h"
#include "command_line.h"
#include "src/common/zip_records.h"
#include "src/crypt/password_decryption.h"

namespace zrvarn::cli {
namespace {

// Keeps the process's one password as a decryption object, taken from -P or from a hidden prompt,
// and wipes the buffers it came from. TakePasswordOption has to run before AskForPasswordIfNeeded,
// which prompts only when no password was given. Both store through Keep, and CallDecryption and
// HavePassword report the result.
std::unique_ptr<crypt::PasswordDecryption>& Decryption() {
  static std::unique_ptr<crypt::PasswordDecryption> decryption;
  return decryption;
}

// Set even when Make yields nothing, so HavePassword can be true while CallDecryption returns
// null.
bool passwordGiven = false;

void Keep(const char* text, size_t size) {
  Decryption() = crypt::PasswordDecryption::Make(std::make_unique<crypt::Password>(text, size));
  if (!Decryption()) std::fputs("zrvarn: warning: libgcrypt cannot be used: encrypted entries are refused\n", stderr);
  passwordGiven = true;
}

void Wipe(std::string& word) {
  // The bytes go first, since clear() only resets the length.
  crypt::WipeBytes(word.data(), word.size());
  word.clear();
}

// True when the archive at path holds an entry whose encryption flag is set.
bool HoldsEncryptedEntry(const std::string& path) {
  std::vector<ListedEntry> entries;
  // The result is ignored because entries read before a failure still count.
  ListArchive(path, entries);
  for (const ListedEntry& entry : entries) {
    if ((entry.flags & zip_records::kFlagEncrypted) != 0) return true;
  }
  return false;
}

}  // namespace

std::string TakePasswordOption(std::vector<std::string>& args, size_t from) {
  // i stays put after an erase, as the next argument slides into its place.
  for (size_t i = from; i < args.size() && args[i] != "--";) {
    std::string& arg = args[i];
    if (arg.size() < 2 || arg.compare(0, 2, "-P") != 0) {
      ++i;
      continue;
    }
    if (passwordGiven) return "-P is given twice";
    if (arg.size() > 2) {
      Keep(arg.data() + 2, arg.size() - 2);
      Wipe(arg);
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    if (i + 1 == args.size()) return "-P needs a password";
    std::string& word = args[i + 1];
    Keep(word.data(), word.size());
    Wipe(word);
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
  }
  return std::string();
}

void WipePasswordArguments(int argc, char** argv) {
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strncmp(argv[i], "-P", 2) != 0) continue;
    if (argv[i][2] != '\0') {
      crypt::WipeBytes(argv[i] + 2, std::strlen(argv[i] + 2));
    } else if (i + 1 < argc) {
      // Steps onto the password, so one spelled "--" does not end the loop.
      ++i;
      crypt::WipeBytes(argv[i], std::strlen(argv[i]));
    }
  }
}

void AskForPasswordIfNeeded(const std::string& path, const std::string& shown) {
  // The archive is listed last, only when a prompt is possible.
  if (passwordGiven || !StandardInputIsTerminal() || !HoldsEncryptedEntry(path)) return;
  char buffer[1024];
  size_t length = 0;
  const std::string prompt = "zrvarn: password for " + shown + ": ";
  if (ReadHiddenLine(prompt.c_str(), buffer, sizeof buffer, length)) Keep(buffer, length);
  // Runs after a failed read too, which may have left part of the line.
  crypt::WipeBytes(buffer, sizeof buffer);
}

const EntryDecryption* CallDecryption() { return Decryption().get(); }

bool HavePassword() { return passwordGiven; }

}  // namespace zrvarn::cli
