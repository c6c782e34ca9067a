// How store bytes travel through JSON, and the export document.
//
// Values: bytes that are valid UTF-8 become a JSON string (control bytes and
// NUL as \u escapes); any other bytes become {"hex": "<lower-case hex>"}.
// Names and keys: JSON object member names must be text, so bytes that are not
// valid UTF-8 become the member name "\u0000hex:<lower-case hex>". The SDK's
// names and keys are NUL-terminated texts and can never begin with a NUL, so
// that form never collides with a real key. Both forms decode to the exact
// original bytes.
//
// Export document:
//   {"format": "zebcfg-export", "version": 1,
//    "subdbs": {"<name>": {"<key>": <value>, ...}, ...}}
// Sub-databases and pairs appear in the store's order.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace zebcfg {

// Sorted members (std::map): parsing a large sub-database stays n log n.
using Json = nlohmann::json;

bool isValidUtf8(const std::string& bytes);
std::string toHex(const std::string& bytes);
// False for an odd length or a character that is not a hex digit.
bool fromHex(const std::string& hex, std::string* bytes);

Json encodeBytes(const std::string& bytes);
// False (with a message) for anything but a string or {"hex": "..."}.
bool decodeBytes(const Json& value, std::string* bytes, std::string* error);
std::string encodeKey(const std::string& bytes);
bool decodeKey(const std::string& name, std::string* bytes, std::string* error);
// A name or key for messages: its member-name form as a JSON string, so that
// any byte shows escaped.
std::string quoteName(const std::string& bytes);

// Writes the export document piece by piece, so that a large store never has
// to be held as one JSON tree.
class ExportWriter {
 public:
  explicit ExportWriter(std::ostream& out) : out_(out) {}
  void begin();
  void beginSubDb(const std::string& name);
  void pair(const std::string& key, const std::string& value);
  void endSubDb();
  void end();

 private:
  std::ostream& out_;
  bool firstSubDb_ = true;
  bool firstPair_ = true;
};

struct SubDbContents {
  std::string name;
  std::vector<std::pair<std::string, std::string>> pairs;  // exact bytes
};

// Parses and checks a whole export document. On failure the message names
// the place: the byte position for a JSON syntax error, the member path for a
// document of the wrong shape.
bool parseExport(const std::string& text, std::vector<SubDbContents>* out, std::string* error);

}  // namespace zebcfg
