// output_tree_posix.cpp -- the output tree on POSIX: openat2, or openat part by part, below one directory handle.
#include "output_tree.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/fs.h>
#include <linux/openat2.h>
#endif

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace zrvarn::platform {

namespace {

// Makes, inspects and removes names below one directory handle. Open sets the handle, device,
// prefix and resolved path; the members that change or inspect the tree then strip the prefix,
// reach the parent through OpenBelow and act on the last part relative to that descriptor, so a
// rename higher up cannot redirect them halfway. LeadsOutside, FoldsCase and IdAt work from path
// strings instead, since they must see what following links gives. Descriptor closes what the
// helpers open on every return.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

FileId IdOf(const struct stat& info) {
  return FileId{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino), true};
}

#if defined(__linux__) && defined(SYS_openat2)
// Relaxed order is enough: the flag publishes no other data, and a thread that misses it only
// makes one more call that ends in ENOSYS.
std::atomic<bool> noOpenat2{false};  // the kernel said ENOSYS once
#endif

// Opens rel below root (an fd), nothing on the way followed nor crossed:
// the fd, or -1 with errno.
int OpenBelow(int root, uint64_t device, const std::string& rel, int flags, mode_t mode) {
  flags |= O_CLOEXEC;
#if defined(__linux__) && defined(SYS_openat2)
  if (!noOpenat2.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags);
    // openat2 fails with EINVAL on a mode given without O_CREAT, where openat ignores it.
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS;
    for (;;) {
      const long fd = syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
      if (fd >= 0) return static_cast<int>(fd);
      if (errno == EAGAIN || errno == EINTR) continue;  // a rename elsewhere raced the lookup
      // Any other error, such as ELOOP for a link, is the answer itself; only a missing system
      // call leads to the fallback.
      if (errno != ENOSYS) return -1;
      break;
    }
    noOpenat2.store(true, std::memory_order_relaxed);
  }
#endif
  // Part by part: each directory opened without following a link and on the
  // root's device; the last part with the caller's flags and O_NOFOLLOW.
  std::string_view rest(rel);
  // at only borrows a descriptor: root stays the caller's, and held owns the directory reached
  // last.
  int at = root;
  std::unique_ptr<Descriptor> held;
  for (size_t cut = rest.find('/'); cut != std::string_view::npos; cut = rest.find('/')) {
    const std::string part(rest.substr(0, cut));
    rest.remove_prefix(cut + 1);
    if (part.empty() || part == ".") continue;
    // Refused even where it would stay below root, as in `a/../b`, because the parts are not
    // tracked back up.
    if (part == "..") {
      errno = EXDEV;
      return -1;
    }
    auto next = std::make_unique<Descriptor>(openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info;
    if (!next->valid()) return -1;
    if (fstat(next->get(), &info) != 0) return -1;
    if (static_cast<uint64_t>(info.st_dev) != device) {
      errno = EXDEV;
      return -1;
    }
    // The assignment closes the previous directory, which must stay open until openat has reached
    // the next one from it.
    held = std::move(next);
    at = held->get();
  }
  // rel was empty or ended in a separator, so the directory reached is itself wanted; it exists
  // already, and the creation flags would make the open fail.
  if (rest.empty() || rest == ".") return openat(at, ".", flags & ~(O_CREAT | O_EXCL), mode);
  if (rest == "..") {
    errno = EXDEV;
    return -1;
  }
  return openat(at, std::string(rest).c_str(), flags | O_NOFOLLOW, mode);
}

// rel split at its last '/': the parent (possibly empty) and the last part.
void Split(const std::string& rel, std::string& parent, std::string& last) {
  // `a/b/c` gives parent `a/b` and last `c`; `c` alone gives an empty parent, which OpenParent
  // takes as the root.
  const size_t cut = rel.find_last_of('/');
  parent = cut == std::string::npos ? std::string() : rel.substr(0, cut);
  last = cut == std::string::npos ? rel : rel.substr(cut + 1);
}

}  // namespace

