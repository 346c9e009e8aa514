/*
** The unknown entity type: items of classes this engine lacks keep the
** class name they were read with, so that they are written back under it.
** C++ only; included by the type sub-modules (types.cpp) and tests.
*/
#ifndef KV_SN_UNKNOWN_TYPE_H
#define KV_SN_UNKNOWN_TYPE_H

#include "sesman/types/type_module.h"

// One word: the archived class name (owned; null when the item named none).
struct KtUnknownEntityData {
  char *class_name;
};

extern const TypeModuleSpec kv_sn_unknown_type;

#endif
