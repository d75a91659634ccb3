// SPDX-License-Identifier: GPL-2.0-or-later
// libntfs-3g's headers, with what they use but do not include themselves.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdarg>
#include <cstdint>
#include <ctime>

extern "C" {
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/device.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/layout.h>
#include <ntfs-3g/logging.h>
#include <ntfs-3g/types.h>
#include <ntfs-3g/volume.h>
}

// The library's own min and max would hide the standard library's.
#undef min
#undef max
