/*
** Texts of the session layer in its character type (see vl_text.h).
*/
#include "vl/internal/vl_text.h"

#include <cwchar>

#include "ki/entity.h"
#include "velum/vl_application.h"

namespace velum::vl_text {

// The application's field; narrow while there is no application.
int CharType() noexcept {
  const Application *app = Application::m_instance;
  return app ? app->charType : kNarrow;
}

void SetCharType(int type) noexcept {
  if (!Application::m_instance && type != kWide) return;  // narrow already
  if (Application *app = Application::Instance()) app->charType = type;
}

std::string Narrow(const void *text) {
  if (!text) return {};
  if (!IsWide()) return static_cast<const char *>(text);
  std::string out;
  for (const wchar_t *w = static_cast<const wchar_t *>(text); *w; ++w)
    out.push_back(*w >= 0 && *w < 0x100 ? static_cast<char>(*w) : '?');
  return out;
}

std::wstring Wide(const void *text) {
  if (!text) return {};
  if (IsWide()) return static_cast<const wchar_t *>(text);
  std::wstring out;
  for (const unsigned char *c = static_cast<const unsigned char *>(text); *c; ++c) out.push_back(wchar_t(*c));
  return out;
}

char *Create(const void *text) noexcept {
  if (!text) return nullptr;
  if (!IsWide()) return KiGStringCreate(static_cast<const char *>(text));
  try {
    return KiGStringCreate(Narrow(text).c_str());
  } catch (...) {
    return nullptr;
  }
}

char Lower(char c) noexcept {
  const unsigned char u = static_cast<unsigned char>(c);
  return u >= 'A' && u <= 'Z' ? static_cast<char>(u + ('a' - 'A')) : c;
}

}  // namespace velum::vl_text
