// C++ only. The layer's look-up of its built-in names (folders of a
// scheme, the artificial light studio's parts): the name is passed to the
// engine's find in the application's character type.
#ifndef VL_INTERNAL_FIND_NAMED_H
#define VL_INTERNAL_FIND_NAMED_H

#include <string>

#include "velum/vl_entity_find.h"
#include "vl/internal/vl_text.h"

namespace velum {

// Where a name is looked for: among the root's children (the find takes
// the name for a path from the root), or at any depth below it.
enum class Below : KtNat32 { kChildren = 1, kAnyDepth = 0 };

// The first entity of that type and built-in name the find finds below its
// root, at most `maximum` of them (0: all; the next through the find's
// GetNextFoundEntity); null when none.
inline _KtEntity *BeginFindNamed(EntityFind &find, const char *name, KtNat32 type, Below where, int maximum) noexcept {
  const KtNat32 flags = static_cast<KtNat32>(where);
  if (!vl_text::IsWide()) return find.BeginFind(const_cast<char *>(name), nullptr, type, nullptr, 0, flags, maximum);
  try {
    const std::wstring wide = vl_text::EngineKey<std::wstring>(name);
    return find.BeginFind(const_cast<wchar_t *>(wide.c_str()), nullptr, type, nullptr, 0, flags, maximum);
  } catch (...) {
    return nullptr;
  }
}

// The first entity of that type and built-in name below the root; null when none.
inline _KtEntity *FindNamed(_KtEntity *root, const char *name, KtNat32 type, Below where) noexcept {
  if (!root) return nullptr;
  EntityFind find(root);
  return BeginFindNamed(find, name, type, where, 1);
}

}  // namespace velum

#endif
