// Shared libraries loaded the first time they are needed rather than at
// start. The Sleuth Kit, libarchive and libnbd are only wanted when a scan
// meets an image, an archive or a virtual disk, yet loading them (and the
// fifty libraries they bring: curl, Kerberos, ICU, GnuTLS...) took about
// 20 ms of every run, more than a walk over a thousand programs. So the
// program is not linked with them: for each of their functions we call, a
// forwarding function of the same name (the library's own header checks its
// signature) finds the real one here on its first call.
//
// A front end asks `LoadLibraryOnce` before it opens a container, and reports
// a library that cannot be loaded as the reason the container cannot be
// opened; a forwarding function that still cannot find its library says so
// and ends the program (it has no way to return an error of its own).
#pragma once

#include <optional>
#include <string>

namespace os {

// The library whose file name is `soname` (e.g. "libtsk.so.19"), loaded once
// and kept for the life of the process: nothing when it loads, else why not.
std::optional<std::string> LoadLibraryOnce(const char* soname);

// The address of `symbol` in the library `soname`, loading it if need be;
// ends the program with a message on standard error when either is missing.
void* RequiredSymbol(const char* soname, const char* symbol);

// Each forwarding function caches its target in a function-local constant:
// resolved once (thread-safe), never changed, like the dynamic linker's own
// tables it mirrors.
template <auto Function, typename... Args>
decltype(auto) ForwardTo(const char* soname, const char* symbol, Args... args) {
  using Pointer = decltype(Function);
  static const Pointer target = reinterpret_cast<Pointer>(RequiredSymbol(soname, symbol));
  return target(args...);
}

}  // namespace os

// Defines the forwarding function `name` in a table of forwarders: its
// parameters are written out once, as the library's header declares them.
#define KRIZ_FORWARD(soname, name, ...) \
  ::os::ForwardTo<&name>(soname, #name __VA_OPT__(, ) __VA_ARGS__)
