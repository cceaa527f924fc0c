// command_line.h -- what the tool needs from its platform: UTF-8 arguments and process tuning.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace zrvarn::cli {

// True where '\' separates path parts too.
extern const bool kBackslashSeparates;

// An entry name as the tool shows and matches it: where '\' separates, as
// '/' (so that `list` shows a name alike on every platform, and a pattern
// written with either separator selects it).
std::string WithSlashes(std::string name);

// The arguments after the program name, in UTF-8 (on Windows read as UTF-16
// from the process's command line, since argv is in the ANSI code page).
bool Utf8Arguments(int argc, char** argv, std::vector<std::string>& args);

// True when standard error (standard output) is a terminal.
bool StandardErrorIsTerminal();
bool StandardOutputIsTerminal();

// True when standard input is a terminal (on Windows, a console).
bool StandardInputIsTerminal();

// Prints prompt on standard error and reads one line from the terminal on
// standard input with its echo off, into buffer (capacity bytes; the line's
// end is not kept, nor anything past capacity - 1 bytes). The terminal's
// echo is restored before it returns. False when nothing could be read
// (standard input is no terminal, or it ended). No copy of the line is left
// behind but buffer, which the caller wipes (crypt::WipeBytes).
bool ReadHiddenLine(const char* prompt, char* buffer, size_t capacity, size_t& length);

// Gives the terminal its echo back when a ReadHiddenLine is under way; for
// the handlers of an interruption (async-signal-safe).
void RestoreTerminalEcho();

// Process-wide settings the tool may choose because it owns its process.
void TuneProcess();

// Gives each of the standard streams that the tool was started without (a
// closed descriptor) a stand-in that reads nothing and refuses writes: no
// file that the call opens takes its place, so that no line meant for the
// stream lands in an archive or an extracted file, and a write to it fails
// as a write to the closed stream would.
void HoldClosedStandardStreams();

// Takes standard output over for data: returns a binary stream on it and
// points the standard output descriptor at standard error, so that lines
// printed on standard output from then on (the library's) go with the
// tool's words. Null, with nothing changed, when it cannot be done. Close
// the stream with fclose.
std::FILE* DataStreamFromStandardOutput();

// Points the standard output descriptor at the null device, so that lines
// printed on standard output from then on go nowhere.
void SilenceStandardOutput();

// Standard input copied whole into a temporary file, for an archive given
// as "-": a ZIP's directory is at its end, so it cannot be read as it comes.
// On Linux the file is removed as soon as it is made and read through the
// descriptor that holds it (/proc/self/fd/N), so nothing is left behind
// on any path, a killed process included; on Windows it lies in the
// temporary folder and the destructor removes it.
class SpooledInput {
 public:
  // Null after writing the reason to error (standard input is a terminal,
  // or the copy failed: no room, a read error).
  static std::unique_ptr<SpooledInput> FromStandardInput(std::string& error);
  ~SpooledInput();
  SpooledInput(const SpooledInput&) = delete;
  SpooledInput& operator=(const SpooledInput&) = delete;

  // The path by which the library opens the copy (UTF-8).
  const std::string& path() const { return path_; }

 private:
  SpooledInput(std::string path, int descriptor) : path_(std::move(path)), descriptor_(descriptor) {}
  std::string path_;
  int descriptor_;  // the one that holds the file, -1 where the path does
};

}  // namespace zrvarn::cli
