#include "os/lazy_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace os {

std::optional<std::string> LoadLibraryOnce(const char* soname) {
  // dlopen counts its own references and hands back the same library on
  // every later call, so nothing needs keeping here; we never close it.
  if (dlopen(soname, RTLD_NOW | RTLD_LOCAL) != nullptr) return std::nullopt;
  const char* why = dlerror();
  return std::string(soname) + " cannot be loaded" +
         (why != nullptr ? ": " + std::string(why) : "");
}

void* RequiredSymbol(const char* soname, const char* symbol) {
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  void* address = library != nullptr ? dlsym(library, symbol) : nullptr;
  if (address == nullptr) {
    const char* why = dlerror();
    std::fprintf(stderr, "krizclean: %s: %s\n", symbol, why != nullptr ? why : "not found");
    std::abort();
  }
  return address;
}

}  // namespace os
