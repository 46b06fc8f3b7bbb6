/*
 * Checks shell::parse_url against tables of inputs, covering three cases. Accepted URLs must split
 * into scheme, host, port, path, query and fragment with browser-style normalisation. Rejected
 * ones must fail with an error naming the fault. Accepted URLs must also write out through
 * to_string and origin and parse back equal. Each table row is traced with SCOPED_TRACE, so a
 * failure names its input.
 */
#include "shell/context.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// `expected` is braced positionally as scheme, host, port, path, query, fragment, the order the
// loop below compares them.
struct GoodCase {
  std::string input;
  shell::Url expected;
};

TEST(ParseUrl, SplitsAndNormalisesAbsoluteUrls) {
  using P = std::optional<std::uint16_t>;
  // A port equal to the scheme's default becomes empty (P{}): 80 for http and ws, 443 for https
  // and wss, 21 for ftp. A leading zero is dropped, so 08080 is kept as 8080. For the encoded
  // dots, "/a/%2e%2E/b/.%2e/c" pops "a" at the first "..", then "b" at the second, leaving "/c".
  // The decimal host 2130706433 is 0x7F000001, i.e. 127.0.0.1.
  const GoodCase cases[] = {
      {"http://localhost:5173/", {"http", "localhost", 5173, "/", "", ""}},
      {"HTTP://LocalHost:80", {"http", "localhost", P{}, "/", "", ""}},
      {"https://example.com:443/a/b?x=1#top", {"https", "example.com", P{}, "/a/b", "x=1", "top"}},
      {"https://example.com:8443", {"https", "example.com", 8443, "/", "", ""}},
      {"ws://h:80/s", {"ws", "h", P{}, "/s", "", ""}},
      {"wss://h:443", {"wss", "h", P{}, "/", "", ""}},
      {"ftp://h:21/f", {"ftp", "h", P{}, "/f", "", ""}},
      {"http://h:/", {"http", "h", P{}, "/", "", ""}},
      {"http://h:08080/", {"http", "h", 8080, "/", "", ""}},
      {"  http://h/\t\n  ", {"http", "h", P{}, "/", "", ""}},
      {"ht\ntp://h/p", {"http", "h", P{}, "/p", "", ""}},
      // Dot segments, also percent-encoded, and backslashes in special URLs.
      {"http://h/a/./b/../c", {"http", "h", P{}, "/a/c", "", ""}},
      {"http://h/a/b/..", {"http", "h", P{}, "/a/", "", ""}},
      {"http://h/a/.", {"http", "h", P{}, "/a/", "", ""}},
      {"http://h/../../x", {"http", "h", P{}, "/x", "", ""}},
      {"http://h/a/%2e%2E/b/.%2e/c", {"http", "h", P{}, "/c", "", ""}},
      {"http://h\\a\\..\\b", {"http", "h", P{}, "/b", "", ""}},
      {"http://h/a..b/.c", {"http", "h", P{}, "/a..b/.c", "", ""}},
      // Lenient slashes after a special scheme, as browsers have it.
      {"http:h/p", {"http", "h", P{}, "/p", "", ""}},
      {"http:///h", {"http", "h", P{}, "/", "", ""}},
      // Credentials are dropped; the host after the last "@" counts.
      {"http://user:pw@h:81/", {"http", "h", 81, "/", "", ""}},
      {"http://a@b@c/", {"http", "c", P{}, "/", "", ""}},
      // Encoding of spaces and other bytes outside each part's set.
      {"http://h/a b?c d#e f", {"http", "h", P{}, "/a%20b", "c%20d", "e%20f"}},
      {"http://h/?'", {"http", "h", P{}, "/", "%27", ""}},
      {"http://h/caf\xc3\xa9", {"http", "h", P{}, "/caf%C3%A9", "", ""}},
      {"http://h/#a#b", {"http", "h", P{}, "/", "", "a#b"}},
      {"http://h/p#f?q", {"http", "h", P{}, "/p", "", "f?q"}},
      {"http://h?q", {"http", "h", P{}, "/", "q", ""}},
      // Host forms: percent-decoded, IPv4 in any WHATWG notation, IPv6 compressed.
      {"http://EX%41MPLE.com/", {"http", "example.com", P{}, "/", "", ""}},
      {"http://127.1/", {"http", "127.0.0.1", P{}, "/", "", ""}},
      {"http://0x7f.0.0.1/", {"http", "127.0.0.1", P{}, "/", "", ""}},
      {"http://2130706433/", {"http", "127.0.0.1", P{}, "/", "", ""}},
      {"http://0177.0.0.1./", {"http", "127.0.0.1", P{}, "/", "", ""}},
      {"http://[::1]:5173/", {"http", "[::1]", 5173, "/", "", ""}},
      {"http://[0:0:0:0:0:0:0:1]/", {"http", "[::1]", P{}, "/", "", ""}},
      {"http://[2001:DB8:0:0:1:0:0:1]/", {"http", "[2001:db8::1:0:0:1]", P{}, "/", "", ""}},
      {"http://[::ffff:192.168.0.1]/", {"http", "[::ffff:c0a8:1]", P{}, "/", "", ""}},
      {"http://[1:0::]/", {"http", "[1::]", P{}, "/", "", ""}},
      // file URLs: empty host allowed, "localhost" means none.
      {"file:///tmp/a.txt", {"file", "", P{}, "/tmp/a.txt", "", ""}},
      {"file://localhost/etc", {"file", "", P{}, "/etc", "", ""}},
      {"file:/x/../y", {"file", "", P{}, "/y", "", ""}},
      // Other schemes keep their host and path as written.
      {"mailto:Someone@Example.com", {"mailto", "", P{}, "Someone@Example.com", "", ""}},
      {"foo://Host:80/a/../b", {"foo", "Host", 80, "/b", "", ""}},
      {"foo://h", {"foo", "h", P{}, "", "", ""}},
      {"app-x+y.z:/p/./q", {"app-x+y.z", "", P{}, "/p/q", "", ""}},
      {"data:text/plain,a b", {"data", "", P{}, "text/plain,a b", "", ""}},
      // Without "//" a host name before ":" reads as a scheme, as in browsers.
      {"localhost:5173/", {"localhost", "", P{}, "5173/", "", ""}},
  };
  // ASSERT inside the loop returns from the whole test, so a URL that fails to parse hides the
  // rows after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto parsed = shell::parse_url(c.input);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->scheme, c.expected.scheme);
    EXPECT_EQ(parsed->host, c.expected.host);
    EXPECT_EQ(parsed->port, c.expected.port);
    EXPECT_EQ(parsed->path, c.expected.path);
    EXPECT_EQ(parsed->query, c.expected.query);
    EXPECT_EQ(parsed->fragment, c.expected.fragment);
  }
}

