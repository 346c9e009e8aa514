/*
** The type data of the class "unknown", which keeps the name of an
** archived class this engine does not know, so that entity trees on disk
** write it back under that name. C++ only; included by src/sesman/core/disk and
** src/sesman/types.
*/
#ifndef KV_SN_TYPES_ARCHIVE_H
#define KV_SN_TYPES_ARCHIVE_H

#include "ki/entity_core.h"
#include "ki/status.h"

// Type data of the class "unknown" keeping a copy of class_name, or null.
void *kv_sn_unknown_create(const char *class_name) noexcept;
// The class name unknown type data keeps, or null.
const char *kv_sn_unknown_get_class(const void *data) noexcept;

#endif
