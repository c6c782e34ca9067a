#include "json_codec.h"

#include <set>

namespace zebcfg {
namespace {

constexpr const char* kFormat = "zebcfg-export";
constexpr int kVersion = 1;
// The NUL is added as a counted character because a literal that starts with NUL would convert to
// an empty string.
const std::string kHexKeyPrefix = std::string(1, '\0') + "hex:";

// The strict handler throws on bytes that are not UTF-8, so callers pass names through encodeKey
// first or use text that came out of the parser.
std::string dumpText(const std::string& utf8) {
  return Json(utf8).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

// A readable path for messages: /subdbs/<name>/<key>, names as JSON strings
// (they may hold anything).
std::string memberPath(const std::string& subDb, const std::string* key = nullptr) {
  std::string path = "subdbs/" + dumpText(subDb);
  if (key) path += "/" + dumpText(*key);
  return path;
}

// The parser quotes what it last read, which in a binary file is anything.
std::string printable(const std::string& text) {
  std::string out;
  for (char c : text) out.push_back(c >= 0x20 && c < 0x7F ? c : '?');
  return out;
}

}  // namespace

// Decodes each character to its code point cp and checks the result, not only the bit patterns. C3
// A9 gives (3 << 6) | 0x29 = 0xE9 and passes; C0 80 has a valid pattern but gives 0, which fits in
// one byte, so it is refused. Empty input is valid.
bool isValidUtf8(const std::string& bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
      return false;
    i += len;
  }
  return true;
}

std::string toHex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0x0F]);
  }
  return out;
}

// bytes is written only on success, so the caller's value survives a failed decode. Two digits
// make one byte: "c3" gives (12 << 4) | 3 = 0xC3.
bool fromHex(const std::string& hex, std::string* bytes) {
  if (hex.size() % 2 != 0) return false;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]);
    const int lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>((hi << 4) | lo));
  }
  *bytes = std::move(out);
  return true;
}

Json encodeBytes(const std::string& bytes) {
  if (isValidUtf8(bytes)) return Json(bytes);
  return Json{{"hex", toHex(bytes)}};
}

bool decodeBytes(const Json& value, std::string* bytes, std::string* error) {
  if (value.is_string()) {
    *bytes = value.get<std::string>();
    return true;
  }
  // Exactly one member is allowed, so an object with extra members is refused. contains must come
  // before the lookup, because operator[] on a const Json may not be given an absent key.
  if (value.is_object() && value.size() == 1 && value.contains("hex") && value["hex"].is_string()) {
    const std::string hex = value["hex"].get<std::string>();
    if (fromHex(hex, bytes)) return true;
    *error = hex.size() % 2 != 0 ? "\"hex\": odd number of hex digits"
                                 : "\"hex\": a character that is not a hex digit (0-9, a-f)";
    return false;
  }
  *error = "a value must be a string or {\"hex\": \"...\"}";
  return false;
}

std::string encodeKey(const std::string& bytes) {
  if (isValidUtf8(bytes)) return bytes;
  return kHexKeyPrefix + toHex(bytes);
}

bool decodeKey(const std::string& name, std::string* bytes, std::string* error) {
  if (name.compare(0, kHexKeyPrefix.size(), kHexKeyPrefix) != 0) {
    *bytes = name;
    return true;
  }
  const std::string hex = name.substr(kHexKeyPrefix.size());
  if (fromHex(hex, bytes)) return true;
  *error = hex.size() % 2 != 0 ? "a name beginning with \\u0000hex: has an odd number of hex digits after it"
                               : "a name beginning with \\u0000hex: has a character that is not a hex digit";
  return false;
}

std::string quoteName(const std::string& bytes) {
  // Keys may be thousands of bytes long; a message needs only their start.
  constexpr size_t kShown = 80;
  if (bytes.size() <= kShown) return dumpText(encodeKey(bytes));
  // The cut counts bytes: with 79 ASCII characters and then a two-byte one, it leaves half a
  // character at the end, and the loop drops that byte and shows 79. For bytes that are not UTF-8
  // as a whole the loop does nothing.
  std::string shown = bytes.substr(0, kShown);
  // Cut before a character split in two, so that text stays text.
  while (isValidUtf8(bytes) && !isValidUtf8(shown)) shown.pop_back();
  return dumpText(encodeKey(shown)) + "...";
}

