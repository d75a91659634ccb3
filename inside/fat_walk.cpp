/*
 * Walks the directory tree of a FAT volume depth first, handing each selected file to HandleInner
 * as bytes read along its cluster chain. One Walk is shared by the whole tree: it holds the file
 * count, the directories already entered and, where the image has a home to write in, the cleaner
 * that each file's Cleaner calls. A directory is refused when it nests past kMaxDepth, leads back
 * to an ancestor, or was entered before. With a restore set, only the path to that file is
 * followed, and the walk stops there.
 */
#include "inside/fat_walk.h"

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "inside/fat_repair.h"

namespace inside {
namespace {

// Directories nest no deeper than this in any image we walk.
constexpr int kMaxDepth = 128;

// A file's bytes by its chain, and why a read failed.
class FatInnerSource final : public InnerSource {
 public:
  explicit FatInnerSource(FatFileSource& file) : file_(file) {}
  std::optional<uint32_t> ReadAt(uint64_t offset, void* buffer, uint32_t length) override {
    return file_.ReadAt(offset, buffer, length);
  }
  std::optional<uint64_t> Size() override { return file_.Size(); }
  // Every failed read of a file here is reported with this one reason.
  std::string Problem() const override { return "it cannot be read: the image is cut short"; }

 private:
  FatFileSource& file_;
};

// WalkEntries gets this by reference at every level, so the count and the entered set hold across
// the whole tree.
struct Walk {
  FatVolume& volume;
  const FatWalkPlace& place;
  const Seams& seams;
  std::unique_ptr<FatVolumeCleaner> cleaner;  // none where files are only scanned
  std::unordered_set<uint32_t> entered;       // directories' first clusters
  uint64_t files = 0;
};

// Handles the entries of one directory, whose path is `path`; false when
// the user answered Quit.
bool WalkEntries(Walk& walk, const std::vector<FatEntry>& entries, const std::string& path,
                 int depth, std::vector<uint32_t>& ancestors) {
  const Seams& seams = walk.seams;
  for (const FatEntry& entry : entries) {
    const std::string inner = path + "/" + entry.name;
    const InnerName named{walk.place.shown, walk.place.prefix + inner};
    std::string error;
    // A restore goes down the one path to its file only.
    InnerRestore* restore = seams.restore;
    if (restore != nullptr && !(entry.IsDirectory() ? restore->inner.starts_with(named.inner + "/")
                                                    : restore->inner == named.inner)) {
      continue;
    }
    if (entry.IsDirectory()) {
      if (depth >= kMaxDepth) {
        ReportNotScanned(named, "directories nest too deep", seams);
        continue;
      }
      // ancestors holds the first clusters from the root down to this directory, so a match means
      // the entry points back up its own path.
      if (std::find(ancestors.begin(), ancestors.end(), entry.firstCluster) != ancestors.end()) {
        ReportNotScanned(named, "a directory loop: it leads back to a directory that holds it",
                         seams);
        continue;
      }
      // entered spans the whole walk, so a directory reached by a second entry elsewhere is not
      // walked again.
      if (!walk.entered.insert(entry.firstCluster).second) {
        ReportNotScanned(named, "the same directory as one listed before (listed twice)", seams);
        continue;
      }
      std::vector<FatEntry> inside;
      if (!walk.volume.ListDirectory(entry, inside, error)) {
        ReportNotScanned(named, "this directory cannot be read: " + error, seams);
        continue;
      }
      ancestors.push_back(entry.firstCluster);
      const bool going = WalkEntries(walk, inside, inner, depth + 1, ancestors);
      ancestors.pop_back();
      if (!going) return false;
      continue;
    }
    if (restore != nullptr) {
      restore->found = true;
      if (!walk.cleaner) {
        restore->outcome = {engine::RestoreStatus::NotDone, walk.place.readOnly};
      } else {
        restore->outcome = walk.cleaner->Restore(entry, *restore->original, restore->force);
      }
      // This false climbs through each going check above and ends the whole walk, as a Quit does.
      return false;  // nothing more to look at
    }
    if (!IsSelected(entry.name, seams)) continue;
    // The count runs over the whole walk; passing it ends this directory's listing but not its
    // parents', whose later files pass it too and are each reported.
    if (++walk.files > seams.limits.imageFiles) {
      ReportNotScanned(named, "the image holds more files than the limit", seams);
      return true;
    }
    std::vector<uint32_t> clusters;
    if (!walk.volume.FileChain(entry.firstCluster, entry.size, clusters, error)) {
      ReportNotScanned(named, error, seams);
      continue;
    }
    FatFileSource file(walk.volume, std::move(clusters), entry.size);
    FatInnerSource bytes(file);
    Cleaner clean;
    if (walk.cleaner) {
      // The lambda holds references to walk, entry and named, so it may be called only while
      // HandleInner runs in this iteration.
      clean = [&walk, &entry, &named] {
        if (!walk.seams.keepBackup) return walk.cleaner->Clean(entry);
        return walk.cleaner->Clean(entry, [&walk, &named](os::ByteSource& original) {
          return walk.seams.keepBackup(named, original);
        });
      };
    }
    if (!HandleInner(named, bytes, clean, walk.place.readOnly, seams)) return false;
  }
  return true;
}

}  // namespace

bool WalkFatVolume(FatVolume& volume, const FatWalkPlace& place, const Seams& seams) {
  Walk walk{volume, place, seams, nullptr, {}, 0};
  if (place.home != nullptr) {
    ImageRepairSettings settings;
    settings.plan = seams.plan;
    settings.faults = seams.faults;
    walk.cleaner = std::make_unique<FatVolumeCleaner>(*place.home, volume, settings);
  }
  // The FAT32 root counts as entered, so no entry pointing at its cluster is walked again.
  if (volume.geometry().type == FatType::Fat32) walk.entered.insert(volume.geometry().rootCluster);
  std::vector<FatEntry> root;
  std::string error;
  if (!volume.ListRoot(root, error)) {
    ReportNotScanned({place.shown, place.prefix + "/"}, "this directory cannot be read: " + error,
                     seams);
    // An unreadable root is reported, and true lets the scan go on past this volume.
    return true;
  }
  // The FAT12/16 root lies in no cluster and is entered as 0, so a subdirectory entry whose first
  // cluster is 0 counts as a loop back to the root.
  std::vector<uint32_t> ancestors = {
      volume.geometry().type == FatType::Fat32 ? volume.geometry().rootCluster : 0};
  return WalkEntries(walk, root, "", 1, ancestors);
}

}  // namespace inside
