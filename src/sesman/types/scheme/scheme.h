/*
** The scheme entity type: a named collection of entities that belong
** together, held in a directory record exactly as a directory holds its
** children. C++ only; included by the type sub-modules (types.cpp) and tests.
*/
#ifndef KV_SN_SCHEME_H
#define KV_SN_SCHEME_H

#include "sesman/types/directory/directory_private.h"

struct KtSchemeData {
  KvSnDirectory *directory;  // null only while the record is being built
  void *unknown;             // kept unknown sub-elements of "SchemeEntity"
};

extern const TypeModuleSpec kv_sn_scheme_type;

#endif
