// The libraries that read images and archives (The Sleuth Kit, libarchive),
// loaded when the first container is met rather than at start.
#pragma once

#include <optional>
#include <string>

namespace inside {

// Loads both if they are not yet; why one cannot be, if so. A container met
// then is reported not scanned with that reason.
std::optional<std::string> ContainerLibrariesMissing();

}  // namespace inside
