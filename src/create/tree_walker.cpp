// tree_walker.cpp -- adds every file below a directory, depth-first in listing order.
#include <string>

#include "archive_builder.h"
#include "create.h"
#include "result.h"
#include "tool_library.h"

namespace zrvarn {

namespace {

// Every walked file is deflated at the highest level.
constexpr int kTreeMethod = Z_DEFLATED;
constexpr int kTreeLevel = 9;

bool IsDotEntry(const std::u16string& name) { return name == u"." || name == u".."; }

}  // namespace

int AddTreeEntries(ArchiveTarget& archive, std::u16string& path, std::u16string& name, const char16_t* excludedName) {
  if (archive.handle == nullptr || path.empty()) return kFailure;
  const std::unique_ptr<platform::DirEnumeration> listing = platform::DirEnumeration::Open(path.c_str());
  if (!listing) return kFailure;

  const size_t pathLength = path.size();
  const size_t nameLength = name.size();
  platform::DirEntry entry;
  while (listing->Next(entry)) {
    if (IsDotEntry(entry.name)) continue;
    path.append(1, u'/').append(entry.name);
    if (nameLength != 0) name.append(1, u'/');
    name.append(entry.name);

    int result = kOk;
    if (entry.attributes & platform::kAttributeDirectory) {
      // The exclusion names the EPUB's own first entry, which lives only at
      // the top; deeper files of that name are the user's and are packed.
      result = AddTreeEntries(archive, path, name, nullptr);
    } else if (excludedName == nullptr || entry.name != excludedName) {
      result = AddTreeFile(archive, name.c_str(), path.c_str(), kTreeMethod, kTreeLevel);
    }

    path.resize(pathLength);
    name.resize(nameLength);
    if (result != kOk) return result;
  }
  return kOk;
}

int ArchiveBuilder::AddTree(ArchiveTarget& archive, const char* srcDir, const char16_t* prefix,
                            const char* excludedTopLevelName) {
  const ToolWideString directory = ToolUtf8ToWide(srcDir);
  if (!directory) return kFailure;
  // An exclusion that cannot be converted leaves nothing out.
  const ToolWideString excluded = excludedTopLevelName ? ToolUtf8ToWide(excludedTopLevelName) : ToolWideString();

  std::u16string path(directory.get());
  std::u16string name(prefix != nullptr ? prefix : u"");
  return AddTreeEntries(archive, path, name, excluded.get());
}

}  // namespace zrvarn
