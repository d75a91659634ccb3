/*
 * Puts originals kept in the backup folder back where they were. LinesToRestore picks the manifest
 * lines to act on. For each of them, RestoreFromBackup checks the backup through
 * OpenCheckedBackup, reaches the original's folder without links or "..", and undoes any journal
 * beside the file. It then has engine::RestoreInPlace write the file back and, on success, appends
 * a "restored" line through RecordRestored. Each outcome is a RestoredFile, a result and a reason,
 * which RestoreResultText names.
 */
#include "scan/restore.h"

#include <map>

#include "engine/journal.h"
#include "engine/repair_transaction.h"
#include "engine/restore_transaction.h"
#include "os/file.h"
#include "os/resolve.h"
#include "os/system.h"
#include "scan/backup.h"

namespace scan {
namespace {

// Where the platform separator is a backslash, both slashes separate path parts; elsewhere only
// "/" does.
bool IsSeparator(char c) { return c == '/' || (os::PathSeparator() == '\\' && c == '\\'); }

// Whether `path` is `folder` or lies under it.
bool IsUnder(const std::string& path, std::string folder) {
  while (folder.size() > 1 && IsSeparator(folder.back())) folder.pop_back();
  if (path.compare(0, folder.size(), folder) != 0) return false;
  // A prefix counts only at a part boundary: with folder "/home/a", "/home/a/x" is under it and
  // "/home/ab" is not. A folder still ending in a separator, such as "/", takes every path it
  // prefixes.
  return path.size() == folder.size() || IsSeparator(folder.back()) ||
         IsSeparator(path[folder.size()]);
}

RestoredFile Result(RestoreResult result, std::string reason = "") {
  return RestoredFile{result, std::move(reason)};
}

}  // namespace

std::string_view RestoreResultText(RestoreResult result) {
  switch (result) {
    case RestoreResult::Restored:
      return "restored";
    case RestoreResult::AlreadyRestored:
      return "already restored";
    case RestoreResult::ChangedSince:
      return "changed since, kept";
    case RestoreResult::Gone:
      return "gone since, not made again";
    case RestoreResult::BackupMissing:
      return "backup missing";
    case RestoreResult::BackupDamaged:
      return "backup damaged";
    case RestoreResult::NotRestored:
      break;
  }
  return "not restored";
}

std::vector<ManifestLine> LinesToRestore(const Manifest& manifest,
                                         const std::vector<std::string>& under,
                                         std::vector<std::string>* unmatched) {
  std::vector<bool> met(under.size(), false);
  // The last kept line of each original: a file cleaned, infected again and
  // cleaned again is put back as it was before the last cleaning.
  std::map<std::string, size_t> last;
  for (size_t i = 0; i < manifest.lines.size(); ++i) {
    const ManifestLine& line = manifest.lines[i];
    if (line.restored) continue;
    // An empty `under` selects every kept line.
    bool chosen = under.empty();
    for (size_t j = 0; j < under.size(); ++j) {
      // Every entry of `under` is tried, so each one that matches is marked met. Because the
      // original path is matched too, naming a disk image selects every file kept from inside it.
      if (IsUnder(line.original, under[j]) || IsUnder(line.Shown(), under[j])) {
        chosen = met[j] = true;
      }
    }
    // Later lines overwrite earlier ones: with kept lines for A at 0 and 3, last["A"] ends as 3.
    // "restored" lines were skipped above, so they never drop A from the list.
    if (chosen) last[line.Shown()] = i;
  }
  if (unmatched != nullptr) {
    for (size_t j = 0; j < under.size(); ++j) {
      if (!met[j]) unmatched->push_back(under[j]);
    }
  }
  std::vector<ManifestLine> lines;
  for (size_t i = 0; i < manifest.lines.size(); ++i) {
    const auto found = last.find(manifest.lines[i].Shown());
    // Only the line that each key's last index points at is output, in manifest order.
    if (found != last.end() && found->second == i) lines.push_back(manifest.lines[i]);
  }
  return lines;
}

std::optional<RestoredFile> OpenCheckedBackup(const os::Folder& backups, const ManifestLine& line,
                                              os::File& backup) {
  // Missing is checked before the open, so an absent backup is told apart from one that cannot be
  // opened or read, which counts as damaged.
  if (backups.Look(line.name).kind == os::EntryInfo::Kind::Missing) {
    return Result(RestoreResult::BackupMissing);
  }
  backup = backups.OpenFile(line.name, os::Access::Read, os::Share::Read);
  const auto hashed = backup.IsOpen() ? HashOf(backup) : std::nullopt;
  // Both the hash and the byte count must match the line. On success nullopt is returned and
  // `backup` is left open for the restore.
  if (!hashed || hashed->first != line.sha256 || hashed->second != line.size) {
    return Result(RestoreResult::BackupDamaged);
  }
  return std::nullopt;
}

bool RecordRestored(const os::Folder& backups, const ManifestLine& line, os::WriteFaults* faults) {
  ManifestLine record = line;
  record.restored = true;
  // The record is a copy of the line marked restored. && skips Flush when the append fails, and
  // either failure gives false.
  return backups.AppendToOwn(kManifestName, ManifestText(record), faults) && backups.Flush(faults);
}

RestoredFile RestoreFromBackup(const os::Folder& backups, const ManifestLine& line, bool force,
                               os::WriteFaults* faults) {
  os::File backup;
  if (std::optional<RestoredFile> failed = OpenCheckedBackup(backups, line, backup)) {
    return *failed;
  }

  // A path read from a file: every part a real folder (no link, no ".."),
  // so that nothing another user placed on the way sends the write
  // elsewhere.
  os::PathRules rules;
  rules.followLinks = false;
  rules.allowDotDot = false;
  os::ResolvedParent resolved = os::ResolveParent(line.original, rules, false);
  if (!resolved.folder.IsOpen()) {
    return Result(RestoreResult::NotRestored,
                  "its folder cannot be reached: " + resolved.refusal + "; nothing was written");
  }
  const os::Folder& folder = resolved.folder;
  const std::string& name = resolved.name;
  // A change of the file that a run left unfinished is undone first.
  const std::string journalName = name + std::string(engine::kJournalSuffix);
  std::string note;
  if (folder.Look(journalName).kind != os::EntryInfo::Kind::Missing) {
    const engine::RecoveryResult recovered =
        engine::RecoverFromJournal(folder, journalName, faults);
    // Only None, Discarded, CopyGone and PutBack go on to the restore. Any other recovery outcome
    // returns here, before the restore writes anything.
    switch (recovered.what) {
      case engine::Recovery::None:
      case engine::Recovery::Discarded:
      case engine::Recovery::CopyGone:
        break;
      case engine::Recovery::PutBack:
        note = "an interrupted change of it was undone first";
        break;
      case engine::Recovery::Untrusted:
        return Result(RestoreResult::NotRestored,
                      "untrusted journal beside it: " + recovered.detail + "; left as it is");
      case engine::Recovery::Busy:
        return Result(RestoreResult::NotRestored,
                      "a cleaning that runs now holds its journal: " + recovered.detail);
      case engine::Recovery::Failed:
      case engine::Recovery::Pending:  // never: a restore writes
        return Result(RestoreResult::NotRestored,
                      "an interrupted change of it could not be undone: " + recovered.detail);
    }
  }

  engine::RestoreSettings settings;
  settings.force = force;
  settings.faults = faults;
  const engine::RestoreOutcome outcome = engine::RestoreInPlace(folder, name, backup, settings);
  switch (outcome.status) {
    case engine::RestoreStatus::AlreadyThere:
      return Result(RestoreResult::AlreadyRestored, note);
    case engine::RestoreStatus::ChangedSince:
      return Result(RestoreResult::ChangedSince, note);
    case engine::RestoreStatus::Gone:
      return Result(RestoreResult::Gone, note);
    case engine::RestoreStatus::NotDone:
      // NotDone reports the engine's detail in place of any note about an undone journal.
      return Result(RestoreResult::NotRestored, outcome.detail);
    case engine::RestoreStatus::Restored:
      break;
  }
  // Only a file that was actually written back is recorded: AlreadyThere, ChangedSince and Gone
  // return above without a manifest line.
  if (!RecordRestored(backups, line, faults)) {
    // The file is already back, so the result stays Restored and the reason says the manifest
    // lacks it; the journal note is dropped.
    return Result(RestoreResult::Restored, "the manifest could not record it");
  }
  return Result(RestoreResult::Restored, note);
}

}  // namespace scan
