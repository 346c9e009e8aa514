// C++ only.
/*
** What the session manager's content interfaces push their settings into:
** the material entity's data record (a least layer until the material
** type arrives), and the orientation record and light studio, whose own
** types take the pushes. Included by src/sesman/shaders/ and
** src/sesman/types/.
*/
#ifndef KV_SN_INTERFACE_RECORDS_H
#define KV_SN_INTERFACE_RECORDS_H

#include "ki/handles.h"
#include "ki/status.h"
#include "ki/types.h"
#include "sesman/types/light_studio/light_studio.h"
#include "sesman/types/orientation/orientation.h"

// Change flag of a material record whose scale changed.
constexpr KtNat32 KV_SN_MATERIAL_SCALE_CHANGED = 0x100000u;

// The part of a material entity's data record its interface writes.
struct KvSnMaterialData {
  KtDouble scale;
  KtNat32 changes;
};

// Stores the scale when it differs from the stored one by more than a
// relative 0.00001 and sets KV_SN_MATERIAL_SCALE_CHANGED; KI_STATUS_BAD_ARGUMENT for null data.
KtStatus kv_sn_material_update_from_interface(KvSnMaterialData *data, KtDouble scale) noexcept;

#endif
