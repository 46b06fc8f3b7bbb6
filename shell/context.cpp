/*
 * Parses absolute URLs by the rules browsers use and gives each one a host, port, path and
 * serialised origin; Version also prints itself here. parse_url drops surrounding spaces and
 * controls and any tabs or newlines, reads the scheme, cuts the fragment and then the query off
 * the end, splits the authority into host and port, and finally parses the path. Special schemes,
 * those in kSpecialSchemes, get hosts normalised to a lower-case domain, an IPv4 or an IPv6 form,
 * lose a default port and read backslashes as slashes. Other schemes keep their host nearly as
 * written.
 */
#include "shell/context.h"

#include <array>
#include <charconv>
#include <cstddef>

namespace shell {

std::string Version::to_string() const {
  // Empty pre and build parts are left out; 1.2.3 with pre "rc.1" and build "abc" gives
  // "1.2.3-rc.1+abc".
  std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) text += "-" + pre;
  if (!build.empty()) text += "+" + build;
  return text;
}

namespace {

struct SpecialScheme {
  std::string_view name;
  std::optional<std::uint16_t> default_port;
};

// The schemes that browsers parse with an authority, and their default ports.
constexpr std::array<SpecialScheme, 6> kSpecialSchemes{{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

// The comparison is exact, so the scheme must already be lower-case, as parse_url makes it.
// Returns a pointer into the static table, or nullptr.
const SpecialScheme* find_special(std::string_view scheme) {
  for (const auto& special : kSpecialSchemes) {
    if (special.name == scheme) return &special;
  }
  return nullptr;
}

constexpr bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
constexpr char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Expects a hex digit, so callers check is_hex first; 'F' gives 15.
constexpr int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return to_lower(c) - 'a' + 10;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = to_lower(c);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  }
  return true;
}

// The byte classes that are percent-encoded in each part of a URL.
enum class EncodeSet { c0_control, fragment, query, special_query, path };

bool needs_encoding(unsigned char c, EncodeSet set) {
  // Every set shares this base. Beyond it, fragment adds space " < > `, query adds space " # < >,
  // special_query adds ' to query, and path adds ? ^ ` { } to query. So "a b?" becomes "a%20b%3F"
  // in a path but "a%20b?" in a query.
  if (c < 0x20 || c >= 0x7f) return true;  // C0 controls, DEL and every non-ASCII byte
  if (set == EncodeSet::c0_control) return false;
  const bool fragment = c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  if (set == EncodeSet::fragment) return fragment;
  const bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
  if (set == EncodeSet::query) return query;
  if (set == EncodeSet::special_query) return query || c == '\'';
  return query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  // Upper-case hex, one escape per byte, so a two-byte UTF-8 character becomes two escapes, such
  // as 0xC3 0xA9 giving "%C3%A9".
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (needs_encoding(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += ch;
    }
  }
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only '%' with two hex digits is decoded, so "%41" becomes "A" and "%4G" is kept as written.
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Forbidden in every host. '%' is allowed here, so an opaque host may keep escapes, but it is
// forbidden in a domain, which has already been percent-decoded.
bool is_forbidden_host_char(char c) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return is_forbidden_host_char(c) || u < 0x20 || u == 0x7f || c == '%';
}

// Always returns at least one part: "" gives one empty part and "a..b." gives "a", "", "b", "".
// The parts are views into text.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// One part of a dotted IPv4 address: decimal, octal with a leading "0", or hex after "0x".
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  // Examples: "010" is octal 8, "0x1F" is 31, "0x" is 0, "0" is decimal 0, and "08" fails as an
  // octal number. Saturating keeps the multiplication from overflowing, and a saturated value is
  // above every limit parse_ipv4 allows.
  if (text.empty()) return std::nullopt;
  int radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    text.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0') {
    radix = 8;
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : text) {
    int digit = -1;
    if (radix == 16 && is_hex(c)) digit = hex_value(c);
    if (radix == 10 && is_digit(c)) digit = c - '0';
    if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
    if (digit < 0) return std::nullopt;
    value = value * radix + digit;
    if (value > 0xffffffffULL * 256) value = 0xffffffffULL * 256;  // saturate; already out of range
  }
  return value;
}

