/*
 * Loads the image library, then the archive library, returning the first failure's reason.
 */
#include "inside/container_libraries.h"

#include "os/lazy_library.h"

namespace inside {

std::optional<std::string> ContainerLibrariesMissing() {
  if (auto missing = os::LoadLibraryOnce(KRIZ_TSK_SONAME)) return missing;
  return os::LoadLibraryOnce(KRIZ_ARCHIVE_SONAME);
}

}  // namespace inside
