/*
** What the scenery's files share: the element's attributes, the mask of
** its parts' type and the stored forms' workers. C++ only; included by
** src/sesman/types/scene.
*/
#ifndef KV_SN_SCENERY_PRIVATE_H
#define KV_SN_SCENERY_PRIVATE_H

#include "ki/kva.h"
#include "sesman/types/scene/scenery.h"

constexpr KtNat32 KV_SN_SCENERY_ATTR_FLAGS = 1, KV_SN_SCENERY_ATTR_USER_IMAGE = 2;

// The interned mask of primitive entities (the parts' directory's), or null.
_KtMask *kv_sn_scenery_part_mask() noexcept;

KtStatus sn_scenery_kva_write(KcWriter *writer, void *data, KcTagAttributes *attributes) noexcept;
KtStatus sn_scenery_kva_pre_read(KcTagStackElement *element) noexcept;
KtStatus sn_scenery_kva_read(KcTagStackElement *element, KtStatus status) noexcept;
KtStatus sn_scenery_save(KtEntity entity, void *data, _KtStream *stream) noexcept;
KtStatus sn_scenery_restore(KtEntity entity, void *data, _KtStream *stream, void **out) noexcept;

#endif