std::unique_ptr<OutputTree> OutputTree::Open(const std::string& destinationPrefix) {
  const size_t cut = destinationPrefix.find_last_of('/');
  std::string directory = cut == std::string::npos ? std::string(".") : destinationPrefix.substr(0, cut + 1);
  // O_PATH suffices for a handle that only serves as the starting point of lookups, and needs no
  // read permission on the directory.
  const int fd = open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  std::unique_ptr<OutputTree> tree(new OutputTree());
  // Stored before anything else can fail, so that the destructor closes it when realpath gives
  // null below.
  tree->handle_ = fd;
  tree->prefix_ = cut == std::string::npos ? std::string() : destinationPrefix.substr(0, cut + 1);
  struct stat info;
  if (fstat(fd, &info) == 0) tree->device_ = static_cast<uint64_t>(info.st_dev);
  std::unique_ptr<char, decltype(&std::free)> real(realpath(directory.c_str(), nullptr), &std::free);
  if (!real) return nullptr;
  tree->real_ = real.get();
  return tree;
}

OutputTree::~OutputTree() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

namespace {

// path less the tree's prefix; false when it does not begin with it.
bool Relative(const std::string& prefix, const std::string& path, std::string& rel) {
  // With prefix `out/`, `out/d/` becomes `d`, while `out/` itself leaves nothing and is refused,
  // so no call here makes or removes the tree's own directory.
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  rel = path.substr(prefix.size());
  while (!rel.empty() && rel.back() == '/') rel.pop_back();
  return !rel.empty();
}

}  // namespace

namespace {

// The directory that holds rel's last part, reached from root as above
// (root itself for a part at the top), with that part in last.
int OpenParent(int root, uint64_t device, const std::string& rel, std::string& last) {
  std::string parent;
  Split(rel, parent, last);
  // Callers close what they get, so the root is duplicated; handing it out directly would close
  // the tree's own handle after the first call.
  return parent.empty() ? dup(root) : OpenBelow(root, device, parent, O_PATH | O_DIRECTORY, 0);
}

}  // namespace

int OutputTree::MakeFile(const std::string& path, FileId& id) const {
  std::string rel;
  if (!Relative(prefix_, path, rel)) return EINVAL;
  // O_CREAT with O_EXCL fails on any existing name, a dangling link included. The umask still
  // narrows 0666, and the descriptor closes on return, leaving an empty file.
  const Descriptor file(OpenBelow(static_cast<int>(handle_), device_, rel, O_WRONLY | O_CREAT | O_EXCL, 0666));
  if (!file.valid()) return errno;
  struct stat info;
  if (fstat(file.get(), &info) != 0) return errno;
  id = IdOf(info);
  return 0;
}

