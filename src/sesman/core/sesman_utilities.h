// Private side of the session manager's utilities: the calls themselves are
// declared in ki/sesman_utilities.h. Included by the files of the utilities
// and file contexts; C++ only.
#ifndef KV_SN_UTILITIES_H
#define KV_SN_UTILITIES_H

#include "ki/sesman_utilities.h"

#endif