void ExportWriter::begin() {
  out_ << "{\n  \"format\": " << dumpText(kFormat) << ",\n  \"version\": " << kVersion
       << ",\n  \"subdbs\": {";
  firstSubDb_ = true;
}

void ExportWriter::beginSubDb(const std::string& name) {
  // The separator goes before each member but the first, since the writer cannot know whether
  // another one follows.
  out_ << (firstSubDb_ ? "\n" : ",\n") << "    " << dumpText(encodeKey(name)) << ": {";
  firstSubDb_ = false;
  firstPair_ = true;
}

void ExportWriter::pair(const std::string& key, const std::string& value) {
  out_ << (firstPair_ ? "\n" : ",\n") << "      " << dumpText(encodeKey(key)) << ": "
       << encodeBytes(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  firstPair_ = false;
}

void ExportWriter::endSubDb() {
  out_ << (firstPair_ ? "}" : "\n    }");
}

void ExportWriter::end() {
  out_ << (firstSubDb_ ? "}\n}\n" : "\n  }\n}\n");
}

namespace {

// The document, refused when it is no JSON or when one object names a
// member twice (all but one value would be lost without a word).
bool parseWithoutDuplicates(const std::string& text, Json* doc, std::string* error) {
  std::vector<std::set<std::string>> open;
  std::string duplicate;
  Json::parser_callback_t noteKeys = [&](int, Json::parse_event_t event, Json& parsed) {
    using E = Json::parse_event_t;
    if (event == E::object_start) open.emplace_back();
    if (event == E::object_end && !open.empty()) open.pop_back();
    if (event == E::key && !open.empty() && !open.back().insert(parsed.get<std::string>()).second &&
        duplicate.empty())
      duplicate = parsed.get<std::string>();
    return true;
  };
  try {
    *doc = Json::parse(text, noteKeys);
  } catch (const nlohmann::json::parse_error& e) {
    *error = "not valid JSON: syntax error at byte " + std::to_string(e.byte) + " (counting from 1; " +
             printable(e.what()) + ")";
    return false;
  }
  if (!duplicate.empty()) {
    *error = "the member name " + dumpText(duplicate) + " appears twice in one object";
    return false;
  }
  return true;
}

// The top level: the format's name, its version, and an object of
// sub-databases.
bool checkEnvelope(const Json& doc, std::string* error) {
  if (!doc.is_object() || !doc.contains("format") || doc["format"] != kFormat) {
    *error = "not a zebcfg export: the top level needs \"format\": \"zebcfg-export\"";
    return false;
  }
  if (!doc.contains("version") || !doc["version"].is_number_integer() || doc["version"] != kVersion) {
    *error = "unsupported export version (this zebcfg reads version 1)";
    return false;
  }
  if (!doc.contains("subdbs") || !doc["subdbs"].is_object()) {
    *error = "\"subdbs\" must be an object of sub-databases";
    return false;
  }
  return true;
}

// One sub-database's name and pairs, decoded to their bytes.
bool decodeSubDb(const std::string& encodedName, const Json& pairs, SubDbContents* contents,
                 std::string* error) {
  std::string why;
  if (!decodeKey(encodedName, &contents->name, &why)) {
    *error = memberPath(encodedName) + ": " + why;
    return false;
  }
  if (!pairs.is_object()) {
    *error = memberPath(encodedName) + ": a sub-database must be an object of key/value pairs";
    return false;
  }
  contents->pairs.reserve(pairs.size());
  for (const auto& [encodedKey, value] : pairs.items()) {
    std::string key, bytes;
    if (!decodeKey(encodedKey, &key, &why) || !decodeBytes(value, &bytes, &why)) {
      *error = memberPath(encodedName, &encodedKey) + ": " + why;
      return false;
    }
    contents->pairs.emplace_back(std::move(key), std::move(bytes));
  }
  return true;
}

}  // namespace

bool parseExport(const std::string& text, std::vector<SubDbContents>* out, std::string* error) {
  Json doc;
  if (!parseWithoutDuplicates(text, &doc, error) || !checkEnvelope(doc, error)) return false;
  out->clear();
  for (const auto& [encodedName, pairs] : doc["subdbs"].items()) {
    SubDbContents contents;
    if (!decodeSubDb(encodedName, pairs, &contents, error)) return false;
    out->push_back(std::move(contents));
  }
  return true;
}

}  // namespace zebcfg
