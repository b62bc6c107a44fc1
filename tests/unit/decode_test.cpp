// Text arguments becoming Unicode and raw paths.
#include <gtest/gtest.h>

#include <optional>

#include "host/decode.h"
#include "platform/utf.h"
#include "support/fake_server.h"

namespace {

using fake::text_arg;

// A path_char text as UTF-8.
std::string utf8_of(const blobdepot::platform::path_char* text) {
  std::size_t n = 0;
  while (text[n] != 0) ++n;
  if constexpr (sizeof(blobdepot::platform::path_char) == 1) {
    return std::string(reinterpret_cast<const char*>(text), n);
  }
  std::string out(n * blobdepot::max_growth, '\0');
  out.resize(blobdepot::transcode(text, n, out.data()));
  return out;
}

// The decoded path as UTF-8, or nullopt when absent.
std::optional<std::string> decoded(const blobdepot::PARAMDSC* d) {
  blobdepot::owned_names names;
  EXPECT_EQ(blobdepot::decode_argument(d, false, names), 0);
  if (!names.path) return std::nullopt;
  return utf8_of(names.path.get());
}

// The second name kept for a load or a remove, or "<none>".
std::string second(const blobdepot::PARAMDSC* d) {
  blobdepot::owned_names names;
  EXPECT_EQ(blobdepot::decode_argument(d, true, names), 0);
  return names.second ? utf8_of(names.second.get()) : std::string("<none>");
}

constexpr bool names_are_bytes = sizeof(blobdepot::platform::path_char) == 1;

TEST(DecodePath, UnusableArgumentsAreAbsent) {
  auto no_address = text_arg::varying("/tmp/x");
  no_address.dsc.dsc_address = nullptr;
  auto null_flag = text_arg::null_text("/tmp/x");  // readable text behind it all the same
  auto integer = text_arg::integer(42);
  auto short0 = text_arg::varying("", 0, 0);
  auto short1 = text_arg::varying("", 0, 1);
  auto unknown_type = text_arg::fixed("/tmp/x");
  unknown_type.dsc.dsc_dtype = 4;
  EXPECT_EQ(decoded(nullptr), std::nullopt);
  for (text_arg* a : {&no_address, &null_flag, &integer, &short0, &short1, &unknown_type}) {
    EXPECT_EQ(decoded(a->get()), std::nullopt) << int(a->dsc.dsc_dtype) << "/" << a->dsc.dsc_length;
  }
}

TEST(DecodePath, TextsOfEachType) {
  struct text_case {
    const char* what;
    text_arg arg;
    std::string expected;
  };
  text_case cases[] = {
      {"fixed keeps trailing spaces", text_arg::fixed("C:/a.txt", 20), "C:/a.txt            "},
      {"fixed of length 0 is empty", text_arg::fixed("", 0), ""},
      {"cstring", text_arg::cstring("/srv/doc.pdf"), "/srv/doc.pdf"},
      {"cstring starting with zero is empty", text_arg::cstring(std::string("\0abc", 4)), ""},
      {"empty varying is empty", text_arg::varying(""), ""},
      {"varying", text_arg::varying("/srv/a b.txt"), "/srv/a b.txt"},
      {"stored length over declared is cut", text_arg::varying("abcdef", 6, 5), "abc"},
      {"stored length under declared wins", text_arg::varying("abcdef", 2), "ab"},
      {"zero byte ends the text", text_arg::fixed(std::string("ab\0cd", 5)), "ab"},
      {"cstring is cut at its declared length", text_arg::cstring("abcdef"), "abcdef"},
      {"UTF-8 passes whole", text_arg::varying("/srv/\xC3\xA9t\xC3\xA9/\xE2\x82\xAC.txt"),
       "/srv/\xC3\xA9t\xC3\xA9/\xE2\x82\xAC.txt"},
      // Never a name made of U+FFFD: the bytes, or their code-page reading.
      {"bytes that are not UTF-8", text_arg::varying("caf\xE9.txt"),
       names_are_bytes ? "caf\xE9.txt" : "caf\xC3\xA9.txt"},
  };
  cases[9].arg.dsc.dsc_length = 3;  // a zero-terminated text longer than declared
  cases[9].expected = "abc";
  for (auto& c : cases) {
    // An empty text gives no path at all.
    EXPECT_EQ(decoded(c.arg.get()).value_or(""), c.expected) << c.what;
  }
}

TEST(DecodePath, CharacterSetIsNeverConsulted) {
  auto arg = text_arg::varying("\xC3\xA9");
  arg.dsc.dsc_sub_type = 21;  // declared in some single-byte character set
  arg.dsc.dsc_scale = 5;
  EXPECT_EQ(decoded(arg.get()), std::optional<std::string>("\xC3\xA9"));
}

TEST(DecodePath, LongestArgument) {
  const std::string long_text(65533, 'x');
  auto arg = text_arg::varying(long_text);
  EXPECT_EQ(decoded(arg.get()), std::optional<std::string>(long_text));
  auto fixed = text_arg::fixed(std::string(65535, 'y'));
  EXPECT_EQ(decoded(fixed.get())->size(), 65535u);
}

// A second name only where the bytes are UTF-8 that is not ASCII and names
// are UTF-16: their reading in the code page (1252 under Wine).
TEST(DecodePath, SecondNames) {
  auto utf8 = text_arg::varying("caf\xC3\xA9.txt");
  auto ascii = text_arg::fixed("a\\b", 6);
  auto latin1 = text_arg::varying("caf\xE9.txt");
  EXPECT_EQ(second(utf8.get()), names_are_bytes ? "<none>" : "caf\xC3\x83\xC2\xA9.txt");
  EXPECT_EQ(second(ascii.get()), "<none>");
  EXPECT_EQ(second(latin1.get()), "<none>");
  blobdepot::owned_names names;
  EXPECT_EQ(blobdepot::decode_argument(utf8.get(), false, names), 0);
  EXPECT_FALSE(names.second);
}

// Malformed UTF-8 gives one U+FFFD per maximal malformed subpart.
TEST(Transcode, Utf8ReplacesEachMaximalSubpart) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct utf_case {
    std::string in;
    std::string out;
  };
  const utf_case cases[] = {
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + fffd + fffd + fffd + "b" + fffd + "c" + fffd + fffd + "d"},
      {"\xC0\xAF", fffd + fffd},                      // overlong
      {"\xE0\x80\x80", fffd + fffd + fffd},           // overlong three-byte
      {"\xED\xA0\x80", fffd + fffd + fffd},           // a surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // past U+10FFFF
      {"\xF5", fffd},
      {"\xE2\x82", fffd},        // cut short at the end
      {"\xE2\x82x", fffd + "x"},  // cut short before ASCII
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    std::string out(c.in.size() * 3, '\0');
    const std::size_t counted = blobdepot::transcode(c.in.data(), c.in.size(), static_cast<char*>(nullptr));
    out.resize(blobdepot::transcode(c.in.data(), c.in.size(), out.data()));
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(counted, out.size());  // both passes agree
  }
}

TEST(Transcode, Utf8ToUtf16AndBack) {
  const std::string in = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xFF";
  std::u16string wide(in.size(), u'\0');
  wide.resize(blobdepot::transcode(in.data(), in.size(), wide.data()));
  EXPECT_EQ(wide, u"a\u00E9\u20AC\U0001F600\uFFFD");

  // Unpaired surrogates become U+FFFD on the way back.
  const std::u16string broken = {u'x', 0xD800, u'y', 0xDC00, 0xD83D};
  std::string out(broken.size() * 3, '\0');
  out.resize(blobdepot::transcode(broken.data(), broken.size(), out.data()));
  EXPECT_EQ(out, "x\xEF\xBF\xBDy\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
