// direct_archive.h -- an archive opened for writing as the assembly opens it,
// for tests that drive the entry writer or the walker themselves.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/common/archive_file.h"
#include "src/common/handles.h"
#include "src/create/create.h"
#include "test_support.h"
#include "zip_reader.h"

namespace zrvarn::test {

// The names of the archive's entries, in central-directory order.
inline std::vector<std::string> EntryNames(const ZipLayout& layout) {
  std::vector<std::string> names;
  for (const auto& central : layout.central) names.push_back(central.name);
  return names;
}

class DirectArchive : public testing::Test {
 protected:
  void SetUp() override {
    definition_ = ArchiveFileDefinition();
    writer_ = ZipWriter(zipOpen2_64(path_.c_str(), APPEND_STATUS_CREATE, nullptr, &definition_));
    ASSERT_TRUE(writer_);
    target_.handle = writer_.get();
  }
  // Finishes the archive and reads its structure back.
  ZipLayout Finish() {
    EXPECT_EQ(writer_.Close(), ZIP_OK);
    const ZipLayout layout = ReadZipLayout(ReadFile(path_));
    EXPECT_EQ(layout.error, "");
    return layout;
  }

  TempDir dir_;
  std::string path_ = dir_ / "direct.zip";
  zlib_filefunc64_def definition_;
  ZipWriter writer_;
  ArchiveTarget target_;
};

}  // namespace zrvarn::test
