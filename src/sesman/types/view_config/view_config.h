/*
** The view-config entity type: which view a render uses and how it is
** fitted. It owns a view of its own or names a source (the session's use
** view, the current session view's view, the current view, the default
** view, or a stored copy) that it resolves to the view in use when asked.
** C++ only; included by the type sub-modules (types.cpp), the creators
** and tests.
*/
#ifndef KV_SN_VIEW_CONFIG_H
#define KV_SN_VIEW_CONFIG_H

#include <cstddef>

#include "ki/geometry.h"
#include "ki/shader_descriptor.h"
#include "ki/view.h"
#include "sesman/types/type_module.h"

// A view setting: a source selector, the stored copy, or a view the entity
// owns. Interfaces carry it as one generic pointer (a value up to
// KV_SN_VIEW_STORED is a selector); inside it is kept apart, so a view is
// never taken for a selector or the other way round.
constexpr KtNat32 KV_SN_VIEW_SOURCE_BITS = 0x7u;  // 0 use view, 1 session view's, 2 current, 3 default
constexpr KtNat32 KV_SN_VIEW_FOLLOW = 0x8u;       // copy the source again whenever it changed
constexpr KtNat32 KV_SN_VIEW_CAPTURE = 0x10u;     // store a copy and keep it (the setting becomes 24)
constexpr KtNat32 KV_SN_VIEW_STORED = 24u;        // the stored copy
struct KvSnViewSetting {
  KtNat32 selector;  // 0-24 while owned is null
  KtView owned;      // a view of the entity's own, or null
};

// View flags (variable 0x1708001, archive attribute "view_flags").
constexpr KtNat32 KV_SN_VIEW_FIT_ON_SET = 0x1u, KV_SN_VIEW_FIT_BOUNDS = 0x2u, KV_SN_VIEW_PARALLEL = 0x4u,
                  KV_SN_VIEW_NEAR_SET = 0x20u;
// Internal flags.
constexpr KtNat32 KV_SN_VIEW_PRIVATE = 0x1u, KV_SN_VIEW_FIT_PENDING = 0x2u;

struct KtViewConfigData {
  KtShaderDescriptor *descriptor;  // owned; holds the interface shader of the view in use
  KvSnViewSetting setting;
  KtView in_use;                   // owned only while KV_SN_VIEW_PRIVATE is set
  KtView stored;                   // owned, may be null
  KtView last_source;              // the source a following selector saw last
  KtFloat near_distance;
  KtNat32 change_count;            // of the view in use at the last update or fit
  KtNat32 view_flags;
  KtNat32 internal_flags;
  void *unknown;                   // kept unknown sub-elements of the element
};
static_assert(offsetof(KtViewConfigData, descriptor) == 0, "the descriptor is the first word of the type data");

// The fit action's argument record (passed by pointer).
constexpr KtNat32 KV_SN_VIEW_FIT = 0x10000u, KV_SN_VIEW_FIT_CLIP = 0x20000u, KV_SN_VIEW_FIT_CLIP_VIEW = 0x40000u,
                  KV_SN_VIEW_FIT_CLIP_PARALLEL = 0x80000u, KV_SN_VIEW_FIT_PROJECTION = 0x100000u;
struct KtViewFitArgs {
  KtNat32 flags;  // KV_SN_VIEW_FIT_...
  KtBounds bounds;
};

extern const TypeModuleSpec kv_sn_view_config_type;

#endif
