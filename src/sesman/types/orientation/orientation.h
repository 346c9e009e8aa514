// C++ only.
/*
** Orientation records: how a light studio or a scenery is placed on the
** model it serves (three axes chosen by an alignment mode, a fit to the
** model's extent by a scale mode, the user's scale, rotation and offset on
** top) and the transform that places it. The record lives inside its
** owner's type data; this module keeps only the fallback extent and owns
** the "Orientation" archive element and the record's stream form.
** Included by the light-studio and scenery types, the content interfaces
** and tests.
*/
#ifndef KV_SN_ORIENTATION_H
#define KV_SN_ORIENTATION_H

#include "ki/api.h"
#include "ki/handles.h"
#include "ki/status.h"
#include "ki/types.h"

struct _KtStream;

// Flag half-word bits of an orientation record.
constexpr KtNat16 KV_SN_ORIENT_USER_SCALE = 0x0001u;
constexpr KtNat16 KV_SN_ORIENT_ROTATE_X = 0x0002u;
constexpr KtNat16 KV_SN_ORIENT_ROTATE_Y = 0x0004u;
constexpr KtNat16 KV_SN_ORIENT_ROTATE_Z = 0x0008u;
constexpr KtNat16 KV_SN_ORIENT_USER_ROTATION = 0x000Eu;
constexpr KtNat16 KV_SN_ORIENT_USER_OFFSET = 0x0010u;
constexpr KtNat16 KV_SN_ORIENT_FIXED_BOUNDS = 0x0020u;
constexpr KtNat16 KV_SN_ORIENT_FIXED_AXES = 0x0040u;
constexpr KtNat16 KV_SN_ORIENT_LIFT = 0x0080u;    // moved along z by half the scaled growth
constexpr KtNat16 KV_SN_ORIENT_NO_FIT = 0x0100u;  // a unit box, not centred on the model
// The user values changed: the presence bits are worked out again first.
constexpr KtNat16 KV_SN_ORIENT_SCALE_SET = 0x0200u;
constexpr KtNat16 KV_SN_ORIENT_ROTATION_SET = 0x0400u;
constexpr KtNat16 KV_SN_ORIENT_OFFSET_SET = 0x0800u;

// Alignment modes 0-6 (above 6 as 0) and scale modes 0-3.
constexpr KtNat32 KV_SN_ORIENT_ALIGNMENTS = 7, KV_SN_ORIENT_SCALE_MODES = 4;

struct KvSnOrientation {
  KtFloat size[3];    // the model's extent
  KtFloat offset[3];  // the model's centre
  KtFloat u[3], v[3], w[3];  // the record's x, y and z; w = u x v after a read
  KtFloat user_scale[3];
  KtFloat user_rotation[3];  // degrees about x, y, z
  KtFloat user_offset[3];    // in the record's axes
  KtNat16 flags;
  KtNat32 alignment;   // 0-6
  KtNat32 scale_mode;  // 0-3
  void *unknown;       // kept unknown sub-elements of the element
};

// Sets the two modes, clears the flags and the user values (unit scale);
// size, offset and axes stay. 0 (KI_STATUS_BAD_ARGUMENT for null).
KI_BEGIN_DECLS
KI_API KtStatus kv_sn_orient_initialise(KvSnOrientation *record, KtNat32 alignment, KtNat32 scale_mode) noexcept;
KI_END_DECLS
KtStatus kv_sn_orient_copy(KvSnOrientation *destination, const KvSnOrientation *source) noexcept;
KtStatus kv_sn_orient_debug() noexcept;
// Works out the presence bits when a user value changed (0x200/0x400/0x800).
KI_BEGIN_DECLS
KI_API void sn_orient_update(KvSnOrientation *record) noexcept;
KI_END_DECLS
// The record's fixed bounds while 0x20 is set, else the model bounds of the view entity.
KtStatus kv_sn_orient_get_bounds(const KvSnOrientation *record, KtEntity entity, KtFloat bounds[6]) noexcept;
// Fixes size and offset to the bounds (when given) and, with fix_axes, the axes.
KtStatus kv_sn_orient_fix(KvSnOrientation *record, const KtFloat *bounds, KtBoolean fix_axes,
                          KtEntity entity) noexcept;
// A new transform placing the record on bounds (null: the model's) for the
// view entity, or null when the axes cannot be chosen.
KI_BEGIN_DECLS
KI_API KtTransform kv_sn_orient_get_transform(KvSnOrientation *record, const KtFloat *bounds, KtEntity entity) noexcept;
// The axes of an alignment mode; KI_STATUS_BAD_ARGUMENT for a degenerate frame.
KI_API KtStatus kv_sn_orient_get_axes(KtNat32 alignment, KtEntity entity, KtFloat u[3], KtFloat v[3],
                               KtFloat w[3]) noexcept;
// A front direction parallel to up replaced by an axis at right angles to it.
KI_API void kv_sn_orient_unparallel_front(const KtFloat up[3], KtFloat front[3]) noexcept;
KI_END_DECLS

// The object-stream form.
KI_BEGIN_DECLS
KI_API KtStatus kv_sn_orient_save(KvSnOrientation *record, _KtStream *stream) noexcept;
KI_API KtStatus kv_sn_orient_restore(KvSnOrientation *record, _KtStream *stream) noexcept;
KI_END_DECLS

// The owner records the "Orientation" element of a read lands in: the
// light studio's and the scenery's (their type data on the parent element).
KvSnOrientation *kv_sn_light_studio_get_orientation(void *studio_data) noexcept;
KvSnOrientation *kv_sn_scenery_get_orientation(void *scenery_data) noexcept;

#endif
