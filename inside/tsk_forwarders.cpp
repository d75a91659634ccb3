// The Sleuth Kit's functions that inside/ and the version text call, each
// forwarding to the library, loaded on first use (os/lazy_library.h says why).
#include <tsk/libtsk.h>

#include "os/lazy_library.h"

namespace {
// The shared-library name comes from the build; every forwarder below loads from it.
constexpr const char* kTsk = KRIZ_TSK_SONAME;
}

extern "C" {

// Each function keeps the library's exported name and C signature, so callers link against these
// and need no other change; each passes its arguments unchanged, in order, to KRIZ_FORWARD with
// kTsk and the same name.
const char* tsk_error_get() { return KRIZ_FORWARD(kTsk, tsk_error_get); }
// Void functions call the forwarder without returning its value.
void tsk_error_reset() { KRIZ_FORWARD(kTsk, tsk_error_reset); }
const char* tsk_version_get_str() { return KRIZ_FORWARD(kTsk, tsk_version_get_str); }

TSK_IMG_INFO* tsk_img_open_utf8_sing(const char* image, TSK_IMG_TYPE_ENUM type,
                                     unsigned int sectorSize) {
  return KRIZ_FORWARD(kTsk, tsk_img_open_utf8_sing, image, type, sectorSize);
}
// The three callbacks are passed through as plain function pointers; the library calls them on the
// opened image.
TSK_IMG_INFO* tsk_img_open_external(void* external, TSK_OFF_T size, unsigned int sectorSize,
                                    ssize_t (*read)(TSK_IMG_INFO*, TSK_OFF_T, char*, size_t),
                                    void (*close)(TSK_IMG_INFO*),
                                    void (*imgstat)(TSK_IMG_INFO*, FILE*)) {
  return KRIZ_FORWARD(kTsk, tsk_img_open_external, external, size, sectorSize, read, close,
                      imgstat);
}
ssize_t tsk_img_read(TSK_IMG_INFO* img, TSK_OFF_T offset, char* buffer, size_t length) {
  return KRIZ_FORWARD(kTsk, tsk_img_read, img, offset, buffer, length);
}
void tsk_img_close(TSK_IMG_INFO* img) { KRIZ_FORWARD(kTsk, tsk_img_close, img); }

// Opening follows the library's order: image, then volume system or file system, then directory
// and file, each closed by its own close forwarder.
TSK_VS_INFO* tsk_vs_open(TSK_IMG_INFO* img, TSK_DADDR_T offset, TSK_VS_TYPE_ENUM type) {
  return KRIZ_FORWARD(kTsk, tsk_vs_open, img, offset, type);
}
const TSK_VS_PART_INFO* tsk_vs_part_get(const TSK_VS_INFO* vs, TSK_PNUM_T index) {
  return KRIZ_FORWARD(kTsk, tsk_vs_part_get, vs, index);
}
void tsk_vs_close(TSK_VS_INFO* vs) { KRIZ_FORWARD(kTsk, tsk_vs_close, vs); }

TSK_FS_INFO* tsk_fs_open_img(TSK_IMG_INFO* img, TSK_OFF_T offset, TSK_FS_TYPE_ENUM type) {
  return KRIZ_FORWARD(kTsk, tsk_fs_open_img, img, offset, type);
}
TSK_FS_INFO* tsk_fs_open_vol(const TSK_VS_PART_INFO* part, TSK_FS_TYPE_ENUM type) {
  return KRIZ_FORWARD(kTsk, tsk_fs_open_vol, part, type);
}
const char* tsk_fs_type_toname(TSK_FS_TYPE_ENUM type) {
  return KRIZ_FORWARD(kTsk, tsk_fs_type_toname, type);
}
void tsk_fs_close(TSK_FS_INFO* fs) { KRIZ_FORWARD(kTsk, tsk_fs_close, fs); }

// Directory entries are fetched by index below tsk_fs_dir_getsize.
TSK_FS_DIR* tsk_fs_dir_open_meta(TSK_FS_INFO* fs, TSK_INUM_T address) {
  return KRIZ_FORWARD(kTsk, tsk_fs_dir_open_meta, fs, address);
}
size_t tsk_fs_dir_getsize(const TSK_FS_DIR* dir) {
  return KRIZ_FORWARD(kTsk, tsk_fs_dir_getsize, dir);
}
TSK_FS_FILE* tsk_fs_dir_get(const TSK_FS_DIR* dir, size_t index) {
  return KRIZ_FORWARD(kTsk, tsk_fs_dir_get, dir, index);
}
void tsk_fs_dir_close(TSK_FS_DIR* dir) { KRIZ_FORWARD(kTsk, tsk_fs_dir_close, dir); }

ssize_t tsk_fs_file_read(TSK_FS_FILE* file, TSK_OFF_T offset, char* buffer, size_t length,
                         TSK_FS_FILE_READ_FLAG_ENUM flags) {
  return KRIZ_FORWARD(kTsk, tsk_fs_file_read, file, offset, buffer, length, flags);
}
void tsk_fs_file_close(TSK_FS_FILE* file) { KRIZ_FORWARD(kTsk, tsk_fs_file_close, file); }

// A file's attributes: its data's flags, and an NTFS file's named streams.
const TSK_FS_ATTR* tsk_fs_file_attr_get(TSK_FS_FILE* file) {
  // Forwarded like the rest; the NTFS named-stream handling is the library's.
  return KRIZ_FORWARD(kTsk, tsk_fs_file_attr_get, file);
}
int tsk_fs_file_attr_getsize(TSK_FS_FILE* file) {
  return KRIZ_FORWARD(kTsk, tsk_fs_file_attr_getsize, file);
}
const TSK_FS_ATTR* tsk_fs_file_attr_get_idx(TSK_FS_FILE* file, int index) {
  return KRIZ_FORWARD(kTsk, tsk_fs_file_attr_get_idx, file, index);
}
ssize_t tsk_fs_attr_read(const TSK_FS_ATTR* attr, TSK_OFF_T offset, char* buffer, size_t length,
                         TSK_FS_FILE_READ_FLAG_ENUM flags) {
  // Reads one attribute's bytes, with the caller's flags passed through.
  return KRIZ_FORWARD(kTsk, tsk_fs_attr_read, attr, offset, buffer, length, flags);
}

}  // extern "C"
