/*
 * Parses and writes JSON text for nlohmann::json values without recursion, and checks or repairs
 * UTF-8. utf8_sequence and the kStringClass table drive plain_run, which both the parser and the
 * writer use to copy unescaped string bytes in one piece, stopping only where a byte needs an
 * escape, a check or a replacement. Parser keeps its open arrays and objects on a stack (open_)
 * together with the slot of the object member whose key was last read (member_); parse_into reads
 * one value, places it, then closes containers until a comma or the end, so the nesting depth is
 * bounded by max_depth rather than by the call stack. write_json walks the value with its own
 * stack of child iterators and hands each leaf to write_scalar.
 */
#include "shell/json_text.h"

#include <glib.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

namespace shell {

using Json = nlohmann::json;

namespace {

// The length of the well-formed UTF-8 sequence at `s` (a lead byte of 0x80 or above), or 0:
// no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t utf8_sequence(const unsigned char* s, std::size_t left) {
  // Leads 0xC2..0xDF exclude the overlong 0xC0 and 0xC1 forms; 0xE0 needs a second byte of at
  // least 0xA0 and 0xF0 one of at least 0x90 (shorter forms would be overlong); 0xED above 0x9F
  // would encode a surrogate and 0xF4 above 0x8F would exceed U+10FFFF; continuation bytes and
  // leads 0xF5 and up give 0.
  const unsigned char c = s[0];
  // Checks the index against `left`, so a sequence cut off at the end of the text gives 0 instead
  // of reading past it.
  auto cont = [&](std::size_t i) { return i < left && (s[i] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && s[1] < 0xA0) return 0;
    if (c == 0xED && s[1] > 0x9F) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && s[1] < 0x90) return 0;
    if (c == 0xF4 && s[1] > 0x8F) return 0;
    return 4;
  }
  return 0;
}

// 0: a byte that stands for itself in a JSON string; 1: '"', '\\' or a control character;
// 2: the first byte of a multi-byte sequence (or a stray one).
constexpr std::array<unsigned char, 256> kStringClass = [] {
  // Built at compile time; bytes 0x20..0x7F other than the quote and backslash stay 0.
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = 1;
  t['\\'] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
  return t;
}();

// The end of the run from `p` of bytes that a JSON string holds as they are: plain ASCII and
// well-formed multi-byte sequences. It stops at '"', '\\', a control character or a bad byte.
std::size_t plain_run(const unsigned char* s, std::size_t p, std::size_t n) {
  while (p < n) {
    const unsigned char kind = kStringClass[s[p]];
    if (kind == 0) {
      ++p;
    } else if (std::size_t len = kind == 2 ? utf8_sequence(s + p, n - p) : 0; len != 0) {
      p += len;
    } else {
      break;
    }
  }
  return p;
}

// Expects a code point up to U+10FFFF that is not a surrogate, which read_escape guarantees; for
// example U+00E9 takes the two-byte branch and gives 0xC3 0xA9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

class Parser {
 public:
  Parser(std::string_view text, std::size_t max_depth)
      : s_(reinterpret_cast<const unsigned char*>(text.data())), n_(text.size()), max_depth_(max_depth) {}

  std::expected<Json, JsonError> run() {
    Json root;
    if (!parse_into(root)) return std::unexpected(error_);
    skip_space();
    // Text after the value other than whitespace makes the whole input invalid, so "1 2" fails.
    if (p_ != n_) return std::unexpected(JsonError::invalid);
    return root;
  }

 private:
  bool fail(JsonError error = JsonError::invalid) {
    error_ = error;
    return false;
  }

  void skip_space() {
    while (p_ < n_ && (s_[p_] == ' ' || s_[p_] == '\n' || s_[p_] == '\r' || s_[p_] == '\t')) ++p_;
  }

  bool take(unsigned char c) {
    skip_space();
    if (p_ < n_ && s_[p_] == c) {
      ++p_;
      return true;
    }
    return false;
  }

  // Where the next value goes: the root, the end of the open array, or the member of the open
  // object whose key was just read.
  Json* place(Json value, Json& root) {
    // A container gains items only after every deeper container under it has been closed and
    // popped, so the pointers held in open_ are not invalidated by a push_back into an array.
    if (open_.empty()) {
      root = std::move(value);
      return &root;
    }
    Json& top = *open_.back();
    if (top.is_array()) {
      auto& items = top.get_ref<Json::array_t&>();
      items.push_back(std::move(value));
      return &items.back();
    }
    *member_ = std::move(value);
    return member_;
  }

  bool read_key() {
    skip_space();
    if (p_ >= n_ || s_[p_] != '"') return fail();
    ++p_;
    std::string key;
    if (!read_string(key)) return false;
    if (!take(':')) return fail();
    // operator[] inserts a null member or returns the existing one, so for {"a":1,"a":2} the
    // second value overwrites the first.
    member_ = &(*open_.back())[std::move(key)];
    return true;
  }

