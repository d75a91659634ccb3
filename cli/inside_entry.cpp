/*
 * Connects a scan to the looking inside images and archives. The constructor fills one Seams with
 * the scan, the `describe` callback, the NTFS helper's path and, with backups, a keepBackup
 * callback. HookIntoWalk then sets the scan's file hook so that the walk looks into each file
 * whose shown name marks a container. LookIntoPath and LookIntoBytes look into a single PATH or
 * buffer and translate inside's result into InsideLook::Result.
 */
#include "cli/inside_entry.h"

#include <unistd.h>

#include "inside/container.h"
#include "os/process.h"
#include "scan/backup.h"

namespace cli {

// The helper is found from this program's own path. For "/usr/bin/krizclean" it tries
// "/usr/bin/krizclean-ntfs", then "/usr/bin/../libexec/krizclean/krizclean-ntfs", and returns the
// first that is executable. A module path without a slash gives empty.
std::string FindNtfsHelper() {
  const std::string self = os::ModulePath();
  const size_t slash = self.rfind('/');
  if (slash == std::string::npos) return std::string();
  const std::string folder = self.substr(0, slash);
  for (const std::string& candidate :
       {folder + "/krizclean-ntfs", folder + "/../libexec/krizclean/krizclean-ntfs"}) {
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::string();
}

InsideLook::InsideLook(scan::Scan& scan, bool backups,
                       std::function<void(const inside::InnerName&, const std::string&)> describe)
    : scan_(scan) {
  seams_.scan = &scan;
  seams_.describe = std::move(describe);
  seams_.ntfsHelper = FindNtfsHelper();
  if (backups) {
    // The scan is captured by reference, so it must outlive this object. The backup folder is read
    // at each call; with none set, no backup is kept and the call returns false.
    seams_.keepBackup = [&scan](const inside::InnerName& name, os::ByteSource& original) {
      const std::shared_ptr<const os::Folder>& folder = scan.seams().repair.backupHandle;
      return folder != nullptr && scan::KeepInnerBackup(*folder, original, name.container,
                                                        name.inner, scan.seams().repair.faults);
    };
  }
}

void InsideLook::HookIntoWalk() {
  // `this` is captured, so the InsideLook must outlive the walk. Only a Stopped look returns false
  // and ends the walk.
  scan_.seams().fileHook = [this](const std::string& path, const std::string& shown) {
    if (!inside::IsContainerName(shown)) return true;
    return inside::LookInside(path, shown, true, false, seams_) != inside::LookResult::Stopped;
  };
}

namespace {

InsideLook::Result ResultOf(inside::LookResult result) {
  switch (result) {
    case inside::LookResult::NotContainer:
      return InsideLook::Result::NotContainer;
    case inside::LookResult::Scanned:
      return InsideLook::Result::Scanned;
    case inside::LookResult::Stopped:
      return InsideLook::Result::Stopped;
  }
  // Reached only for a value outside the three enumerators, which counts as Scanned.
  return InsideLook::Result::Scanned;
}

}  // namespace

InsideLook::Result InsideLook::LookIntoPath(const std::string& path, const std::string& shown) {
  return ResultOf(inside::LookInside(path, shown, inside::IsContainerName(shown), true, seams_));
}

InsideLook::Result InsideLook::LookIntoBytes(std::span<const uint8_t> bytes,
                                             const std::string& shown) {
  return ResultOf(inside::LookInsideBytes(bytes, shown, inside::IsContainerName(shown), seams_));
}

}  // namespace cli
