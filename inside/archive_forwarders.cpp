// libarchive's functions that inside/ and the version text call, each
// forwarding to the library, loaded on first use (os/lazy_library.h says why).
#include <archive.h>
#include <archive_entry.h>

#include <cstdarg>
#include <cstdio>

#include "os/lazy_library.h"

namespace {
// The library every forward below loads and calls; ContainerLibrariesMissing loads the same name,
// so the check and these calls concern one library.
constexpr const char* kArchive = KRIZ_ARCHIVE_SONAME;
}

extern "C" {

// BuiltWith in cli/version.cpp calls this, so asking for the version text loads the library and
// reports the version that is actually loaded.
const char* archive_version_details() { return KRIZ_FORWARD(kArchive, archive_version_details); }

struct archive* archive_read_new() {
  return KRIZ_FORWARD(kArchive, archive_read_new);
}
// Frees the reader made by archive_read_new, closing it first if it is still open.
int archive_read_free(struct archive* a) { return KRIZ_FORWARD(kArchive, archive_read_free, a); }

int archive_read_support_filter_all(struct archive* a) {
  return KRIZ_FORWARD(kArchive, archive_read_support_filter_all, a);
}
int archive_read_support_format_all(struct archive* a) {
  return KRIZ_FORWARD(kArchive, archive_read_support_format_all, a);
}
int archive_read_support_format_raw(struct archive* a) {
  return KRIZ_FORWARD(kArchive, archive_read_support_format_raw, a);
}
int archive_read_support_format_zip_streamable(struct archive* a) {
  return KRIZ_FORWARD(kArchive, archive_read_support_format_zip_streamable, a);
}
int archive_read_support_format_zip_seekable(struct archive* a) {
  return KRIZ_FORWARD(kArchive, archive_read_support_format_zip_seekable, a);
}

// The read, seek and skip callbacks and their data must all be set on the reader before
// archive_read_open1, which starts reading through them.
int archive_read_set_read_callback(struct archive* a, archive_read_callback* callback) {
  return KRIZ_FORWARD(kArchive, archive_read_set_read_callback, a, callback);
}
int archive_read_set_seek_callback(struct archive* a, archive_seek_callback* callback) {
  return KRIZ_FORWARD(kArchive, archive_read_set_seek_callback, a, callback);
}
int archive_read_set_skip_callback(struct archive* a, archive_skip_callback* callback) {
  return KRIZ_FORWARD(kArchive, archive_read_set_skip_callback, a, callback);
}
int archive_read_set_callback_data(struct archive* a, void* data) {
  return KRIZ_FORWARD(kArchive, archive_read_set_callback_data, a, data);
}
int archive_read_open1(struct archive* a) { return KRIZ_FORWARD(kArchive, archive_read_open1, a); }
int archive_read_open_filename(struct archive* a, const char* name, size_t blockSize) {
  return KRIZ_FORWARD(kArchive, archive_read_open_filename, a, name, blockSize);
}
int archive_read_open_memory(struct archive* a, const void* bytes, size_t size) {
  return KRIZ_FORWARD(kArchive, archive_read_open_memory, a, bytes, size);
}

// Each entry's header comes first; archive_read_data then reads that entry's bytes, until the next
// header is asked for.
int archive_read_next_header(struct archive* a, struct archive_entry** entry) {
  return KRIZ_FORWARD(kArchive, archive_read_next_header, a, entry);
}
la_ssize_t archive_read_data(struct archive* a, void* buffer, size_t size) {
  return KRIZ_FORWARD(kArchive, archive_read_data, a, buffer, size);
}

// How many filters, such as gzip, wrap the archive's data; archive_filter_code names each one by
// its index.
int archive_filter_count(struct archive* a) {
  return KRIZ_FORWARD(kArchive, archive_filter_count, a);
}
int archive_filter_code(struct archive* a, int index) {
  return KRIZ_FORWARD(kArchive, archive_filter_code, a, index);
}
const char* archive_error_string(struct archive* a) {
  return KRIZ_FORWARD(kArchive, archive_error_string, a);
}
// The library's own is variadic, which no call can forward: the text is made
// here and handed over whole.
void archive_set_error(struct archive* a, int error, const char* format, ...) {
  // A message longer than 511 bytes is cut off here; vsnprintf still ends the text with a null.
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The finished text goes in as the argument of "%s", so a percent sign inside it is not read as
  // a directive a second time.
  KRIZ_FORWARD(kArchive, archive_set_error, a, error, "%s", static_cast<const char*>(text));
}

__LA_MODE_T archive_entry_filetype(struct archive_entry* entry) {
  return KRIZ_FORWARD(kArchive, archive_entry_filetype, entry);
}
const char* archive_entry_pathname(struct archive_entry* entry) {
  return KRIZ_FORWARD(kArchive, archive_entry_pathname, entry);
}
la_int64_t archive_entry_size(struct archive_entry* entry) {
  return KRIZ_FORWARD(kArchive, archive_entry_size, entry);
}
// Tells whether the entry's header gave a size, so a real size from archive_entry_size can be told
// from an unknown one.
int archive_entry_size_is_set(struct archive_entry* entry) {
  return KRIZ_FORWARD(kArchive, archive_entry_size_is_set, entry);
}

}  // extern "C"
