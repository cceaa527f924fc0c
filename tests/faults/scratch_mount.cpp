// scratch_mount.cpp -- private tmpfs mounts for the fault tests (see scratch_mount.h).
#include "scratch_mount.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zrvarn::test {
namespace {

// Once per process: a mount namespace of its own, not propagating back.
bool PrivateNamespace(std::string* why) {
  // The first call's outcome holds for the whole process: a second unshare would only stack
  // another namespace, and a refusal is repeated with its saved reason.
  static int state = 0;  // 0 untried, 1 done, -1 refused
  static std::string reason;
  if (state == 0) {
    // The new namespace starts as a copy that keeps each mount's propagation, so where / is
    // shared, mounts would still reach the parent namespace until the recursive MS_PRIVATE below.
    if (unshare(CLONE_NEWNS) != 0) {
      reason = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
      state = -1;
    } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      reason = std::string("making / private: ") + std::strerror(errno);
      state = -1;
    } else {
      state = 1;
    }
  }
  if (state < 0 && why) *why = reason;
  return state > 0;
}

}  // namespace

std::unique_ptr<ScratchMount> ScratchMount::Make(const std::filesystem::path& dir, const std::string& options,
                                                 bool readOnly, std::string* why) {
  if (!PrivateNamespace(why)) return nullptr;
  std::filesystem::create_directories(dir);
  unsigned long flags = MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
  if (mount("zrvarn-test", dir.c_str(), "tmpfs", flags, options.c_str()) != 0) {
    if (why) *why = std::string("mounting tmpfs: ") + std::strerror(errno);
    return nullptr;
  }
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<ScratchMount>(new ScratchMount(dir));
}

// MNT_DETACH takes the mount out of the tree even while files in it are open; the directory dir_
// stays.
ScratchMount::~ScratchMount() { umount2(dir_.c_str(), MNT_DETACH); }

std::unique_ptr<BindMount> BindMount::Make(const std::filesystem::path& source, const std::filesystem::path& target,
                                           std::string* why) {
  if (!PrivateNamespace(why)) return nullptr;
  std::filesystem::create_directories(target);
  // Without MS_REC, file systems mounted below source do not appear under target.
  if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    if (why) *why = std::string("bind mount: ") + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<BindMount>(new BindMount(target));
}

BindMount::~BindMount() { umount2(target_.c_str(), MNT_DETACH); }

std::unique_ptr<ReadOnlyDirectory> ReadOnlyDirectory::Make(const std::filesystem::path& dir, std::string* why) {
  std::unique_ptr<ScratchMount> mount = ScratchMount::Make(dir, "size=64k", true, why);
  if (!mount) {
    if (geteuid() == 0) return nullptr;  // root writes into any directory, whatever its mode
    std::filesystem::create_directories(dir);
    // Mode 0500: the owner can list and enter the directory but not create or delete names in it.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  }
  // A null mount tells the destructor that the mode was changed instead.
  return std::unique_ptr<ReadOnlyDirectory>(new ReadOnlyDirectory(dir, std::move(mount)));
}

ReadOnlyDirectory::~ReadOnlyDirectory() {
  if (mount_) return;  // the mount goes with it
  std::error_code ignored;
  // Sets 0700, not the earlier mode; the error_code overload keeps a failure from throwing out of
  // the destructor.
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ignored);
}

}  // namespace zrvarn::test
