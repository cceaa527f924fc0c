// archive_password.h -- the password of the call's encrypted entries: from -P, or asked for on the terminal.
//
// The tool holds one password per call, in a crypt::Password (its own
// buffer, wiped when the call ends), and the decryption made from it
// (src/crypt/), which every walk of the call hands the library through
// ExtractionOptions::decryption: extraction, -p, `test` and the check that
// finds a failure's cause. The words of the command line that held it are
// wiped and dropped before any other option is read; the password is never
// printed and never written to a file.
#pragma once

#include <string>
#include <vector>

namespace zrvarn {
class EntryDecryption;
}

namespace zrvarn::cli {

// Takes "-P PASSWORD" or "-PPASSWORD" out of args, from index from up to a
// "--": the password is kept for the call, the words wiped. Empty, else the
// usage error (-P without its word, or given twice).
std::string TakePasswordOption(std::vector<std::string>& args, size_t from);

// Clears the passwords of -P in the process's own argv (which others may
// read: /proc/PID/cmdline), before "--", once they were copied.
void WipePasswordArguments(int argc, char** argv);

// Without a password from -P, asks for one, with no echo, when standard
// input is a terminal and the archive at path holds an encrypted entry.
// shown: how the prompt names the archive.
void AskForPasswordIfNeeded(const std::string& path, const std::string& shown);

// The decryption of the call's encrypted entries, or null when it has no
// password (they are refused, as the library's export refuses them).
const EntryDecryption* CallDecryption();

// True when a password was given or asked for.
bool HavePassword();

}  // namespace zrvarn::cli
