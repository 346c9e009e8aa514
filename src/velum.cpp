// The Velum shared library: the engine's areas are folded in whole from
// their static libraries; this file only gives the link a translation unit.
#include "ki/api.h"
