// An original kept from inside a disk image (--backup) put back there
// (--restore): the image found by its path as a restore finds a file, its
// file system walked to the one file, which is rewritten with the original's
// bytes as one journaled change of the image.
#pragma once

#include "os/directory.h"
#include "os/write_faults.h"
#include "scan/manifest.h"
#include "scan/restore.h"

namespace cli {

// Puts back the original of `line` (a line with an inner path) from
// `backups`: the backup checked against the line first; unless `force`,
// only over the cleaned form of the original.
scan::RestoredFile RestoreInsideImage(const os::Folder& backups, const scan::ManifestLine& line,
                                      bool force, os::WriteFaults* faults);

}  // namespace cli