// Whether a domain's last label is a number, which makes the whole host an IPv4 address.
bool ends_in_number(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::expected<std::string, std::string> parse_ipv4(std::string_view host) {
  auto parts = split(host, '.');
  // A trailing dot is dropped, so "1.2.3.4." reads as four parts, while an empty middle part such
  // as "1..2" fails to parse.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected(std::string("invalid IPv4 address"));
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return std::unexpected(std::string("invalid IPv4 address"));
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::unexpected(std::string("invalid IPv4 address"));
  }
  const std::uint64_t limit = 1ULL << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::unexpected(std::string("invalid IPv4 address"));
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xff);
  }
  return out;
}

std::expected<std::string, std::string> parse_ipv6(std::string_view input) {
  // Fills eight 16-bit pieces. compress records the piece index where "::" appeared, and the
  // pieces read after it are moved to the end afterwards. A group of more than four hex digits, a
  // second "::", a trailing single ':' or any stray character fails.
  const auto fail = [] { return std::unexpected(std::string("invalid IPv6 address")); };
  std::array<std::uint16_t, 8> pieces{};
  int piece = 0;
  int compress = -1;
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return k < input.size() ? input[k] : '\0'; };
  // A leading ':' must start "::", and piece moves to 1 so that compress marks where the zeros go.
  if (at(i) == ':') {
    if (at(i + 1) != ':') return fail();
    i += 2;
    compress = ++piece;
  }
  while (i < input.size()) {
    if (piece == 8) return fail();
    if (input[i] == ':') {
      if (compress != -1) return fail();
      ++i;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_hex(at(i))) {
      value = value * 16 + hex_value(at(i));
      ++i;
      ++length;
    }
    if (at(i) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return fail();
      i -= length;
      if (piece > 6) return fail();
      int seen = 0;
      while (i < input.size()) {
        int v = -1;
        if (seen > 0) {
          if (input[i] == '.' && seen < 4) ++i;
          else return fail();
        }
        if (!is_digit(at(i))) return fail();
        while (is_digit(at(i))) {
          const int digit = at(i) - '0';
          if (v == -1) v = digit;
          else if (v == 0) return fail();
          else v = v * 10 + digit;
          if (v > 255) return fail();
          ++i;
        }
        pieces[piece] = static_cast<std::uint16_t>(pieces[piece] * 0x100 + v);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return fail();
      break;
    }
    if (at(i) == ':') {
      ++i;
      if (i >= input.size()) return fail();
    } else if (i < input.size()) {
      return fail();
    }
    pieces[piece++] = static_cast<std::uint16_t>(value);
  }
  // Moves the pieces read after "::" to the end. Example "::1": compress is 1 and piece is 2, so
  // one swap puts the 1 in piece 7 and leaves zeros before it.
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(pieces[piece], pieces[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail();
  }

  // Serialise: lower-case hex, the first longest run of two or more zero pieces as "::".
  int best = -1, best_length = 1;
  for (int k = 0; k < 8;) {
    if (pieces[k] != 0) { ++k; continue; }
    int end = k;
    while (end < 8 && pieces[end] == 0) ++end;
    if (end - k > best_length) { best = k; best_length = end - k; }
    k = end;
  }
  std::string out = "[";
  for (int k = 0; k < 8; ++k) {
    if (k == best) {
      out += k == 0 ? "::" : ":";
      k += best_length - 1;
      continue;
    }
    std::array<char, 8> buffer{};
    // Base 16 gives lower-case digits, at most four of them for a 16-bit piece.
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), pieces[k], 16);
    out.append(buffer.data(), end);
    if (k != 7) out += ':';
  }
  out += ']';
  return out;
}

