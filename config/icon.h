// The window icon, compiled in as constant pixel data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shell/context.h"

namespace tessaflow {

inline constexpr std::uint32_t kIconWidth = 256;
inline constexpr std::uint32_t kIconHeight = 256;
inline constexpr std::size_t kIconBytes = std::size_t{kIconWidth} * kIconHeight * 4;

// Red, green, blue, alpha (straight), row after row from the top; rendered from config/icon.svg
// when the program is built.
extern const std::uint8_t kIconRgba[kIconBytes];

// The icon over kIconRgba, referring to the pixels where they lie.
shell::Icon window_icon();

}  // namespace tessaflow
