/*
 * Turns values into compact JSON text appended to the caller's string. JsonWriter places commas
 * through one flag: a value or key first lets separate() read it, then sets it for the token that
 * follows. Keys and strings go through appendJsonEscaped, which looks each byte up in a table
 * built at compile time and copies unchanged stretches in one piece. Floats go through
 * appendJsonNumber, which takes the digits from std::to_chars and lays them out again.
 */
#include "internal/platform/text/json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <system_error>

namespace verdanth::platform {

namespace {

// kPlain has to be 0: makeByteClasses starts from a zeroed table and sets only the other two
// classes.
enum : std::uint8_t { kPlain = 0, kEscape = 1, kMultiByte = 2 };

constexpr std::array<std::uint8_t, 256> makeByteClasses() {
  std::array<std::uint8_t, 256> classes{};
  for (int c = 0; c < 0x20; ++c) classes[c] = kEscape;
  classes['"'] = kEscape;
  classes['\\'] = kEscape;
  // Kept out of the raw text so a report pasted into an HTML page stays inert.
  classes['<'] = kEscape;
  classes['>'] = kEscape;
  classes['&'] = kEscape;
  for (int c = 0x80; c < 0x100; ++c) classes[c] = kMultiByte;
  return classes;
}

constexpr std::array<std::uint8_t, 256> kByteClass = makeByteClasses();

void appendAsciiEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out.append("\\\"", 2); return;
    case '\\': out.append("\\\\", 2); return;
    case '\b': out.append("\\b", 2); return;
    case '\f': out.append("\\f", 2); return;
    case '\n': out.append("\\n", 2); return;
    case '\r': out.append("\\r", 2); return;
    case '\t': out.append("\\t", 2); return;
    default: break;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
  out.append(escaped, sizeof escaped);
}

struct Sequence {
  // At least 1 on every path, which keeps the loop in appendJsonEscaped moving.
  std::size_t length;  // bytes taken: the whole character, or the invalid subpart
  bool valid;
};

// Reads the multi-byte sequence at p[0] (a byte >= 0x80) by the table of
// well-formed UTF-8; an invalid one reports its maximal subpart, the longest
// prefix that could still have started a valid character, or the lead byte
// alone.
Sequence readSequence(const unsigned char* p, std::size_t n) {
  const unsigned char lead = p[0];
  std::size_t need = 0;
  // lo and hi bound the second byte only; later bytes may take the full range 0x80 to 0xBF.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead == 0xE0) {
    need = 3;
    lo = 0xA0;  // below: overlong
  } else if (lead == 0xED) {
    need = 3;
    hi = 0x9F;  // above: surrogates
  } else if (lead >= 0xE1 && lead <= 0xEF) {
    need = 3;
  } else if (lead == 0xF0) {
    need = 4;
    lo = 0x90;  // below: overlong
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    need = 4;
  } else if (lead == 0xF4) {
    need = 4;
    hi = 0x8F;  // above: beyond U+10FFFF
  } else {
    return {1, false};  // continuation byte, C0, C1, F5-FF
  }
  // ED A0 80 fails here, as A0 is above 0x9F. Only ED is taken, then A0 and 80 are each refused as
  // lead bytes, giving three replacements.
  if (n < 2 || p[1] < lo || p[1] > hi) return {1, false};
  // k is also the number of bytes accepted so far. F0 9F 98 followed by 'a' stops at k = 3, so
  // three bytes become one replacement and the 'a' is read afresh.
  for (std::size_t k = 2; k < need; ++k) {
    if (k >= n || (p[k] & 0xC0) != 0x80) return {k, false};
  }
  return {need, true};
}

}  // namespace

