/*
** What the entity core asks of the entity types about an entity's
** references and its shader, as their least layers: no reference entity
** records the handles it points at yet, so there is nobody to tell, and no
** shader descriptor serves enabling, so every entity's shader answers 2
** (not served). The reference and shader types replace these with theirs.
*/
#include "sesman/core/sesman_entity.h"

namespace {
constexpr KtStatus kNotServed = 2;
}

KtStatus kv_sn_reference_notify(KtEntity) noexcept { return KI_STATUS_OK; }

KtStatus kv_sn_reference_notify_parent(KtEntity, KtEntity, const char *, KtNat32) noexcept { return KI_STATUS_OK; }

KtStatus kv_sn_reference_notify_modified(KtEntity) noexcept { return KI_STATUS_OK; }

KtStatus kv_sn_shader_entity_enable(KtEntity, KtNat32, KtNat32) noexcept { return kNotServed; }
