/*
 * Escapes descriptor text by walking it one UTF-8 character at a time. DecodeFirst gives a
 * well-formed character's length and code point, MustBeEscaped picks the characters to show as
 * escapes, and Escape formats them. CharacterCount counts non-continuation bytes to give a display
 * width.
 */
#include "tools/comports/descriptor_text.h"

#include <algorithm>
#include <cstdio>

namespace comports {

namespace {

bool IsContinuationByte(unsigned char byte) {
  // Continuation bytes have the form 10xxxxxx.
  return (byte & 0xC0) == 0x80;
}

struct Decoded {
  char32_t codePoint = 0;
  std::size_t length = 0;  // 0: no well-formed UTF-8 here
};

// The character at the start of `text`: overlong forms, surrogates and code points past
// U+10FFFF are not well-formed.
Decoded DecodeFirst(std::string_view text) {
  // `text` must not be empty; the loop in EscapedText calls this only while text remains.
  const auto lead = static_cast<unsigned char>(text.front());
  if (lead < 0x80) return {lead, 1};
  struct Form {
    unsigned char mask, lead;
    std::size_t length;
    char32_t lowest;
  };
  // Each form holds a lead mask and pattern, a sequence length, and the lowest code point that
  // needs that length. For example, 0xC0 0x80 decodes to 0, which is below 0x80, so it is overlong
  // and rejected.
  constexpr Form kForms[] = {
      {0xE0, 0xC0, 2, 0x80}, {0xF0, 0xE0, 3, 0x800}, {0xF8, 0xF0, 4, 0x10000}};
  const Form* form = std::find_if(std::begin(kForms), std::end(kForms),
                                  [&](const Form& f) { return (lead & f.mask) == f.lead; });
  // A continuation byte or a byte of 0xF8 and up used as a lead, or a lead with too few bytes left
  // after it, is not well-formed.
  if (form == std::end(kForms) || text.size() < form->length) return {};
  char32_t codePoint = lead & static_cast<unsigned char>(~form->mask);
  for (std::size_t i = 1; i < form->length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!IsContinuationByte(byte)) return {};
    codePoint = codePoint << 6 | (byte & 0x3F);
  }
  if (codePoint < form->lowest || codePoint > 0x10FFFF ||
      (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    return {};
  }
  return {codePoint, form->length};
}

// Characters that move the cursor, change what a terminal does, or reorder what follows.
bool MustBeEscaped(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string Escape(const char* format, unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

std::string EscapedText(std::string_view text) {
  std::string escaped;
  while (!text.empty()) {
    const Decoded decoded = DecodeFirst(text);
    if (decoded.length == 0) {
      // A bad byte is escaped alone and decoding restarts at the next byte, so one broken sequence
      // does not swallow good text after it.
      escaped += Escape("\\x%02X", static_cast<unsigned char>(text.front()));
      text.remove_prefix(1);
      continue;
    }
    if (!MustBeEscaped(decoded.codePoint)) {
      escaped += text.substr(0, decoded.length);
    } else if (decoded.codePoint < 0x80) {
      escaped += Escape("\\x%02X", decoded.codePoint);
    } else {
      escaped += Escape("\\u%04X", decoded.codePoint);
    }
    text.remove_prefix(decoded.length);
  }
  // Trimming comes after escaping, so only literal spaces are dropped; text of only spaces gives
  // an empty string.
  const std::size_t first = escaped.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return escaped.substr(first, escaped.find_last_not_of(' ') - first + 1);
}

std::size_t CharacterCount(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return !IsContinuationByte(static_cast<unsigned char>(c));
  }));
}

}  // namespace comports
