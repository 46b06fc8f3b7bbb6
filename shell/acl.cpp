#include "shell/acl.h"

#include <utility>

namespace shell {

// Patterns and labels are matched code point by code point, so "?" stands for one character
// of a UTF-8 label rather than one byte.
struct GlobPattern::Token {
  enum class Kind { literal, any_one, any_run, set };
  Kind kind = Kind::literal;
  char32_t ch = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;  // inclusive, for Kind::set

  [[nodiscard]] bool accepts(char32_t c) const {
    switch (kind) {
      case Kind::literal:
        return c == ch;
      case Kind::any_one:
        return true;
      case Kind::set: {
        bool in = false;
        for (const auto& [lo, hi] : ranges) {
          if (c >= lo && c <= hi) {
            in = true;
            break;
          }
        }
        return in != negated;
      }
      case Kind::any_run:
        break;
    }
    return false;
  }
};

namespace {

// Decodes one code point at `pos` and advances it. Malformed bytes are taken one by one as
// their own value, so no input is rejected and matching stays exact on bytes.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (len <= 1 || pos + len > s.size()) {
    ++pos;
    return b0;
  }
  char32_t cp = b0 & (0xFF >> (len + 1));
  for (std::size_t i = 1; i < len; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return b0;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  pos += len;
  return cp;
}

}  // namespace

std::expected<GlobPattern, std::string> GlobPattern::compile(std::string_view source) {
  using Kind = Token::Kind;
  GlobPattern pattern;
  pattern.source_ = std::string(source);
  std::size_t pos = 0;
  while (pos < source.size()) {
    std::size_t start = pos;
    char32_t c = next_code_point(source, pos);
    auto token = std::make_shared<Token>();
    if (c == U'*') {
      // A run of stars is one star.
      if (!pattern.tokens_.empty() && pattern.tokens_.back()->kind == Kind::any_run) continue;
      token->kind = Kind::any_run;
    } else if (c == U'?') {
      token->kind = Kind::any_one;
    } else if (c == U'[') {
      token->kind = Kind::set;
      if (pos < source.size() && source[pos] == '!') {
        token->negated = true;
        ++pos;
      }
      bool closed = false;
      bool first = true;
      while (pos < source.size()) {
        char32_t lo = next_code_point(source, pos);
        // A "]" right after the opening bracket is a member, not the end.
        if (lo == U']' && !first) {
          closed = true;
          break;
        }
        first = false;
        char32_t hi = lo;
        if (pos + 1 < source.size() && source[pos] == '-' && source[pos + 1] != ']') {
          ++pos;
          hi = next_code_point(source, pos);
          if (hi < lo) {
            return std::unexpected("invalid range in pattern `" + std::string(source) + "` at " +
                                   std::to_string(start));
          }
        }
        token->ranges.emplace_back(lo, hi);
      }
      if (!closed) {
        return std::unexpected("unclosed character class in pattern `" + std::string(source) +
                               "` at " + std::to_string(start));
      }
    } else {
      token->ch = c;
    }
    pattern.tokens_.push_back(std::move(token));
  }
  return pattern;
}

bool GlobPattern::matches(std::string_view text) const {
  // Greedy matching with one backtrack point: the last star seen. A later star makes earlier
  // backtrack points unnecessary, so this is linear in practice and never exponential.
  std::size_t t = 0;       // token index
  std::size_t pos = 0;     // byte offset in text
  std::size_t star_t = tokens_.size();
  std::size_t star_pos = 0;
  while (true) {
    if (t < tokens_.size() && tokens_[t]->kind == Token::Kind::any_run) {
      star_t = t++;
      star_pos = pos;
      continue;
    }
    if (pos == text.size()) {
      if (t == tokens_.size()) return true;
    } else if (t < tokens_.size()) {
      std::size_t next = pos;
      char32_t c = next_code_point(text, next);
      if (tokens_[t]->accepts(c)) {
        ++t;
        pos = next;
        continue;
      }
    }
    // Mismatch: let the last star swallow one more character and retry after it.
    if (star_t == tokens_.size() || star_pos == text.size()) return false;
    next_code_point(text, star_pos);
    t = star_t + 1;
    pos = star_pos;
  }
}

}  // namespace shell
