// C++ only. The layer's look-up of its built-in names (folders of a
// scheme, the artificial light studio's parts): the name is passed to the
// engine's find in the application's character type.
#ifndef VL_INTERNAL_FIND_NAMED_H
#define VL_INTERNAL_FIND_NAMED_H

#include <string>

#include "velum/vl_entity_find.h"
#include "vl/internal/vl_text.h"

namespace velum {

// The first entity of that type and built-in name below the root; null when none.
inline _KtEntity *FindNamed(_KtEntity *root, const char *name, KtNat32 type) noexcept {
  if (!root) return nullptr;
  EntityFind find(root);
  if (!vl_text::IsWide()) return find.BeginFind(const_cast<char *>(name), nullptr, type, nullptr, 0, 1, 1);
  try {
    const std::wstring wide = vl_text::EngineKey<std::wstring>(name);
    return find.BeginFind(const_cast<wchar_t *>(wide.c_str()), nullptr, type, nullptr, 0, 1, 1);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace velum

#endif
