// A fake that defines an engine function and is not listed: the fake
// symbol check must refuse it. Only the symbol matters, not its type.
#include "ki/api.h"

extern "C" KI_API int KiModuleGetList(void) noexcept { return 0; }