int OutputTree::MakeDirectory(const std::string& path, FileId& id) const {
  std::string rel;
  std::string last;
  if (!Relative(prefix_, path, rel)) return EINVAL;
  const Descriptor at(OpenParent(static_cast<int>(handle_), device_, rel, last));
  if (!at.valid()) return errno;
  if (mkdirat(at.get(), last.c_str(), 0777) != 0) return errno;
  struct stat info;
  // mkdirat returns no descriptor, so the identity is read back by name through the same parent,
  // without following a link.
  if (fstatat(at.get(), last.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  id = IdOf(info);
  return 0;
}

int OutputTree::Inspect(const std::string& path, Found& found) const {
  std::string rel;
  std::string last;
  if (!Relative(prefix_, path, rel)) return EINVAL;
  const Descriptor at(OpenParent(static_cast<int>(handle_), device_, rel, last));
  if (!at.valid()) return errno;
  struct stat info;
  if (fstatat(at.get(), last.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    // Only ENOENT means that the name is free; other failures go back to the caller with found
    // untouched.
    if (errno != ENOENT) return errno;
    found = Found::kNothing;
    return 0;
  }
  // faccessat checks for the real user ID. A regular file that this user may not write counts as
  // kOther, like a directory or a link.
  found = S_ISREG(info.st_mode) && faccessat(at.get(), last.c_str(), W_OK, AT_SYMLINK_NOFOLLOW) == 0
              ? Found::kWritableFile
              : Found::kOther;
  return 0;
}

namespace {

bool RemoveIfStill(int root, uint64_t device, const std::string& prefix, const std::string& path, const FileId& id,
                   int flags) {
  std::string rel;
  std::string last;
  // An unknown identity matches nothing, so a file whose identity could not be read is left in
  // place.
  if (!id.known || !Relative(prefix, path, rel)) return false;
  const Descriptor at(OpenParent(root, device, rel, last));
  struct stat info;
  if (!at.valid() || fstatat(at.get(), last.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !(IdOf(info) == id)) {
    return false;
  }
  // flags picks the kind: 0 refuses a directory, and AT_REMOVEDIR refuses a file or a directory
  // that still holds something.
  return unlinkat(at.get(), last.c_str(), flags) == 0;
}

}  // namespace

bool OutputTree::RemoveMadeFile(const std::string& path, const FileId& id) const {
  return RemoveIfStill(static_cast<int>(handle_), device_, prefix_, path, id, 0);
}

bool OutputTree::RemoveMadeDirectory(const std::string& path, const FileId& id) const {
  return RemoveIfStill(static_cast<int>(handle_), device_, prefix_, path, id, AT_REMOVEDIR);
}

bool OutputTree::LeadsOutside(const std::string& path) const {
  std::string rel;
  // A path without the prefix, or with nothing after it, counts as outside.
  if (!Relative(prefix_, path, rel)) return true;
  // The deepest part that is there, resolved; a part that is there but does
  // not resolve is a link that leads nowhere.
  for (std::string probe = rel;;) {
    const std::string full = prefix_ + probe;
    std::unique_ptr<char, decltype(&std::free)> real(realpath(full.c_str(), nullptr), &std::free);
    if (real) {
      const std::string_view resolved(real.get());
      // A link back to the tree's own directory is inside, though it lacks the separator that the
      // next test wants.
      if (resolved == real_) return false;
      // The separator keeps siblings apart: with real_ `/srv/out`, `/srv/outer/f` shares the
      // letters but does not begin with `/srv/out/`. For `/` none is added, since `//` would match
      // no resolved path.
      const std::string root = real_ == "/" ? real_ : real_ + "/";
      return resolved.compare(0, root.size(), root) != 0;
    }
    struct stat info;
    // A loop of links or a directory that may not be searched leaves the place unknown, which
    // counts as outside.
    if (errno != ENOENT && errno != ENOTDIR) return true;
    if (lstat(full.c_str(), &info) == 0) return true;  // there, yet not resolved: a dangling link
    const size_t cut = probe.find_last_of('/');
    if (cut == std::string::npos) return false;  // nothing of it is there: only the tree holds it
    // Drops the last part and tries again: for `a/b/c` with only `a` there, the probes are
    // `a/b/c`, `a/b` and `a`, and where `a` resolves decides.
    probe.resize(cut);
  }
}

bool OutputTree::FoldsCase(const std::string& destinationPrefix) {
  const size_t cut = destinationPrefix.find_last_of('/');
  std::string directory = cut == std::string::npos ? std::string(".") : destinationPrefix.substr(0, cut + 1);
  for (;;) {
    // Opened for reading rather than with O_PATH, because the ioctl below is refused on an O_PATH
    // descriptor.
    const Descriptor at(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
    if (at.valid()) {
      struct statfs system;
      // In doubt the answer is true, so that names which may be one file are not taken for two.
      if (fstatfs(at.get(), &system) != 0) return true;
      // FAT, exFAT, NTFS (ntfs-3g and ntfs3), SMB (cifs, smb2), HFS+.
      constexpr unsigned long kFolding[] = {0x4d44, 0x2011BAB0, 0x65735546, 0x7366746e, 0x5346544e,
                                            0xFF534D42, 0xFE534D42, 0x482b, 0x4244};
      for (const unsigned long magic : kFolding) {
        if (static_cast<unsigned long>(system.f_type) == magic) return true;
      }
#if defined(FS_IOC_GETFLAGS) && defined(FS_CASEFOLD_FL)
      int flags = 0;
      // Case folding is set per directory on some file systems, so the directory itself is asked.
      // A file system without these flags fails the ioctl and counts as keeping case.
      if (ioctl(at.get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0) return true;
#endif
      return false;
    }
    if (errno != ENOENT) return true;
    while (!directory.empty() && directory.back() == '/') directory.pop_back();
    const size_t up = directory.find_last_of('/');
    if (directory.empty()) return true;
    // `/data/new/out/` goes on as `/data/new`, then `/data`, then `/`; a relative `out/` goes on
    // as the current directory.
    directory = up == std::string::npos ? std::string(".") : up == 0 ? std::string("/") : directory.substr(0, up);
  }
}

FileId OutputTree::IdAt(const std::string& path, bool followLast) {
  struct stat info;
  // The path is looked up as given, not below a tree's handle. With links followed, two names that
  // lead to one file give equal identities.
  const int result = followLast ? stat(path.c_str(), &info) : lstat(path.c_str(), &info);
  return result == 0 ? IdOf(info) : FileId{};
}

}  // namespace zrvarn::platform
