// interruption.h -- an interrupted zrvarn leaves none of the library's temporary files behind.
//
// Packing writes its archive, and extraction each replacing file, under a
// temporary name beside the target (".zrvarn-XXXXXXXX.tmp"). When the tool
// is ended by SIGINT, SIGTERM or SIGHUP (on Windows by Ctrl-C, Ctrl-Break or
// the console closing) in the middle of a call, it first removes every such
// file that exists at that moment, then ends as the signal would have ended
// it: killed by that signal on POSIX (status 128 + N in a shell), with
// STATUS_CONTROL_C_EXIT on Windows. The files are known from the registry
// of live temporary files (src/platform/temporary_files.h), which the tool
// shares with the library's code it links.
#pragma once

namespace zrvarn::cli {

// Installs the handlers; a signal that the process inherited as ignored
// (nohup, a background job) stays ignored.
void RemoveTemporaryFilesWhenInterrupted();

// Called after each call of the library: when a handler has begun (the
// library then stops and fails the call), the process is ending, and the
// tool says nothing more of the call, whose failure is the stop's. The
// handler may run on another thread meanwhile (always on Windows, where the
// console's handler has a thread of its own; on POSIX when the signal came
// to a worker): this thread then waits for it to end the process.
void EndQuietlyIfInterrupted();

}  // namespace zrvarn::cli
