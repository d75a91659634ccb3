#include "os/lazy_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace os {
namespace {
constexpr int kLoadFlags = RTLD_LAZY | RTLD_LOCAL;
}  // namespace

std::optional<std::string> LoadLibraryOnce(const char* soname) {
  // dlopen counts its own references and hands back the same library on
  // every later call, so nothing needs keeping here; we never close it.
  // The functions we call are looked up by name (RequiredSymbol); the
  // library's own calls are bound as they are made, not all at load, where
  // the library lets them be (most of Debian's are linked to be bound at
  // load whatever we ask): 5 million instructions less in a look into one
  // disk image.
  if (dlopen(soname, kLoadFlags) != nullptr) return std::nullopt;
  const char* why = dlerror();
  return std::string(soname) + " cannot be loaded" +
         (why != nullptr ? ": " + std::string(why) : "");
}

void* RequiredSymbol(const char* soname, const char* symbol) {
  void* library = dlopen(soname, kLoadFlags);
  void* address = library != nullptr ? dlsym(library, symbol) : nullptr;
  if (address == nullptr) {
    const char* why = dlerror();
    std::fprintf(stderr, "krizclean: %s: %s\n", symbol, why != nullptr ? why : "not found");
    std::abort();
  }
  return address;
}

}  // namespace os
