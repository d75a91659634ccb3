/*
 * Puts back the originals that a backup folder keeps, as its manifest lists them, for the PATHs
 * given. The JSON and JSON Lines targets are prepared first, so a bad name stops the run before
 * any file is restored. The manifest is then read and parsed, and its lines are chosen by the
 * shown form of each PATH. Each line is restored into a disk image or onto the disk, one at a
 * time, until Ctrl-C. A status line, a JSON Lines record and a count are kept for each, then the
 * per-status totals. The shared flag `complete` turns false on any unreadable line, unmatched
 * PATH, result other than restored, interruption or failed write, and it decides the exit status.
 */
#include "cli/restore.h"

#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cli/backup_folder.h"
#include "cli/interrupt.h"
#include "cli/json_file.h"
#include "cli/json_results.h"
#include "cli/restore_inside.h"
#include "cli/run.h"
#include "cli/terminal.h"
#include "os/file.h"
#include "scan/manifest.h"
#include "scan/restore.h"
#include "scan/scan_state.h"

namespace cli {
namespace {

void Say(const std::string& text) { std::fprintf(stderr, "krizclean: %s\n", text.c_str()); }

// The manifest of `folder`, whole; nullopt when it cannot be read.
std::optional<std::string> ReadManifest(const os::Folder& folder) {
  // The size is used only to tell that the file opened; the text is read in 64 KiB chunks until a
  // read returns zero bytes.
  os::File file = folder.OpenFile(scan::kManifestName, os::Access::Read, os::Share::ReadWrite);
  const std::optional<uint64_t> size = file.Size();
  if (!file.IsOpen() || !size) return std::nullopt;
  std::string text;
  constexpr uint32_t kChunk = 1u << 16;
  std::vector<char> chunk(kChunk);
  for (uint64_t offset = 0;;) {
    const std::optional<uint32_t> got = file.ReadAt(offset, chunk.data(), kChunk);
    // A failed read discards everything read so far, so a partial manifest is never parsed.
    if (!got) return std::nullopt;
    if (*got == 0) break;
    text.append(chunk.data(), *got);
    offset += *got;
  }
  return text;
}

}  // namespace

int Restore(const Options& options) {
  // The JSON and the JSON Lines, checked before anything is put back, as a
  // scan checks them.
  const bool jsonOut = options.jsonPath && *options.jsonPath == "-";
  const bool linesOut = options.jsonLinesPath && *options.jsonLinesPath == "-";
  std::optional<JsonFile> jsonFile;
  std::optional<JsonFile> linesFile;
  if (options.jsonPath && !jsonOut) {
    std::string why;
    jsonFile = JsonFile::Prepare(*options.jsonPath, why);
    if (!jsonFile) {
      Say(Escaped(*options.jsonPath) + ": " + why);
      return kExitNotScanned;
    }
  }
  std::optional<JsonFile::Stream> stream;
  std::string linesFailure;
  if (options.jsonLinesPath && !linesOut) {
    linesFile = JsonFile::Prepare(*options.jsonLinesPath, linesFailure, JsonFile::Use::Stream);
    if (linesFile) stream = linesFile->OpenStream(linesFailure);
    if (!stream) {
      Say(Escaped(*options.jsonLinesPath) + ": " + linesFailure);
      return kExitNotScanned;
    }
  }
  bool linesBroken = false;
  // After the first failed write, `linesBroken` suppresses every later record, and `linesFailure`
  // keeps the reason for the message at the end. On standard output, each line is flushed so a
  // reader sees it at once.
  const auto record = [&](const std::string& text) {
    if (!options.jsonLinesPath || linesBroken) return;
    const std::string line = text + "\n";
    if (stream) {
      linesBroken = !stream->Write(line, linesFailure);
    } else {
      linesBroken = std::fwrite(line.data(), 1, line.size(), stdout) != line.size() ||
                    std::fflush(stdout) != 0;
      if (linesBroken) linesFailure = "cannot write to standard output";
    }
  };
  // Status lines and totals are printed only when neither JSON nor JSON Lines goes to standard
  // output, so that stream carries one format.
  const bool print = !jsonOut && !linesOut;
  std::vector<RestoreEntry> entries;
  std::vector<PathError> errors;

  std::string problem;
  const std::shared_ptr<const os::Folder> backups =
      BackupFolder(Shown(*options.restoreFolder), FolderUse::Restore, problem);
  if (backups == nullptr) {
    Say(Escaped(*options.restoreFolder) + ": " + Escaped(problem));
    return kExitNotScanned;
  }
  const std::optional<std::string> text = ReadManifest(*backups);
  if (!text) {
    Say(Escaped(*options.restoreFolder) + ": its manifest.txt cannot be read");
    return kExitNotScanned;
  }
  bool complete = true;
  const scan::Manifest manifest = scan::ParseManifest(*text);
  for (size_t number : manifest.unreadable) {
    Say(Escaped(*options.restoreFolder) + ": line " + std::to_string(number) +
        " of its manifest.txt cannot be read; left out");
    complete = false;
  }
  // The manifest names each original by the path its status line showed.
  std::vector<std::string> under;
  for (const std::string& path : options.paths) under.push_back(Shown(path));
  std::vector<std::string> unmatched;
  // Each PATH that no kept original lies under goes into `unmatched`, and each of those is
  // reported and recorded as an error.
  const std::vector<scan::ManifestLine> lines = scan::LinesToRestore(manifest, under, &unmatched);
  for (const std::string& path : unmatched) {
    const std::string why = "no original under it is kept in this backup folder";
    Say(Escaped(path) + ": " + why);
    errors.push_back({path, why});
    record(ErrorRecord(errors.back()));
    complete = false;
  }

  // A Ctrl-C stops after the file in hand.
  scan::ScanState stopper;
  StopScanOnInterrupt(stopper);
  // There is one slot for each RestoreResult value up to NotRestored, which the indexing below and
  // the totals loop take as the last value.
  size_t counts[static_cast<size_t>(scan::RestoreResult::NotRestored) + 1] = {};
  bool interrupted = false;
  for (const scan::ManifestLine& line : lines) {
    // The check comes before each file, so a Ctrl-C lets the file in hand finish and leaves the
    // rest undone.
    if (ScanInterrupted()) {
      Say("interrupted; the files after it were not restored");
      complete = false;
      interrupted = true;
      break;
    }
    // A file kept from inside a disk image goes back into the image.
    const scan::RestoredFile restored =
        line.inner.empty() ? scan::RestoreFromBackup(*backups, line, options.force, nullptr)
                           : RestoreInsideImage(*backups, line, options.force, nullptr);
    const std::string shown = line.Shown();
    if (!restored.reason.empty()) {
      Say(Escaped(shown) + ": " + Escaped(restored.reason));
    }
    const std::string status =
        Escaped(shown) + ": " + std::string(scan::RestoreResultText(restored.result)) + "\n";
    if (print) std::fputs(status.c_str(), stdout);
    const RestoreEntry entry{shown, std::string(scan::RestoreResultText(restored.result)),
                             static_cast<int>(restored.result), restored.reason};
    record(RestoreRecord(entry));
    if (options.jsonPath) entries.push_back(entry);
    ++counts[static_cast<size_t>(restored.result)];
    // Only Restored and AlreadyRestored leave the run complete.
    if (restored.result != scan::RestoreResult::Restored &&
        restored.result != scan::RestoreResult::AlreadyRestored) {
      complete = false;
    }
  }
  // One line for each status, in the order of the statuses.
  std::string report;
  RestoreCounts totals;
  for (size_t i = 0; i < std::size(counts); ++i) {
    const std::string status(scan::RestoreResultText(static_cast<scan::RestoreResult>(i)));
    report += status + ": " + std::to_string(counts[i]) + "\n";
    totals.emplace_back(status, counts[i]);
  }
  if (print) std::fputs(report.c_str(), stdout);
  if (options.jsonPath) {
    // The exit status inside the JSON is fixed before this write, so a failure writing the JSON
    // file itself does not show in it.
    const std::string json =
        RestoreAsJson(entries, errors, totals, complete ? kExitClean : kExitNotScanned) + "\n";
    if (jsonOut) {
      std::fwrite(json.data(), 1, json.size(), stdout);
    } else if (std::string failure; !jsonFile->Write(json, failure)) {
      Say(Escaped(*options.jsonPath) + ": " + failure);
      complete = false;
    }
  }
  // The summary is the last record. Its status reflects the JSON write but not the stream close
  // that follows it.
  record(RestoreSummaryRecord(totals, complete ? kExitClean : kExitNotScanned, interrupted));
  if (stream && !linesBroken) linesBroken = !stream->Close(linesFailure);
  if (linesBroken) {
    Say(Escaped(*options.jsonLinesPath) + ": " + linesFailure);
    complete = false;
  }
  // Results that never reached standard output must not count as a clean restore.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    Say("cannot write to standard output");
    complete = false;
  }
  return complete ? kExitClean : kExitNotScanned;
}

}  // namespace cli