  // Values are read in a loop with the open arrays and objects on a stack of their own.
  bool parse_into(Json& root) {
    while (true) {
      skip_space();
      if (p_ >= n_) return fail();
      const unsigned char c = s_[p_];
      if (c == '[' || c == '{') {
        ++p_;
        // The check comes before the container is placed: with a limit of 512, 512 nested
        // containers parse and the 513th fails with too_deep.
        if (open_.size() >= max_depth_) return fail(JsonError::too_deep);
        open_.push_back(place(c == '[' ? Json::array() : Json::object(), root));
        // An empty container is closed at once and then handled like a finished scalar; otherwise
        // the loop goes on to read its first item, after its first key in an object.
        if (take(c == '[' ? ']' : '}')) {
          open_.pop_back();
        } else {
          if (c == '{' && !read_key()) return false;
          continue;
        }
      } else if (c == '"') {
        ++p_;
        std::string text;
        if (!read_string(text)) return false;
        place(Json(std::move(text)), root);
      } else if (c == 't' || c == 'f' || c == 'n') {
        Json value;
        if (!read_word(value)) return false;
        place(std::move(value), root);
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        Json value;
        if (!read_number(value)) return false;
        place(std::move(value), root);
      } else {
        return fail();
      }
      // After a value: the next item of the open container, or its end (and so on upwards).
      while (true) {
        // An empty stack means the root value is complete; run then checks for trailing text.
        if (open_.empty()) return true;
        const bool array = open_.back()->is_array();
        if (take(',')) {
          if (!array && !read_key()) return false;
          break;
        }
        // In "[1 2]" neither a comma nor ']' follows 1, so parsing fails; a trailing comma as in
        // "[1,]" fails on the next pass when ']' is read where a value should start.
        if (!take(array ? ']' : '}')) return fail();
        open_.pop_back();
      }
    }
  }

  bool read_word(Json& value) {
    auto word = [&](std::string_view w) {
      // Compares only when enough bytes are left, so "tru" at the end of the text fails without
      // reading past it.
      if (n_ - p_ < w.size() || std::string_view(reinterpret_cast<const char*>(s_ + p_), w.size()) != w) {
        return false;
      }
      p_ += w.size();
      return true;
    };
    if (word("true")) {
      value = true;
    } else if (word("false")) {
      value = false;
    } else if (word("null")) {
      value = nullptr;
    } else {
      return fail();
    }
    return true;
  }

  bool read_number(Json& value) {
    const std::size_t start = p_;
    auto digits = [&] {
      const std::size_t from = p_;
      while (p_ < n_ && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
      return p_ > from;
    };
    // The caller has already seen '-' or a digit at p_.
    const bool negative = s_[p_] == '-';
    if (negative) ++p_;
    // A leading zero stands alone: in "012" only 0 is read, and the "12" left behind makes the
    // enclosing read fail.
    if (p_ < n_ && s_[p_] == '0') {
      ++p_;
    } else if (!digits()) {
      return fail();
    }
    bool integer = true;
    if (p_ < n_ && s_[p_] == '.') {
      ++p_;
      integer = false;
      if (!digits()) return fail();
    }
    if (p_ < n_ && (s_[p_] == 'e' || s_[p_] == 'E')) {
      ++p_;
      integer = false;
      if (p_ < n_ && (s_[p_] == '+' || s_[p_] == '-')) ++p_;
      if (!digits()) return fail();
    }
    const char* first = reinterpret_cast<const char*>(s_ + start);
    const char* last = reinterpret_cast<const char*>(s_ + p_);
    // "-5" becomes signed -5 and "7" unsigned 7; "18446744073709551616" overflows uint64, so
    // from_chars fails and the token is read as the double 1.8446744073709552e19.
    if (integer) {
      if (negative) {
        std::int64_t v = 0;
        if (auto [end, ec] = std::from_chars(first, last, v); ec == std::errc() && end == last) {
          value = v;
          return true;
        }
      } else {
        std::uint64_t v = 0;
        if (auto [end, ec] = std::from_chars(first, last, v); ec == std::errc() && end == last) {
          value = v;
          return true;
        }
      }
    }
    // Locale-independent; a value too large for a double is refused, as nlohmann's parse does.
    std::string token(first, last);
    // The token is copied so it ends in a NUL; g_ascii_strtod reads '.' as the decimal point under
    // any locale.
    const double number = g_ascii_strtod(token.c_str(), nullptr);
    // For example "1e400" overflows to infinity and is refused.
    if (!std::isfinite(number)) return fail();
    value = number;
    return true;
  }

  bool read_hex4(std::uint32_t& out) {
    // Fewer than four bytes left, or a non-hex byte, gives false, which read_escape turns into a
    // failure.
    if (n_ - p_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const unsigned char c = s_[p_++];
      out <<= 4;
      if (c >= '0' && c <= '9') {
        out |= c - '0';
      } else if (c >= 'a' && c <= 'f') {
        out |= c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        out |= c - 'A' + 10;
      } else {
        return false;
      }
    }
    return true;
  }

  bool read_escape(std::string& out) {
    if (p_ >= n_) return fail();
    const unsigned char c = s_[p_++];
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return fail();
    }
    std::uint32_t cp = 0;
    if (!read_hex4(cp)) return fail();
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail();
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      std::uint32_t low = 0;
      if (n_ - p_ < 2 || s_[p_] != '\\' || s_[p_ + 1] != 'u') return fail();
      p_ += 2;
      if (!read_hex4(low) || low < 0xDC00 || low > 0xDFFF) return fail();
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, cp);
    return true;
  }

  // Reads the rest of a string after its opening quote; plain runs are copied in one piece.
  bool read_string(std::string& out) {
    while (true) {
      const std::size_t run = p_;
      p_ = plain_run(s_, p_, n_);
      out.append(reinterpret_cast<const char*>(s_ + run), p_ - run);
      // The text ended inside the string, so there is no closing quote.
      if (p_ >= n_) return fail();
      const unsigned char c = s_[p_++];
      if (c == '"') return true;
      // A raw control character and malformed UTF-8 both end plain_run here, so an input with
      // invalid UTF-8 inside a string fails to parse.
      if (c != '\\') return fail();  // a raw control character or a bad byte
      if (!read_escape(out)) return false;
    }
  }

  const unsigned char* s_;
  std::size_t n_;
  std::size_t p_ = 0;
  std::size_t max_depth_;
  std::vector<Json*> open_;
  Json* member_ = nullptr;
  JsonError error_ = JsonError::invalid;
};

