// The invoke key: random bytes from the kernel, written out in Z85 (ZeroMQ RFC 32).
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "shell/builder.h"
#include "shell/fatal.h"

namespace shell {

namespace {

constexpr std::string_view kZ85Alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
static_assert(kZ85Alphabet.size() == 85);

constexpr std::size_t kKeyBytes = 16;

}  // namespace

std::string z85_encode(std::string_view bytes) {
  if (bytes.size() % 4 != 0) {
    throw std::invalid_argument("z85_encode: length " + std::to_string(bytes.size()) +
                                " is not a multiple of 4");
  }
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t value = 0;
    for (std::size_t j = 0; j < 4; ++j) value = (value << 8) | static_cast<unsigned char>(bytes[i + j]);
    char group[5];
    for (int k = 4; k >= 0; --k) {
      group[k] = kZ85Alphabet[value % 85];
      value /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

std::expected<std::string, std::string> draw_invoke_key() {
  std::array<char, kKeyBytes> raw{};
  std::size_t filled = 0;
  while (filled < raw.size()) {
    ssize_t n = getrandom(raw.data() + filled, raw.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_debug(errno));
    }
    filled += static_cast<std::size_t>(n);  // a short read is continued
  }
  std::string key = z85_encode(std::string_view(raw.data(), raw.size()));
  // The raw bytes are no longer needed; do not leave them on the stack.
  explicit_bzero(raw.data(), raw.size());
  return key;
}

}  // namespace shell
