/*
** The default lighting oracle: what a reflectance term of a built-in class
** calls to light the shading point. The registered light sources of the
** current light-source context add their light first; what they leave
** uncovered the class sums over the lights of each active group (or of the
** default group when no group list is set), and the collectors receive
** each group's light and the total (without groups, the sum so far,
** adding what they put on top of it).
**
** Runs on render threads on the thread's own module context (its
** contribution record, its registers' copy); the sources and collectors
** are shared, so their call-backs must bear concurrent calls. Nothing
** locks, nothing allocates.
*/
#include <cassert>

#include "kishader/lights/light_state.h"
#include "ki/shading_light_sources.h"
#include "ki/status.h"

namespace {

constexpr KtNat32 kAll = KI_LIGHT_COMPONENTS_ALL;

using SourcePoint = KtLightSourcePointFunc;
using SourceGroup = KtLightSourceGroupFunc;
using CollectorPoint = KtLightCollectorPointFunc;
using CollectorGroup = KtLightCollectorGroupFunc;

bool uncovered(const KtContribution *p) noexcept { return (p->covered & kAll) != kAll; }

void add(KtFloat to[3], const KtFloat from[3]) noexcept {
  for (int i = 0; i < 3; ++i) to[i] += from[i];
}

struct Oracle {
  KvSiSources &s;
  const KvSiSourceRegister &r;
  KtShaderGlobals *g;
  KtReflectanceClass *cls;
  KtContribution *p;
  KtFloat *out;
  KtStatus status = 0;

  // The sources' point call-backs: a failure stops later colours.
  void sources_at_point() noexcept {
    for (KtNat32 i = 0; i < r.source_count; ++i) {
      KtLightSource *x = r.sources[i];
      if (!x->point || !kv_si_source_takes_part(&s, x)) continue;
      status |= reinterpret_cast<SourcePoint>(x->point)(x, g, cls, p);
      if (!status) add(out, p->colour);
    }
  }

  // Each collector that has the call-back of the slot.
  template <class F>
  void collectors(KtNat32 slot, F call) noexcept {
    for (KtNat32 i = 0; i < r.collector_count; ++i)
      if (KtFunc f = r.collectors[i]->call_backs[slot]) call(r.collectors[i], f);
  }

  // One active group of the group list: its sources, the class's sum of
  // what they left, its collectors, its scaled light into the total.
  // False ends the groups (a source failed before).
  bool group(KtLightGroup *group, KtInt32 *word) noexcept {
    p->colour[0] = p->colour[1] = p->colour[2] = 0.0f;
    for (KtNat32 i = 0; i < r.source_count; ++i) {
      KtLightSource *x = r.sources[i];
      if (x->group && kv_si_source_takes_part(&s, x))
        reinterpret_cast<SourceGroup>(x->group)(x, g, group, cls, p);  // its status is not kept
    }
    if (status) return false;
    if (uncovered(p)) {
      status = kv_si_group_contribution(cls, g, group, kAll & ~p->covered, p->colour, word);
      collectors(KI_LIGHT_SOURCE_CB_GROUP, [&](KtLightCollector *c, KtFunc f) {
        status |= reinterpret_cast<CollectorGroup>(f)(c, g, group, cls, p);
      });
    }
    if (group->scaled)
      for (int i = 0; i < 3; ++i) p->colour[i] *= group->scaled_colour[i];
    add(out, p->colour);
    return true;
  }

  void with_groups(const KvSiLights *l) noexcept {
    if (!l->active || !uncovered(p)) return;
    KtInt32 word = 0;
    KtLightGroupRef node = l->active;
    do {
      node = node->next;
      if (!group(node->group, &word)) break;
    } while (node != l->active);
    collectors(KI_LIGHT_SOURCE_CB_POINT, [&](KtLightCollector *c, KtFunc f) {
      for (int i = 0; i < 3; ++i) p->colour[i] = out[i];
      status |= reinterpret_cast<CollectorPoint>(f)(c, g, cls, p);
    });
  }

  // The default group is summed straight into the total, unscaled. Each
  // collector is handed the light summed at the point so far (as with
  // groups; a cache of it would otherwise keep only the last source's
  // share) and what it adds on top of that goes into the total.
  void without_groups(KtLightGroup *d) noexcept {
    KtInt32 word = 0;
    if (d->active && uncovered(p)) status |= kv_si_group_contribution(cls, g, d, kAll & ~p->covered, out, &word);
    collectors(KI_LIGHT_SOURCE_CB_POINT, [&](KtLightCollector *c, KtFunc f) {
      const KtFloat handed[3] = {out[0], out[1], out[2]};
      for (int i = 0; i < 3; ++i) p->colour[i] = handed[i];
      status |= reinterpret_cast<CollectorPoint>(f)(c, g, cls, p);
      if (!status)
        for (int i = 0; i < 3; ++i) out[i] += p->colour[i] - handed[i];
    });
  }
};

}  // namespace

KtStatus kv_si_default_oracle(void *state, KtReflectanceClass *cls, KtFloat out[3]) noexcept {
  auto *c = static_cast<KtShadingModuleContext *>(state);
  if (!c || !cls || !out) return KI_STATUS_BAD_ARGUMENT;
  out[0] = out[1] = out[2] = 0.0f;
  KvSiLights *l = kv_si_lights(c);
  KtShaderGlobals *g = kv_si_thread_block();
  if (!l || !g || !l->sources.contribution) return KI_STATUS_OK;
  KvSiSources &s = l->sources;
  assert(s.current < KI_LIGHT_SOURCE_CONTEXTS);  // the stack takes no other
  KtContribution *p = s.contribution;
  *p = KtContribution{};
  Oracle o{s, s.registers[s.current], g, cls, p, out};
  o.sources_at_point();
  if (l->groups_in_use) o.with_groups(l);
  else o.without_groups(&l->default_group);
  return o.status;
}
