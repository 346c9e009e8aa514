/*
** Entity trees on disk (module 23): the archive version entity writes
** produce. Valid
** while the session manager is initialised. A write chooses its version
** on the calling thread and changes process-wide object-layer settings
** for its length.
*/
#ifndef KI_ENTITY_DISK_H
#define KI_ENTITY_DISK_H

#include "ki/api.h"
#include "ki/handles.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* Chooses the row of the engine-version table for version (0: the object
   layer's write version) and sets the object versions written for it. */
KI_API KtStatus KvEntityWriteSetVersion(KtNat32 version) KI_NOEXCEPT;
/* The number of archive elements this engine did not know that a scene
   entity read from an archive keeps (0: none); 2 for a null argument or
   an entity that is not a scene. */
KI_API KtStatus KvEntityGetUnknownElementsCount(KtEntity entity, KtNat32 *count) KI_NOEXCEPT;

KI_END_DECLS

#endif
