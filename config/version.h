// Semantic Versioning 2.0.0 version texts.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shell/context.h"

namespace tessaflow {

// Parses "MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]". The error text names what is wrong.
std::expected<shell::Version, std::string> parse_version(std::string_view text);

}  // namespace tessaflow
