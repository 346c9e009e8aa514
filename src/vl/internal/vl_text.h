// C++ only.
/*
** The session layer's one place for texts. A text argument (void *) is
** narrow (char) while the layer's character type is non-zero and 32-bit
** wchar_t while it is 0. The type is the application's field (narrow
** while there is no application); SetCharType writes it, making the
** application when there is none.
** Engine strings stay narrow in both: a wide text is taken down to 8 bits
** a character ('?' for what does not fit). Used from one thread at a time,
** like the rest of the layer.
*/
#ifndef VL_INTERNAL_VL_TEXT_H
#define VL_INTERNAL_VL_TEXT_H

#include <string>

#include "velum/vl_api.h"

namespace velum::vl_text {

inline constexpr int kWide = 0;
inline constexpr int kNarrow = 2;

// The layer's character type: 0 wide, else narrow.
VL_API int CharType() noexcept;
VL_API void SetCharType(int type) noexcept;
inline bool IsWide() noexcept { return CharType() == kWide; }

// The characters of a text in the current type; "" for null.
VL_API std::string Narrow(const void *text);
VL_API std::wstring Wide(const void *text);
// A key of type K (std::string or std::wstring) from a text in the current type.
template <class K>
K Key(const void *text);
template <>
inline std::string Key<std::string>(const void *text) { return Narrow(text); }
template <>
inline std::wstring Key<std::wstring>(const void *text) { return Wide(text); }

// A key of type K from an engine string (always narrow); "" for null.
template <class K>
K EngineKey(const char *text) {
  if (!text) return K();
  const char *end = text;
  while (*end) ++end;
  K out;
  for (const char *c = text; c != end; ++c) out.push_back(static_cast<typename K::value_type>(static_cast<unsigned char>(*c)));
  return out;
}

// A literal in the layer's character type, for the engine's searches and
// the content getters. Making one may throw std::bad_alloc.
struct Literal {
  explicit Literal(const char *text) : narrow(text), wide(EngineKey<std::wstring>(text)) {}
  void *get() { return IsWide() ? static_cast<void *>(wide.data()) : static_cast<void *>(narrow.data()); }
  std::string narrow;
  std::wstring wide;
};

// KiGStringCreate of the text (narrowed when wide); null for null.
VL_API char *Create(const void *text) noexcept;
// C-locale lower case of one byte, defined for every byte value.
VL_API char Lower(char c) noexcept;

}  // namespace velum::vl_text

#endif
