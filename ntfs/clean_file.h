// SPDX-License-Identifier: GPL-2.0-or-later
// The cleaning of one file on an NTFS volume by the library's own calls
// (write, truncate), on the overlay, or its original put back: the file is the one the scan met, by
// its MFT record, sequence number, size and bytes, or it is left alone. The
// change is verified on a fresh read-only mount of the overlay before it is
// handed back.
#pragma once

#include "inside/ntfs_protocol.h"
#include "ntfs/overlay_device.h"

namespace ntfs_helper {

// A cleaning only ever shortens a file; an original put back (--restore)
// may be longer than the cleaned file it replaces.
enum class Change { Clean, PutOriginalBack };

inside::ntfs::Result CleanFile(Overlay& overlay, const inside::ntfs::Repair& repair, Change change);

}  // namespace ntfs_helper
