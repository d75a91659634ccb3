// libnbd's functions that the guest disk calls, each forwarding to the
// library, loaded on first use (os/lazy_library.h says why).
#include <libnbd.h>

#include "os/lazy_library.h"

namespace {
// The library's soname comes from the build's KRIZ_NBD_SONAME; every forwarder below passes it to
// KRIZ_FORWARD along with the function's own name and arguments.
constexpr const char* kNbd = KRIZ_NBD_SONAME;
}

extern "C" {

// Declared extern "C" with libnbd's own signatures, so callers compiled against libnbd.h link to
// these definitions.
struct nbd_handle* nbd_create() {
  return KRIZ_FORWARD(kNbd, nbd_create);
}
// nbd_close returns nothing, so its result is not returned.
void nbd_close(struct nbd_handle* h) { KRIZ_FORWARD(kNbd, nbd_close, h); }
const char* nbd_get_error() { return KRIZ_FORWARD(kNbd, nbd_get_error); }
int nbd_set_strict_mode(struct nbd_handle* h, uint32_t flags) {
  return KRIZ_FORWARD(kNbd, nbd_set_strict_mode, h, flags);
}
int nbd_set_pread_initialize(struct nbd_handle* h, bool request) {
  return KRIZ_FORWARD(kNbd, nbd_set_pread_initialize, h, request);
}
uint32_t nbd_get_strict_mode(struct nbd_handle* h) {
  return KRIZ_FORWARD(kNbd, nbd_get_strict_mode, h);
}
int nbd_connect_socket(struct nbd_handle* h, int sock) {
  return KRIZ_FORWARD(kNbd, nbd_connect_socket, h, sock);
}
int nbd_is_read_only(struct nbd_handle* h) { return KRIZ_FORWARD(kNbd, nbd_is_read_only, h); }
int nbd_can_flush(struct nbd_handle* h) { return KRIZ_FORWARD(kNbd, nbd_can_flush, h); }
int64_t nbd_get_size(struct nbd_handle* h) { return KRIZ_FORWARD(kNbd, nbd_get_size, h); }
// Arguments are passed on unchanged and in libnbd's order; the count and offset of a read are not
// checked here.
int nbd_pread(struct nbd_handle* h, void* buffer, size_t count, uint64_t offset, uint32_t flags) {
  return KRIZ_FORWARD(kNbd, nbd_pread, h, buffer, count, offset, flags);
}
int nbd_pwrite(struct nbd_handle* h, const void* buffer, size_t count, uint64_t offset,
               uint32_t flags) {
  return KRIZ_FORWARD(kNbd, nbd_pwrite, h, buffer, count, offset, flags);
}
int64_t nbd_aio_pread(struct nbd_handle* h, void* buffer, size_t count, uint64_t offset,
                      nbd_completion_callback completion, uint32_t flags) {
  // The completion callback is handed over as it is, so whatever calls it gets the caller's own
  // callback and data.
  return KRIZ_FORWARD(kNbd, nbd_aio_pread, h, buffer, count, offset, completion, flags);
}
int nbd_aio_command_completed(struct nbd_handle* h, uint64_t cookie) {
  return KRIZ_FORWARD(kNbd, nbd_aio_command_completed, h, cookie);
}
// The timeout is passed through as given, with no conversion or default applied.
int nbd_poll(struct nbd_handle* h, int timeout) { return KRIZ_FORWARD(kNbd, nbd_poll, h, timeout); }
int nbd_shutdown(struct nbd_handle* h, uint32_t flags) {
  return KRIZ_FORWARD(kNbd, nbd_shutdown, h, flags);
}
int nbd_flush(struct nbd_handle* h, uint32_t flags) {
  return KRIZ_FORWARD(kNbd, nbd_flush, h, flags);
}

}  // extern "C"