void write_string(std::string_view text, std::string& out) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  out += '"';
  std::size_t p = 0;
  while (true) {
    const std::size_t run = p;
    p = plain_run(s, p, n);
    out.append(reinterpret_cast<const char*>(s + run), p - run);
    if (p >= n) break;
    const unsigned char c = s[p++];
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += "\xEF\xBF\xBD";  // a byte that starts no well-formed sequence
        }
    }
  }
  out += '"';
}

void write_scalar(const Json& value, std::string& out) {
  // 32 bytes hold the at most 20 digits and sign of a 64-bit integer.
  char buffer[32];
  switch (value.type()) {
    case Json::value_t::string:
      write_string(value.get_ref<const std::string&>(), out);
      return;
    case Json::value_t::number_integer: {
      auto end = std::to_chars(buffer, buffer + sizeof buffer, value.get<std::int64_t>()).ptr;
      out.append(buffer, end);
      return;
    }
    case Json::value_t::number_unsigned: {
      auto end = std::to_chars(buffer, buffer + sizeof buffer, value.get<std::uint64_t>()).ptr;
      out.append(buffer, end);
      return;
    }
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "null";
      return;
    default:
      // Floating point and binary values in nlohmann's own form.
      out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
      return;
  }
}

}  // namespace

std::expected<Json, JsonError> parse_json(std::string_view text, std::size_t max_depth) {
  return Parser(text, max_depth).run();
}

void write_json(const Json& value, std::string& out) {
  // A container being written and the iterator of its next child.
  struct Open {
    const Json* node;
    Json::const_iterator next;
  };
  std::vector<Open> open;
  const Json* current = &value;
  while (true) {
    if (current->is_array() || current->is_object()) {
      // The opening bracket is written now; the loop below then either picks the first child or,
      // for an empty container, closes it at once.
      out += current->is_array() ? '[' : '{';
      open.push_back({current, current->cbegin()});
    } else {
      write_scalar(*current, out);
    }
    current = nullptr;
    while (!open.empty()) {
      Open& top = open.back();
      if (top.next == top.node->cend()) {
        out += top.node->is_array() ? ']' : '}';
        open.pop_back();
        continue;
      }
      // A comma goes before every child except the first.
      if (top.next != top.node->cbegin()) out += ',';
      if (top.node->is_object()) {
        // Keys go through write_string too, so invalid UTF-8 in a key is written as U+FFFD.
        write_string(top.next.key(), out);
        out += ':';
      }
      current = &*top.next;
      ++top.next;
      break;
    }
    // The stack ran empty without yielding a child, so the whole value has been written.
    if (current == nullptr) return;
  }
}

bool is_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t p = 0; p < text.size();) {
    // An ASCII byte is a sequence of length 1; any other byte must start a well-formed multi-byte
    // sequence.
    const std::size_t len = s[p] < 0x80 ? 1 : utf8_sequence(s + p, text.size() - p);
    if (len == 0) return false;
    p += len;
  }
  return true;
}

std::string lossy_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::string out;
  out.reserve(text.size());
  for (std::size_t p = 0; p < text.size();) {
    const std::size_t len = s[p] < 0x80 ? 1 : utf8_sequence(s + p, text.size() - p);
    // A bad byte is replaced and only that one byte is skipped, so a lone 0xC3 followed by 'x'
    // gives U+FFFD then "x".
    out.append(len == 0 ? std::string_view("\xEF\xBF\xBD") : text.substr(p, len));
    p += len == 0 ? 1 : len;
  }
  return out;
}

std::string json_text(const Json& value) {
  std::string out;
  write_json(value, out);
  return out;
}

}  // namespace shell
