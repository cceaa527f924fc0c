// tree_walker.cpp -- adds every file below a directory, depth-first in listing order.
#include <string>

#include "archive_builder.h"
#include "create.h"
#include "result.h"
#include "tool_library.h"
#include "tree_packer.h"

namespace zrvarn {

namespace {

bool IsDotEntry(const std::u16string& name) { return name == u"." || name == u".."; }

}  // namespace

int AddTreeEntries(TreePacker& packer, std::u16string& path, std::u16string& name, const char16_t* excludedName) {
  if (path.empty()) return kFailure;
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
      result = AddTreeEntries(packer, path, name, nullptr);
    } else if (excludedName == nullptr || entry.name != excludedName) {
      result = packer.Add(platform::EntryNameBytes(name.c_str()), path, (entry.attributes & platform::kAttributeDevice) != 0);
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

  if (archive.handle == nullptr) return kFailure;

  std::u16string path(directory.get());
  std::u16string name(prefix != nullptr ? prefix : u"");
  TreePacker packer(archive, PackingThreads());
  const int walked = AddTreeEntries(packer, path, name, excluded.get());
  // Entries handed in before a failure of the walk are still written; an
  // entry that failed among them comes first in walk order and decides.
  const int packed = packer.Finish();
  return packed != kOk ? packed : walked;
}

}  // namespace zrvarn
