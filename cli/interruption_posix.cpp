// interruption_posix.cpp -- the signal handlers that remove the live temporary files (see interruption.h).
#include "interruption.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "src/platform/temporary_files.h"

namespace zrvarn::cli {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Async-signal-safe throughout: the registry's removal, then the default
// action of the signal, raised again with the signal no longer blocked.
void OnSignal(int signal) {
  temporary_files::RemoveAll(temporary_files::Current());
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  sigset_t again;
  sigemptyset(&again);
  sigaddset(&again, signal);
  pthread_sigmask(SIG_UNBLOCK, &again, nullptr);
  raise(signal);
}

}  // namespace

void RemoveTemporaryFilesWhenInterrupted() {
  for (const int signal : kSignals) {
    struct sigaction before {};
    if (sigaction(signal, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    // One handler at a time: the others wait until the process ends.
    sigemptyset(&action.sa_mask);
    for (const int other : kSignals) sigaddset(&action.sa_mask, other);
    sigaction(signal, &action, nullptr);
  }
}

void EndQuietlyIfInterrupted() {
  if (!temporary_files::Closing(temporary_files::Current())) return;
  // The handler raises its signal again once the files are gone.
  for (;;) pause();
}

}  // namespace zrvarn::cli
