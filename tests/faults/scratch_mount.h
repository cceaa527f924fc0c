// scratch_mount.h -- a small file system of a test's own: a full disk or a read-only one.
//
// The tmpfs is mounted in a mount namespace private to the test process, so
// it disappears with the process whatever happens to the test, and no other
// process sees it. Mounting needs root (CAP_SYS_ADMIN); where it is refused
// the caller skips, or falls back as ReadOnlyDirectory does.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace zrvarn::test {

class ScratchMount {
 public:
  // Mounts a tmpfs at dir (made when missing) with the given options, such as
  // "size=64k"; read-only when readOnly. Null, with the reason in why, when
  // this process may not mount.
  static std::unique_ptr<ScratchMount> Make(const std::filesystem::path& dir, const std::string& options,
                                            bool readOnly, std::string* why);
  ~ScratchMount();
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;

 private:
  explicit ScratchMount(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path dir_;
};

// The directory source seen a second time at target (made when missing),
// through a bind mount in the same private namespace: two paths, one tree,
// and no link on either.
class BindMount {
 public:
  // Null, with the reason in why, when this process may not mount.
  static std::unique_ptr<BindMount> Make(const std::filesystem::path& source, const std::filesystem::path& target,
                                         std::string* why);
  ~BindMount();
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;

 private:
  explicit BindMount(std::filesystem::path target) : target_(std::move(target)) {}
  std::filesystem::path target_;
};

// A directory in which nothing can be created: a read-only mount where
// possible, else (not root) a directory without write permission, given
// back when the object goes.
class ReadOnlyDirectory {
 public:
  // Null, with the reason, when neither can hold (root that may not mount).
  static std::unique_ptr<ReadOnlyDirectory> Make(const std::filesystem::path& dir, std::string* why);
  ~ReadOnlyDirectory();
  ReadOnlyDirectory(const ReadOnlyDirectory&) = delete;
  ReadOnlyDirectory& operator=(const ReadOnlyDirectory&) = delete;

 private:
  ReadOnlyDirectory(std::filesystem::path dir, std::unique_ptr<ScratchMount> mount)
      : dir_(std::move(dir)), mount_(std::move(mount)) {}
  std::filesystem::path dir_;
  std::unique_ptr<ScratchMount> mount_;
};

}  // namespace zrvarn::test
