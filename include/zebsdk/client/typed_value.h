/// \file
/// Typed values over the store's texts: what Store::get<T> and Store::set<T>
/// store, in one encoding each, readable as is wherever the text is shown
/// (zebcfg prints it unchanged):
///
///     integers        decimal, optional leading '-', no spaces: "-42"
///     bool            "true" or "false" (reading also takes "1" and "0")
///     floating point  the shortest decimal text that reads back to the same
///                     number, '.' as the decimal point whatever the locale:
///                     "0.1", "1e+300", "inf", "-inf", "nan"
///     list of texts   a JSON array of JSON strings: ["a","b \"quoted\""]
///
/// A text that is not in the type's encoding (or an integer out of the
/// type's range) decodes as nothing, and get<T> then gives the default.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <locale>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

namespace zebsdk {
namespace client {

/// The one text encoding of values of type T (see the file's list). Only the
/// specializations below exist: a type without one has no encoding, and
/// `get<T>` and `set<T>` do not take it.
template <typename T, typename = void>
struct ValueCodec;

/// bool as "true" or "false"; reading also takes "1" and "0".
template <>
struct ValueCodec<bool> {
  /// "true" or "false".
  static std::string encode(bool value) { return value ? "true" : "false"; }
  /// nullopt for any other text (no case folding, no spaces).
  static std::optional<bool> decode(std::string_view text) {
    if (text == "true" || text == "1") return true;
    if (text == "false" || text == "0") return false;
    return std::nullopt;
  }
};

/// Every integer type but bool, in decimal.
template <typename T>
struct ValueCodec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  /// Decimal, '-' for a negative value, no spaces or '+'.
  static std::string encode(T value) { return std::to_string(value); }
  /// nullopt unless the whole text is such a number and it fits in T (a
  /// leading '+', spaces or trailing characters are refused, not skipped).
  static std::optional<T> decode(std::string_view text) {
    if (text.empty() || text.front() == '+') return std::nullopt;
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
  }
};

/// float, double and long double, in a text that does not depend on the
/// locale and reads back to the same number.
template <typename T>
struct ValueCodec<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  /// A text that reads back to exactly the same number (the shortest such,
  /// "0.1", where the standard library converts floating point with
  /// std::to_chars), or "nan", "inf", "-inf".
  static std::string encode(T value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value);
    if (ec == std::errc()) return std::string(buffer, end);
#endif
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(std::numeric_limits<T>::max_digits10);
    out << value;
    return out.str();
  }
  /// nullopt unless the whole text is a number ('.' as the decimal point,
  /// no leading '+' or space) or one of "nan", "inf", "-inf"; a finite text
  /// too large for T is refused rather than read as infinity.
  static std::optional<T> decode(std::string_view text) {
    if (text == "nan") return std::numeric_limits<T>::quiet_NaN();
    if (text == "inf") return std::numeric_limits<T>::infinity();
    if (text == "-inf") return -std::numeric_limits<T>::infinity();
    if (text.empty() || text.front() == '+' || text.front() == ' ') return std::nullopt;
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
#else
    std::istringstream in{std::string(text)};
    in.imbue(std::locale::classic());
    T value{};
    in >> value;
    if (in.fail() || in.peek() != std::char_traits<char>::eof() || !std::isfinite(value)) return std::nullopt;
    return value;
#endif
  }
};

/// A list of texts as a JSON array of JSON strings, so that an item may hold
/// any character but NUL (commas and quotes included).
template <>
struct ValueCodec<std::vector<std::string>> {
  /// A compact array, ["a","b"]; '"', '\\' and control characters escaped.
  static std::string encode(const std::vector<std::string>& items) {
    std::string text = "[";
    for (size_t i = 0; i < items.size(); ++i) {
      if (i > 0) text += ',';
      appendString(&text, items[i]);
    }
    text += ']';
    return text;
  }

