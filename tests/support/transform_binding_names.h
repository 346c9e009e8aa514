// C++ only.
// The transforms module's names for bytecode: kept with the views' list,
// which this header brings in (TransformsBindingNames()).
#ifndef VELUM_TEST_TRANSFORM_BINDING_NAMES_H
#define VELUM_TEST_TRANSFORM_BINDING_NAMES_H

#include "support/view_binding_names.h"

#endif
