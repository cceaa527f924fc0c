// tree_walker.cpp -- adds every file below a directory, depth-first in listing order.
#include <algorithm>
#include <string>
#include <vector>

#include "src/boundary/archive_builder.h"
#include "create.h"
#include "src/boundary/result.h"
#include "src/boundary/tool_library.h"
#include "tree_packer.h"

namespace zrvarn {

namespace {

bool IsDotEntry(const std::u16string& name) { return name == u"." || name == u".."; }

// The directories from the top of the walk down to the one being listed, by
// identity. A link (symlink, junction, mount point) may lead back to one of
// them; walking it would repeat the tree inside itself until paths grew too
// long, so such a directory is passed over. A directory whose identity cannot
// be told is walked: it matches nothing here.
using Ancestors = std::vector<platform::FileId>;

bool IsAncestor(const Ancestors& ancestors, const platform::FileId& id) {
  return std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end();
}

int WalkDirectory(WalkSink& sink, std::u16string& path, std::u16string& name, const char16_t* excludedName,
                  Ancestors& ancestors) {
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
      // A directory met again on the way down adds nothing, prints nothing
      // and is no failure. The exclusion names the EPUB's own first entry,
      // which lives only at the top; deeper files of that name are the
      // user's and are packed.
      const platform::FileId id = platform::IdOfPath(path.c_str());
      if (!IsAncestor(ancestors, id)) {
        ancestors.push_back(id);
        result = WalkDirectory(sink, path, name, nullptr, ancestors);
        ancestors.pop_back();
      }
    } else if (excludedName == nullptr || entry.name != excludedName) {
      result = sink.Add(platform::EntryNameBytes(name.c_str()), path, (entry.attributes & platform::kAttributeDevice) != 0);
    }

    path.resize(pathLength);
    name.resize(nameLength);
    if (result != kOk) return result;
  }
  return kOk;
}

}  // namespace

int AddTreeEntries(WalkSink& sink, std::u16string& path, std::u16string& name, const char16_t* excludedName) {
  if (path.empty()) return kFailure;
  Ancestors ancestors{platform::IdOfPath(path.c_str())};
  return WalkDirectory(sink, path, name, excludedName, ancestors);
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
  // Entries handed in before a failure of the walk are still written; an
  // entry that failed among them comes first in walk order and decides.
  return packer.Pack([&](WalkSink& sink) { return AddTreeEntries(sink, path, name, excluded.get()); });
}

}  // namespace zrvarn
