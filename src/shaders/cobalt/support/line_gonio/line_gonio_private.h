// C++ only.
/*
** The line-goniometric light's render data and sample trees, shared by its
** preparation (poly-lines to one binary tree per segment, end points
** shared between neighbouring segments through link records) and its
** per-point sampling. One render data belongs to the light record (the
** render thread's alias) whose prerender made it and holds one point's
** estimate at a time; its records come from module 76's line-goniometric
** free lists, which lock themselves.
**
** Included by this folder, the "line goniometric" shader and tests.
*/
#ifndef KV_CO_LINE_GONIO_PRIVATE_H
#define KV_CO_LINE_GONIO_PRIVATE_H

#include "ki/cobalt_calls.h"
#include "ki/cobalt_gonio.h"
#include "ki/geometry.h"
#include "shaders/cobalt/support/area/area_private.h"

// Node flag bits.
constexpr KtNat32 KV_CO_LG_END_SIDE = 0x01u;
constexpr KtNat32 KV_CO_LG_UNEXPANDED = 0x02u;
constexpr KtNat32 KV_CO_LG_ROOT = 0x04u;
constexpr KtNat32 KV_CO_LG_DEPTH = 0x78u;
constexpr int KV_CO_LG_DEPTH_SHIFT = 3;
constexpr KtNat32 KV_CO_LG_LEAF = 0x80u;
constexpr int KV_CO_LG_MAX_DEPTH = 15;
constexpr KtFloat KV_CO_LG_MIN_LENGTH = 3e-6f;
constexpr KtStatus KV_CO_LG_NO_SEGMENTS = 0x102u;

struct _KtLightLineGonioRenderData {
  const KtGonioLight *gonio;  // read only: shared by every user and thread
  KtNat32 gonio_flag;
  void *primitive;
  KtPrimRef expanded;  // read only: the shared expansion's list
  KtFloat min_lod, max_lod, min_ratio, max_ratio;
  KtFloat noise_factor;
  KtFloat *noise;
  KtFloat error_bound;
  KtFloat total_length, inverse_total_length;
  KtFloat discarded_error;
  KtFloat photometric_power;
  KtLightSample *tail, *first_end, *last_end;
  KtLineGonioNode **roots;
  KtNat32 root_count;
  void **tags;
  KtNat32 tag_count;
  KtNat32 lod_range;
  KtFloat colour[3];
  // Beyond the record's fields: the roots array's size (writes stay in it),
  // and the distribution's mirrored reading, this user's own.
  KtNat32 root_capacity;
  KtNat32 mirrored;
  // This record's use of the primitive's expansion (`expanded`), shared
  // with every other light over the primitive while they are prepared.
  KvCoRenderShare *expansion;
};

inline KtLineGonioInterval *kv_co_lg_interval(const KtLineGonioNode *n) {
  return static_cast<KtLineGonioInterval *>(n->sample->light_data);
}
inline KtLineGonioEndPoint *kv_co_lg_end_point(const KtLightSample *s) {
  return static_cast<KtLineGonioEndPoint *>(s->light_data);
}
inline int kv_co_lg_depth(const KtLineGonioNode *n) { return int((n->flags & KV_CO_LG_DEPTH) >> KV_CO_LG_DEPTH_SHIFT); }
inline bool kv_co_lg_leaf(const KtLineGonioNode *n) { return n->flags & KV_CO_LG_LEAF; }
inline bool kv_co_lg_root(const KtLineGonioNode *n) { return n->flags & KV_CO_LG_ROOT; }
// A root's link table: towards the previous segment, towards the next.
inline KtLineGonioLink **kv_co_lg_links(const KtLineGonioNode *root) {
  return static_cast<KtLineGonioLink **>(root->parent);
}

KI_API KtLineGonioSamplingContext *kv_co_line_gonio_context() noexcept;
// A new end-point sample at the position, appended to the render data's ring; null without memory.
KI_API KtLightSample *co_lgon_new_endpt_sample(KtLightLineGonioRenderData *data, KtLineGonioSamplingContext *c,
                                               const KtFloat position[3]) noexcept;
// An end-point sample's record back to its list and the sample freed.
KI_API KtStatus co_lgon_destroy_endpt_sample(KtLineGonioSamplingContext *c, KtLightSample *sample) noexcept;
// A midpoint sample with its interval record between the two end samples.
KI_API KtLightSample *co_lgon_new_midpt_sample(KtLineGonioSamplingContext *c, const KtLineGonioNode *parent,
                                               KtLightSample *start, KtLightSample *end) noexcept;
// A child node over [start, end] of the parent; null without memory.
KI_API KtLineGonioNode *co_btree_from_varia(KtLineGonioSamplingContext *c, KtLineGonioNode *parent,
                                            KtLightSample *start, KtLightSample *end) noexcept;
// Frees a tree's nodes, intervals and midpoint samples (and a root's link table).
KI_API KtStatus co_lgon_btree_destroy(KtLineGonioSamplingContext *c, KtLineGonioNode *node) noexcept;
KI_API KtStatus kv_co_lg_sample_free(KtLightSample *sample) noexcept;

#endif
