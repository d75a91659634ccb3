#include "cli/restore_inside.h"

#include "cli/inside_entry.h"
#include "inside/container.h"
#include "inside/inner_object.h"
#include "os/resolve.h"
#include "scan/scan.h"

namespace cli {
namespace {

scan::RestoredFile Result(scan::RestoreResult result, std::string reason = "") {
  return scan::RestoredFile{result, std::move(reason)};
}

}  // namespace

scan::RestoredFile RestoreInsideImage(const os::Folder& backups, const scan::ManifestLine& line,
                                      bool force, os::WriteFaults* faults) {
  using scan::RestoreResult;
  os::File backup;
  if (std::optional<scan::RestoredFile> failed = scan::OpenCheckedBackup(backups, line, backup)) {
    return *failed;
  }
  // The image's path was read from a file: every part a real folder (no
  // link, no ".."), as for a file on the disk.
  os::PathRules rules;
  rules.followLinks = false;
  rules.allowDotDot = false;
  const os::ResolvedParent resolved = os::ResolveParent(line.original, rules, false);
  if (!resolved.folder.IsOpen()) {
    return Result(RestoreResult::NotRestored, "its image's folder cannot be reached: " +
                                                  resolved.refusal + "; nothing was written");
  }
  if (resolved.folder.Look(resolved.name).kind != os::EntryInfo::Kind::File) {
    return Result(RestoreResult::NotRestored, "its image is no regular file; nothing was written");
  }
  // The image is opened from the folder held here, by its own name there.
  const std::string path = resolved.folder.PathOf(resolved.name);

  // A look into the image as a cleaning makes one (its interrupted journal
  // carried out first), which finds the one file and puts it back.
  scan::ScanSeams scanSeams;
  scanSeams.statusSink = [](std::string_view, scan::ScanOutcome, scan::ObjectKind) {};
  std::string said;
  scanSeams.message = [&said](const char* text, const char*) { said = text; };
  scan::Scan look(std::move(scanSeams));
  look.state().setActionMode(scan::ActionMode::Clean);
  look.seams().repair.faults = faults;

  inside::InnerRestore request;
  request.inner = line.inner;
  request.original = &backup;
  request.force = force;
  inside::Seams seams;
  seams.scan = &look;
  seams.faults = faults;
  seams.restore = &request;
  seams.ntfsHelper = FindNtfsHelper();
  std::string problem;
  seams.describe = [&problem](const inside::InnerName& name, const std::string& reason) {
    if (!reason.empty()) problem = name.Shown() + ": " + reason;
  };
  inside::LookInside(path, line.original, true, false, seams);
  if (!request.found) {
    if (!problem.empty()) return Result(RestoreResult::NotRestored, problem);
    if (!said.empty()) return Result(RestoreResult::NotRestored, said);
    return Result(RestoreResult::Gone);
  }
  switch (request.outcome.status) {
    case engine::RestoreStatus::AlreadyThere:
      return Result(RestoreResult::AlreadyRestored);
    case engine::RestoreStatus::ChangedSince:
      return Result(RestoreResult::ChangedSince);
    case engine::RestoreStatus::Gone:
      return Result(RestoreResult::Gone);
    case engine::RestoreStatus::NotDone:
      return Result(RestoreResult::NotRestored, request.outcome.detail);
    case engine::RestoreStatus::Restored:
      break;
  }
  if (!scan::RecordRestored(backups, line, faults)) {
    return Result(RestoreResult::Restored, "the manifest could not record it");
  }
  return Result(RestoreResult::Restored);
}

}  // namespace cli
