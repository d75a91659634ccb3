// An image opened for writing, the way every cleaning inside an image opens
// it (FAT and NTFS alike): a virtual disk through its guest, already open
// through QEMU; a raw image through one handle to the very file that was
// read, refused when it is read-only, was replaced, has a second name in a
// folder that another user controls, or is locked by another program. Then
// `work(image, journal, putBack)`, with a journal of the right kind and the
// way to put the image back by it.
#pragma once

#include <optional>
#include <string>

#include "engine/file_checks.h"
#include "engine/journal.h"
#include "engine/repair_transaction.h"
#include "inside/fat_repair.h"
#include "os/directory.h"
#include "os/file.h"
#include "os/file_ops.h"
#include "os/guest_disk.h"
#include "os/write_faults.h"

namespace inside {

template <typename Work>
engine::RepairOutcome OnImageForWriting(const ImageHome& home, os::WriteFaults* faults,
                                        const Work& work) {
  using engine::RepairOutcome;
  using engine::RepairStatus;
  if (home.guest != nullptr) {
    // A virtual disk: written through QEMU, which holds the image's lock,
    // on the very file that was read (it opened that file's descriptor).
    os::GuestDisk& disk = *home.guest;
    engine::Journal journal;
    journal.kind = engine::Journal::Kind::Guest;
    journal.file = home.name;
    journal.fileIdentity = home.identity;
    journal.oldLength = *disk.Size();
    journal.newLength = journal.oldLength;
    return work(disk, journal, [&disk](const engine::Journal& j) { return PutBackGuest(disk, j); });
  }
  // Worked on through one handle to the file that was read, beside it, and
  // only while no other program holds a lock on it.
  const os::Folder& folder = *home.folder;
  const std::string& imageName = home.name;
  os::File file = folder.OpenFile(imageName, os::Access::ReadWrite, os::Share::Read, faults);
  if (!file.IsOpen()) {
    const os::EntryInfo entry = folder.Look(imageName);
    if (entry.kind == os::EntryInfo::Kind::File &&
        os::IsReadOnly(os::FileAttributes{entry.identity.mode})) {
      return {RepairStatus::NotDone, "the image is read-only"};
    }
    return {RepairStatus::NotDone, "the image cannot be opened for writing"};
  }
  const std::optional<os::FileIdentity> identity = file.Identity();
  if (!identity || !identity->SameFile(home.identity)) {
    return {RepairStatus::NotDone, "the image was replaced after it was read; left alone"};
  }
  // A second name in a folder that another user controls may be a hard link
  // that user planted to an image of ours, as for plain files.
  if (identity->links != 1 && engine::ControlledByOthers(folder)) {
    return {RepairStatus::NotDone,
            "the image has more than one name in a folder that another user controls; left alone"};
  }
  std::optional<os::FileAttributes> attributes = file.Attributes();
  if (attributes && os::IsReadOnly(*attributes)) {
    return {RepairStatus::NotDone, "the image is read-only"};
  }
  if (file.LockExclusive() == os::File::Lock::HeldElsewhere) {
    return {RepairStatus::NotDone, "another program has locked the image; left alone"};
  }
  std::optional<uint64_t> size = file.Size();
  if (!size) return {RepairStatus::NotDone, "the image cannot be read"};

  engine::Journal journal;
  journal.kind = engine::Journal::Kind::InPlace;
  journal.file = imageName;
  journal.attributes = attributes;
  journal.fileIdentity = *identity;
  journal.oldLength = *size;
  journal.newLength = *size;
  return work(file, journal, [&file, faults](const engine::Journal& j) {
    return engine::PutBackFromJournal(file, j, faults);
  });
}

}  // namespace inside
