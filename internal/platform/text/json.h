#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace verdanth::platform {

// Writes compact JSON by our wire rules into a string the caller owns and
// reuses, so that encoding allocates nothing once the string has grown to
// the size of a document. The writer appends; it never clears the string.
//
// Commas and colons are placed by the writer. It does not check the
// structure: the caller pairs begin/end calls and writes a key before each
// member value.
//
// Wire rules:
// - integers in decimal;
// - floats in the shortest text that reads back as the same double, plain
//   for 0 and 1e-6 <= |x| < 1e21 (50, 0.000001, -0), otherwise with a signed
//   exponent without leading zeros (1e-7, 1e+21);
// - strings escape " \ and \b \f \n \r \t, other controls below U+0020 and
//   < > & as \u00xx (lower-case hex), U+2028 and U+2029 as \u2028 and \u2029.
//   Invalid UTF-8 becomes \ufffd, one for each maximal invalid subpart: a
//   stray continuation byte or an impossible lead byte (C0, C1, F5-FF) is
//   one, a sequence cut short (by the end or by a wrong byte) is one for the
//   bytes it had, and overlong or surrogate encodings, whose second byte is
//   already out of range, give one per byte. Everything else, non-ASCII text
//   included, is copied as it is.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  void key(std::string_view name);
  void string(std::string_view text);
  void integer(std::int64_t value);
  void unsignedInteger(std::uint64_t value);
  // Returns false and writes nothing for NaN and infinities, which JSON
  // cannot carry; the document is then unusable and should be dropped.
  [[nodiscard]] bool number(double value);
  void boolean(bool value);
  void null();

 private:
  void separate() {
    if (needComma_) out_.push_back(',');
  }

  std::string& out_;
  bool needComma_ = false;  // the last token was a value, so the next one needs a comma
};

// Appends `text` escaped by the string rules above, without the quotes.
void appendJsonEscaped(std::string& out, std::string_view text);

// Appends `value` by the float rules above; false (and nothing appended) for
// NaN and infinities.
[[nodiscard]] bool appendJsonNumber(std::string& out, double value);

}  // namespace verdanth::platform