// The host of a special URL: an IPv6 literal, an IPv4 address or a lower-cased domain.
std::expected<std::string, std::string> parse_special_host(std::string_view text) {
  if (!text.empty() && text.front() == '[') {
    if (text.back() != ']') return std::unexpected(std::string("invalid IPv6 address"));
    return parse_ipv6(text.substr(1, text.size() - 2));
  }
  std::string domain = lowered(percent_decode(text));
  for (char c : domain) {
    // Checked after decoding, so a non-ASCII byte written as an escape is refused as well.
    if (static_cast<unsigned char>(c) >= 0x80) {
      return std::unexpected(std::string("international domain names are not supported"));
    }
    if (is_forbidden_domain_char(c)) return std::unexpected(std::string("invalid domain character"));
  }
  if (domain.empty()) return std::unexpected(std::string("empty host"));
  if (ends_in_number(domain)) return parse_ipv4(domain);
  return domain;
}

// The host of any other scheme is kept as written, with control bytes percent-encoded.
std::expected<std::string, std::string> parse_opaque_host(std::string_view text) {
  // Unlike a special host it is neither decoded nor lower-cased, so "Ex%41mple" stays "Ex%41mple".
  if (!text.empty() && text.front() == '[') {
    if (text.back() != ']') return std::unexpected(std::string("invalid IPv6 address"));
    return parse_ipv6(text.substr(1, text.size() - 2));
  }
  for (char c : text) {
    if (is_forbidden_host_char(c)) return std::unexpected(std::string("invalid host character"));
  }
  std::string out;
  append_encoded(out, text, EncodeSet::c0_control);
  return out;
}

std::expected<std::optional<std::uint16_t>, std::string> parse_port(std::string_view text,
                                                                     const SpecialScheme* special) {
  if (text.empty()) return std::optional<std::uint16_t>{};
  std::uint32_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::unexpected(std::string("invalid port number"));
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::unexpected(std::string("port number out of range"));
  }
  const auto port = static_cast<std::uint16_t>(value);
  if (special != nullptr && special->default_port == port) return std::optional<std::uint16_t>{};
  return std::optional<std::uint16_t>{port};
}

// "%2E" is matched in either case, like ".".
bool is_single_dot(std::string_view segment) { return segment == "." || iequals(segment, "%2e"); }

bool is_double_dot(std::string_view segment) {
  return segment == ".." || iequals(segment, ".%2e") || iequals(segment, "%2e.") ||
         iequals(segment, "%2e%2e");
}

// A hierarchical path (without its first "/"): segments percent-encoded, "." dropped and ".."
// removing the segment before it. A trailing "." or ".." leaves a trailing "/".
std::string parse_path(std::string_view text, bool special) {
  // Example: "a/./b/../c" gives "/a/c", "a/.." gives "/", and an empty text gives "/" from its one
  // empty segment. In a special URL a backslash also ends a segment.
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (true) {
    std::size_t end = start;
    while (end < text.size() && text[end] != '/' && !(special && text[end] == '\\')) ++end;
    const std::string_view raw = text.substr(start, end - start);
    const bool last = end >= text.size();
    if (is_double_dot(raw)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(raw)) {
      if (last) segments.emplace_back();
    } else {
      std::string segment;
      append_encoded(segment, raw, EncodeSet::path);
      segments.push_back(std::move(segment));
    }
    if (last) break;
    start = end + 1;
  }
  std::string path;
  for (const auto& segment : segments) path += "/" + segment;
  return path;
}

}  // namespace

// A file URL has no default port, so this gives nullopt when file has none set.
std::optional<std::uint16_t> Url::port_or_default() const {
  if (port) return port;
  if (const auto* special = find_special(scheme)) return special->default_port;
  return std::nullopt;
}

std::string Url::to_string() const {
  std::string text = scheme + ":";
  if (find_special(scheme) != nullptr || !host.empty()) {
    text += "//" + host;
    if (port) text += ":" + std::to_string(*port);
  } else if (path.starts_with("//")) {
    text += "/.";  // keeps a path that starts with "//" from reading as an authority
  }
  text += path;
  if (!query.empty()) text += "?" + query;
  if (!fragment.empty()) text += "#" + fragment;
  return text;
}

std::string Url::origin() const {
  // The port appears only when it is not the scheme's default, since parse_port has already
  // dropped a default.
  std::string text = scheme + "://" + host;
  if (port) text += ":" + std::to_string(*port);
  return text;
}