  /// nullopt unless the whole text is an array of strings (white space
  /// between tokens allowed); an item that would hold a NUL ("\u0000") or a
  /// lone surrogate is refused.
  static std::optional<std::vector<std::string>> decode(std::string_view text) {
    std::vector<std::string> items;
    size_t at = 0;
    skipSpace(text, &at);
    if (at >= text.size() || text[at] != '[') return std::nullopt;
    ++at;
    skipSpace(text, &at);
    if (at < text.size() && text[at] == ']') {
      ++at;
    } else {
      for (;;) {
        std::string item;
        if (!readString(text, &at, &item)) return std::nullopt;
        items.push_back(std::move(item));
        skipSpace(text, &at);
        if (at < text.size() && text[at] == ',') {
          ++at;
          skipSpace(text, &at);
          continue;
        }
        if (at < text.size() && text[at] == ']') {
          ++at;
          break;
        }
        return std::nullopt;
      }
    }
    skipSpace(text, &at);
    if (at != text.size()) return std::nullopt;
    return items;
  }

 private:
  static void appendString(std::string* out, std::string_view s) {
    *out += '"';
    for (const char c : s) {
      const auto u = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        *out += '\\';
        *out += c;
      } else if (c == '\n') {
        *out += "\\n";
      } else if (c == '\t') {
        *out += "\\t";
      } else if (c == '\r') {
        *out += "\\r";
      } else if (u < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof(escaped), "\\u%04x", u);
        *out += escaped;
      } else {
        *out += c;
      }
    }
    *out += '"';
  }

  static void skipSpace(std::string_view text, size_t* at) {
    while (*at < text.size() &&
           (text[*at] == ' ' || text[*at] == '\t' || text[*at] == '\n' || text[*at] == '\r'))
      ++*at;
  }

  static bool hex4(std::string_view text, size_t at, uint32_t* value) {
    if (at + 4 > text.size()) return false;
    uint32_t v = 0;
    for (size_t i = at; i < at + 4; ++i) {
      const char c = text[i];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    *value = v;
    return true;
  }

  static void appendUtf8(std::string* out, uint32_t cp) {
    if (cp < 0x80) {
      *out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      *out += static_cast<char>(0xC0 | (cp >> 6));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *out += static_cast<char>(0xE0 | (cp >> 12));
      *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *out += static_cast<char>(0xF0 | (cp >> 18));
      *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  static bool readString(std::string_view text, size_t* at, std::string* out) {
    size_t i = *at;
    if (i >= text.size() || text[i] != '"') return false;
    ++i;
    while (i < text.size()) {
      const char c = text[i];
      if (c == '"') {
        *at = i + 1;
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        *out += c;
        ++i;
        continue;
      }
      if (++i >= text.size()) return false;
      const char e = text[i++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          *out += e;
          break;
        case 'b':
          *out += '\b';
          break;
        case 'f':
          *out += '\f';
          break;
        case 'n':
          *out += '\n';
          break;
        case 'r':
          *out += '\r';
          break;
        case 't':
          *out += '\t';
          break;
        case 'u': {
          uint32_t cp = 0;
          if (!hex4(text, i, &cp)) return false;
          i += 4;
          if (cp >= 0xD800 && cp < 0xDC00) {
            uint32_t low = 0;
            if (i + 1 >= text.size() || text[i] != '\\' || text[i + 1] != 'u' || !hex4(text, i + 2, &low) ||
                low < 0xDC00 || low >= 0xE000)
              return false;
            i += 6;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            return false;
          }
          // A NUL cannot travel through the store's texts.
          if (cp == 0) return false;
          appendUtf8(out, cp);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }
};

/// True for the types get<T> and set<T> take: those with a ValueCodec.
template <typename T, typename = void>
struct HasValueCodec : std::false_type {};
template <typename T>
struct HasValueCodec<T, std::void_t<decltype(ValueCodec<T>::decode(std::string_view()))>> : std::true_type {};

}  // namespace client
}  // namespace zebsdk
