// C++ only.
/*
** The environment map record as far as it is built: its number and its
** flags word (bits in ki/shading_environment.h). The interface shaders set
** the request bits; the code that builds maps reads and clears them.
** Included by the module's environment files and by tests.
*/
#ifndef KV_SI_ENVIRONMENT_MAP_H
#define KV_SI_ENVIRONMENT_MAP_H

#include "ki/shading_environment.h"

struct _KtEnvironment {
  KtNat32 id;     // from the module's counter, 1 up
  KtNat32 flags;
};

#endif