void appendJsonEscaped(std::string& out, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t start = 0;  // first byte not yet copied out
  std::size_t i = 0;
  // Has to run before an escape is appended, with i still on the byte being replaced; start then
  // moves past that byte. Otherwise text would come out of order or twice.
  auto flush = [&] {
    if (i > start) out.append(text.data() + start, i - start);
  };
  while (i < n) {
    const unsigned char c = p[i];
    const std::uint8_t cls = kByteClass[c];
    if (cls == kPlain) {
      ++i;
      continue;
    }
    if (cls == kEscape) {
      flush();
      appendAsciiEscape(out, c);
      start = ++i;
      continue;
    }
    const Sequence seq = readSequence(p + i, n - i);
    if (seq.valid) {
      // U+2028 and U+2029 end a line in script source, so they are escaped.
      if (seq.length == 3 && c == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
        flush();
        out.append(p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
        start = i + 3;
      }
      // Other valid sequences leave start alone and so join the run that the next flush copies.
      i += seq.length;
      continue;
    }
    flush();
    out.append("\\ufffd", 6);
    i += seq.length;
    start = i;
  }
  flush();
}

bool appendJsonNumber(std::string& out, double value) {
  if (!std::isfinite(value)) return false;

  // The shortest round-trip digits in scientific form, "-d.ddde+XX", then
  // laid out again in the notation the value's range asks for.
  char sci[32];
  // The longest result takes 24 bytes: a sign, 17 digits, a point and an exponent such as e-308.
  const auto [end, ec] = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  if (ec != std::errc()) return false;  // cannot happen with 32 bytes

  const char* p = sci;
  const bool negative = *p == '-';
  if (negative) ++p;
  char digits[24];
  std::size_t count = 0;
  // Drops the point and keeps the digits: 125 arrives as "1.25e+02" and leaves "125" with exponent
  // 2.
  while (p < end && *p != 'e') {
    if (*p != '.') digits[count++] = *p;
    ++p;
  }
  ++p;  // 'e'
  // The sign is taken off by hand because from_chars does not accept a '+'.
  const char expSign = *p++;
  int exponent = 0;
  std::from_chars(p, end, exponent);
  if (expSign == '-') exponent = -exponent;

  char text[48];
  std::size_t len = 0;
  if (negative) text[len++] = '-';
  const double magnitude = std::fabs(value);
  // Zero lies below 1e-6, so it is let in by name; -0 already has its sign and comes out as "-0".
  if (magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21)) {
    if (exponent < 0) {
      text[len++] = '0';
      text[len++] = '.';
      // One zero fewer than the exponent's size: 0.00125 has digits "125" and exponent -3, so two
      // zeros follow the point.
      for (int z = -1; z > exponent; --z) text[len++] = '0';
      std::memcpy(text + len, digits, count);
      len += count;
    } else {
      // Digits before the point. 1500 has digits "15" and whole = 4, so two zeros are added; 12.5
      // has "125" and whole = 2, so the point goes after "12".
      const auto whole = static_cast<std::size_t>(exponent) + 1;
      if (count <= whole) {
        std::memcpy(text + len, digits, count);
        len += count;
        for (std::size_t z = count; z < whole; ++z) text[len++] = '0';
      } else {
        std::memcpy(text + len, digits, whole);
        len += whole;
        text[len++] = '.';
        std::memcpy(text + len, digits + whole, count - whole);
        len += count - whole;
      }
    }
  } else {
    text[len++] = digits[0];
    if (count > 1) {
      text[len++] = '.';
      std::memcpy(text + len, digits + 1, count - 1);
      len += count - 1;
    }
    text[len++] = 'e';
    text[len++] = exponent < 0 ? '-' : '+';
    // Writing the exponent anew drops the padding of to_chars: "1e-07" becomes "1e-7".
    len = static_cast<std::size_t>(
        std::to_chars(text + len, text + sizeof text, exponent < 0 ? -exponent : exponent).ptr - text);
  }
  out.append(text, len);
  return true;
}

void JsonWriter::beginObject() {
  separate();
  out_.push_back('{');
  needComma_ = false;
}

// No separate() here, or a comma would precede the bracket. The closed object is itself a value of
// its parent, so one flag serves any depth without a stack.
void JsonWriter::endObject() {
  out_.push_back('}');
  needComma_ = true;
}

void JsonWriter::beginArray() {
  separate();
  out_.push_back('[');
  needComma_ = false;
}

void JsonWriter::endArray() {
  out_.push_back(']');
  needComma_ = true;
}

void JsonWriter::key(std::string_view name) {
  separate();
  out_.push_back('"');
  appendJsonEscaped(out_, name);
  out_.append("\":", 2);
  // The value comes right after the colon, so its separate() must add nothing.
  needComma_ = false;
}

void JsonWriter::string(std::string_view text) {
  separate();
  out_.push_back('"');
  appendJsonEscaped(out_, text);
  out_.push_back('"');
  needComma_ = true;
}

void JsonWriter::integer(std::int64_t value) {
  separate();
  // The longest 64-bit value takes 20 characters, sign included, so the conversion cannot run out
  // of room.
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out_.append(text, static_cast<std::size_t>(result.ptr - text));
  needComma_ = true;
}

void JsonWriter::unsignedInteger(std::uint64_t value) {
  separate();
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out_.append(text, static_cast<std::size_t>(result.ptr - text));
  needComma_ = true;
}

bool JsonWriter::number(double value) {
  // Tested before separate(), so that a refused value leaves no stray comma behind.
  if (!std::isfinite(value)) return false;
  separate();
  needComma_ = true;
  return appendJsonNumber(out_, value);
}

void JsonWriter::boolean(bool value) {
  separate();
  if (value) {
    out_.append("true", 4);
  } else {
    out_.append("false", 5);
  }
  needComma_ = true;
}

void JsonWriter::null() {
  separate();
  out_.append("null", 4);
  needComma_ = true;
}

}  // namespace verdanth::platform
