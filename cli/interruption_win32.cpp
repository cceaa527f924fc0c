// interruption_win32.cpp -- the console handler that removes the live temporary files (see interruption.h).
#include <windows.h>

#include "interruption.h"
#include "src/platform/temporary_files.h"

namespace zrvarn::cli {

namespace {

// Runs on a thread of its own while the others go on. FALSE passes the event
// on to the default handler, which ends the process (STATUS_CONTROL_C_EXIT).
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      temporary_files::RemoveAll(temporary_files::Current());
      break;
    default:
      break;
  }
  return FALSE;
}

}  // namespace

void RemoveTemporaryFilesWhenInterrupted() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

void EndQuietlyIfInterrupted() {
  if (!temporary_files::Closing(temporary_files::Current())) return;
  // The default handler ends the process once ours has returned.
  for (;;) Sleep(INFINITE);
}

}  // namespace zrvarn::cli
