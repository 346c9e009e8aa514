/*
** Hexadecimal text, the form GPU texts are embedded in: pairs of digits
** decode to bytes, any other character counts 0, and an unpaired last
** digit makes a byte of its own. Header-only; any module may include it.
*/
#ifndef KV_KIT_HEX_TEXT_H
#define KV_KIT_HEX_TEXT_H

#include <cstddef>

inline unsigned kv_hex_nibble(char c) noexcept {
  if (c >= '0' && c <= '9') return unsigned(c - '0');
  if (c >= 'a' && c <= 'f') return unsigned(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return unsigned(c - 'A' + 10);
  return 0;
}

// Decodes n digits into out, which holds (n + 1) / 2 + 1 bytes; zero-ended. The bytes written.
inline size_t kv_hex_decode(const char *text, size_t n, char *out) noexcept {
  size_t k = 0;
  for (size_t i = 0; i + 1 < n; i += 2) out[k++] = static_cast<char>(kv_hex_nibble(text[i]) << 4 | kv_hex_nibble(text[i + 1]));
  if (n % 2) out[k++] = static_cast<char>(kv_hex_nibble(text[n - 1]) << 4);
  out[k] = '\0';
  return k;
}

#endif
