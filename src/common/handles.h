// handles.h -- move-only owners of archive handles and streams.
//
// Each closes what it owns on every path out of a scope; where the result of
// closing matters, Close() hands it out and the destructor does nothing more.
#pragma once

#include <cstdio>
#include <memory>
#include <utility>

#include <unzip.h>
#include <zip.h>

namespace zrvarn {

struct FileCloser {
  void operator()(FILE* stream) const { std::fclose(stream); }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

// Owns a writer handle; closing writes the central directory and the end record.
class ZipWriter {
 public:
  explicit ZipWriter(zipFile handle = nullptr) : handle_(handle) {}
  ~ZipWriter() { Close(); }
  ZipWriter(ZipWriter&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  ZipWriter& operator=(ZipWriter&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  zipFile get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

  // zipClose's result; ZIP_OK when nothing is open.
  int Close() { return handle_ ? zipClose(std::exchange(handle_, nullptr), nullptr) : ZIP_OK; }

 private:
  zipFile handle_;
};

// Owns a reader handle.
class UnzipReader {
 public:
  explicit UnzipReader(unzFile handle = nullptr) : handle_(handle) {}
  ~UnzipReader() { Close(); }
  UnzipReader(UnzipReader&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UnzipReader& operator=(UnzipReader&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  UnzipReader(const UnzipReader&) = delete;
  UnzipReader& operator=(const UnzipReader&) = delete;

  unzFile get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

  int Close() { return handle_ ? unzClose(std::exchange(handle_, nullptr)) : UNZ_OK; }

 private:
  unzFile handle_;
};

}  // namespace zrvarn
