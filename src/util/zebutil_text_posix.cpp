// UTF-8 <-> UTF-16 conversion over iconv: measure, allocate zero-filled,
// convert. glibc's UTF-8 decoder refuses malformed, overlong and surrogate
// sequences, its UTF-16 decoder unpaired surrogates.
#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>

#include "util/zebutil.h"

namespace zebutil {
namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr const char* kUtf16 = "UTF-16BE";
#else
constexpr const char* kUtf16 = "UTF-16LE";
#endif

// Owns one conversion descriptor (they are not shareable between threads).
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
  ~Converter() {
    if (valid()) ::iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts size input bytes into out (capacity bytes), or only counts the
  // output when out is null. Gives the output size, or -1 for invalid input
  // or an output that does not fit.
  long long run(const char* input, size_t size, char* out, size_t capacity) {
    ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // initial state
    char* in = const_cast<char*>(input);
    size_t inLeft = size;
    char scratch[1024];
    long long total = 0;
    while (inLeft > 0) {
      char* dst = out ? out + total : scratch;
      size_t room = out ? capacity - static_cast<size_t>(total) : sizeof scratch;
      size_t before = room;
      size_t rc = ::iconv(cd_, &in, &inLeft, &dst, &room);
      total += static_cast<long long>(before - room);
      if (rc != static_cast<size_t>(-1)) continue;
      if (errno != E2BIG || out || before == room) return -1;
    }
    return total;
  }

 private:
  iconv_t cd_;
};

// The whole conversion of size input bytes (terminator included).
template <typename Out>
bool convert(const char* to, const char* from, const char* input, size_t size, Out** out) {
  Converter converter(to, from);
  if (!converter.valid()) return false;
  long long measured = converter.run(input, size, nullptr, 0);
  if (measured <= 0) return false;
  void* buffer = std::calloc(static_cast<size_t>(measured), 1);
  if (!buffer) throw std::bad_alloc();
  *out = static_cast<Out*>(buffer);
  return converter.run(input, size, static_cast<char*>(buffer), static_cast<size_t>(measured)) == measured;
}

}  // namespace

bool utf8ToWide(const char* text, char16_t** out) {
  if (!out) return false;
  *out = nullptr;
  if (!text) return false;
  size_t bytes = std::char_traits<char>::length(text) + 1;
  return convert(kUtf16, "UTF-8", text, bytes, out);
}

bool wideToMultiByte(const char16_t* text, char** out, uint32_t codePage) {
  if (!out) return false;
  *out = nullptr;
  if (!text || codePage != kCodePageUtf8) return false;
  size_t bytes = (std::char_traits<char16_t>::length(text) + 1) * sizeof(char16_t);
  return convert("UTF-8", kUtf16, reinterpret_cast<const char*>(text), bytes, out);
}

}  // namespace zebutil
