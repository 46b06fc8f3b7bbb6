/*
 * Presents the compiled-in RGBA pixels as a shell::Icon span with their dimensions.
 */
#include "config/icon.h"

namespace tessaflow {

shell::Icon window_icon() {
  return shell::Icon{.rgba = std::span<const std::uint8_t>(kIconRgba, kIconBytes),
                     .width = kIconWidth,
                     .height = kIconHeight};
}

}  // namespace tessaflow
