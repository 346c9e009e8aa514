/*
** The engine's built-in shaders: one registration call per shader in one
** fixed order, the standard-parameter dictionary first, since every later
** shader takes its standard parameters from it. Shaders of libraries not in
** this build keep their place in the order and are skipped.
**
** Called once by the interfaces module's initialise, on the main thread,
** with the shader database installed.
*/
#ifndef KI_BUILTIN_SHADERS_H
#define KI_BUILTIN_SHADERS_H

#include "ki/api.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* Registers every built-in shader of this build; answers the last
   registration's status only (0 when none ran). */
KI_API KtStatus KiInitialiseShaders(void) KI_NOEXCEPT;

KI_END_DECLS

#endif