std::expected<Url, std::string> parse_url(std::string_view input) {
  // Leading and trailing controls and spaces are dropped; tabs and newlines anywhere.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string cleaned;
  cleaned.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  }
  std::string_view rest = cleaned;

  Url url;
  std::size_t colon = 0;
  // A scheme must start with a letter and continue with letters, digits, '+', '-' or '.'. No base
  // URL is supported, so any input without one is treated as relative.
  if (rest.empty() || !is_alpha(rest[0])) return std::unexpected(std::string("relative URL without a base"));
  while (colon < rest.size() && (is_alpha(rest[colon]) || is_digit(rest[colon]) || rest[colon] == '+' ||
                                 rest[colon] == '-' || rest[colon] == '.')) {
    ++colon;
  }
  if (colon >= rest.size() || rest[colon] != ':') {
    return std::unexpected(std::string("relative URL without a base"));
  }
  url.scheme = lowered(rest.substr(0, colon));
  rest.remove_prefix(colon + 1);
  const SpecialScheme* special = find_special(url.scheme);
  const auto is_slash = [&](char c) { return c == '/' || (special != nullptr && c == '\\'); };

  // The fragment and the query come off the end first; neither may hold the other's marker
  // before it.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    append_encoded(url.fragment, rest.substr(hash + 1), EncodeSet::fragment);
    rest = rest.substr(0, hash);
  }
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    append_encoded(url.query, rest.substr(question + 1),
                   special != nullptr ? EncodeSet::special_query : EncodeSet::query);
    rest = rest.substr(0, question);
  }

  bool has_authority = false;
  if (special != nullptr && special->name == "file") {
    if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
      rest.remove_prefix(2);
      has_authority = true;
    }
  } else if (special != nullptr) {
    // Browsers accept any number of slashes (or none) before a special URL's authority.
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    has_authority = true;
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    has_authority = true;
  }

  if (has_authority) {
    // The authority ends at the first slash, or at a backslash in a special URL.
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end])) ++end;
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    // Credentials are not kept: they take no part in the origin.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

    std::string_view host_text = authority;
    std::string_view port_text;
    bool has_port = false;
    // The port starts at the first ':' outside brackets, so "[::1]:8080" splits after ']'. A file
    // URL has no port.
    if (special == nullptr || special->name != "file") {
      bool in_brackets = false;
      for (std::size_t i = 0; i < authority.size(); ++i) {
        if (authority[i] == '[') in_brackets = true;
        if (authority[i] == ']') in_brackets = false;
        if (authority[i] == ':' && !in_brackets) {
          host_text = authority.substr(0, i);
          port_text = authority.substr(i + 1);
          has_port = true;
          break;
        }
      }
    }

    if (special != nullptr && special->name == "file") {
      if (!host_text.empty()) {
        auto host = parse_special_host(host_text);
        if (!host) return std::unexpected(host.error());
        // A file host of "localhost" is stored as an empty host.
        url.host = *host == "localhost" ? std::string() : *host;
      }
    } else if (special != nullptr) {
      if (host_text.empty()) return std::unexpected(std::string("empty host"));
      auto host = parse_special_host(host_text);
      if (!host) return std::unexpected(host.error());
      url.host = std::move(*host);
    } else {
      if (host_text.empty() && has_port) return std::unexpected(std::string("empty host"));
      auto host = parse_opaque_host(host_text);
      if (!host) return std::unexpected(host.error());
      url.host = std::move(*host);
    }
    if (has_port) {
      auto port = parse_port(port_text, special);
      if (!port) return std::unexpected(port.error());
      url.port = *port;
    }
  }

  if (special != nullptr) {
    if (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    url.path = parse_path(rest, true);
  } else if (!rest.empty() && rest.front() == '/') {
    url.path = parse_path(rest.substr(1), false);
  } else {
    // An opaque path ("mailto:someone"), or an empty one after an authority.
    append_encoded(url.path, rest, EncodeSet::c0_control);
  }
  return url;
}

}  // namespace shell