// Each row's `word` need only appear somewhere in the error text, e.g. "range" for a port above
// 65535.
TEST(ParseUrl, RejectsWhatBrowsersReject) {
  const struct {
    std::string input;
    std::string word;  // part of the error text
  } cases[] = {
      {"", "relative"},
      {"1http://h/", "relative"},  // a scheme starts with a letter
      {"//localhost/", "relative"},
      {"/index.html", "relative"},
      {"5173://h/", "relative"},
      {"http//h/", "relative"},
      {"http://localhost:99999/", "range"},
      {"http://localhost:65536/", "range"},
      {"http://localhost:12ab/", "port"},
      {"http://localhost:-1/", "port"},
      {"http://h:1:2/", "port"},
      {"http:///", "empty host"},
      {"http://:80/", "empty host"},
      {"http://user@/", "empty host"},
      {"http://a b/", "domain"},
      {"http://a%20b/", "domain"},
      {"http://a<b/", "domain"},
      {"http://a^b/", "domain"},
      {"http://caf\xc3\xa9.com/", "international"},
      {"http://1.2.3.256/", "IPv4"},
      {"http://1.2.3.4.5/", "IPv4"},
      {"http://example.0x/", "IPv4"},
      {"http://09.1/", "IPv4"},
      {"http://[::1/", "IPv6"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "IPv6"},
      {"http://[1::2::3]/", "IPv6"},
      {"http://[:1]/", "IPv6"},
      {"http://[1:2]/", "IPv6"},
      {"http://[::1.2.3.256]/", "IPv6"},
      {"http://[g::]/", "IPv6"},
      {"file://host:80/", "domain"},
      {"foo://a b/", "host"},
      {"foo://:1/", "empty host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto parsed = shell::parse_url(c.input);
    // The streamed message is built only when the assertion fails, that is when parsing succeeded,
    // so the dereference has a value.
    ASSERT_FALSE(parsed.has_value()) << parsed->to_string();
    EXPECT_NE(parsed.error().find(c.word), std::string::npos) << parsed.error();
  }
}

TEST(ParseUrl, WritesUrlsOutAgainInCanonicalForm) {
  const struct {
    std::string input;
    std::string text;
    std::string origin;
    std::optional<std::uint16_t> port;
  } cases[] = {
      {"http://localhost:5173/", "http://localhost:5173/", "http://localhost:5173", 5173},
      {"HTTP://LocalHost:80", "http://localhost/", "http://localhost", 80},
      {"https://h/a?b#c", "https://h/a?b#c", "https://h", 443},
      {"wss://h:444/", "wss://h:444/", "wss://h:444", 444},
      {"ftp://h/", "ftp://h/", "ftp://h", 21},
      {"http://[::1]:8080/x", "http://[::1]:8080/x", "http://[::1]:8080", 8080},
      {"file:///tmp/x", "file:///tmp/x", "file://", std::nullopt},
      {"mailto:a@b", "mailto:a@b", "mailto://", std::nullopt},
      {"foo://h:7/p", "foo://h:7/p", "foo://h:7", 7},
      {"foo:/.//p", "foo:/.//p", "foo://", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto parsed = shell::parse_url(c.input);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->to_string(), c.text);
    EXPECT_EQ(parsed->origin(), c.origin);
    EXPECT_EQ(parsed->port_or_default(), c.port);
    // The written form parses back to the same URL.
    auto again = shell::parse_url(parsed->to_string());
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(*again, *parsed);
  }
}

}  // namespace
