// C++ only; the driver library's own. The content kinds a description's
// "subcat" selects for pack materials and pack finishes, and the names of
// a "lit appearance" finish's parameters (nine factors, then the colour)
// as the model lists them.
#ifndef TSR_MATERIAL_KINDS_H
#define TSR_MATERIAL_KINDS_H

#include <QString>

#include "tessera/components.h"
#include "velum/vl_content_manager.h"

namespace tessera::driver {

// "Advanced" 3, "Environment" 1, any other 2.
velum::ContentManager::ContentLocatorType MaterialKind(const QString &subcat);
// "Advanced" 6, "Environment" 4, any other 5.
velum::ContentManager::ContentLocatorType FinishKind(const QString &subcat);

// A new copy of the packs' standard "Plain", or null.
velum::Material *NewPlain();

#define TSR_LIT_NAME(T, name, value, dimensional) name,
inline constexpr const char *kLitAppearance[] = {TSR_FINISH_ROWS(TSR_LIT_NAME, TSR_NO_ROW, TSR_NO_ROW)};
#undef TSR_LIT_NAME
inline constexpr int kLitFactors = 9;
static_assert(sizeof(kLitAppearance) / sizeof(kLitAppearance[0]) == kLitFactors + 1);

}  // namespace tessera::driver

#endif
