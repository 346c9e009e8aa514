/*
** Light sources: their records, the per-context registers of sources and
** collectors, the light-source context stack of the calling thread, the
** final-gather switch, the classification of lights by context and the
** image and thread hooks. Registers, stack and switch live in the module
** context (a render thread's copy takes them over, so all threads share
** the source records); nothing locks. Records come from the main
** context's thread-safe free lists.
*/
#include <algorithm>
#include <cstring>

#include "kishader/lights/light_state.h"
#include "ki/free_list.h"
#include "ki/shading_ids.h"
#include "ki/status.h"

namespace {

// Keeps light sources and collectors filed by light-source context and runs their call-backs
// around images and threads. Registration consults each context's accept table, which start fills
// from a fixed table, and files a source in every context taking its type. The image hooks then
// switch sources on or call them, and the thread hooks call those enabled. Pushing and popping
// contexts sets the current one, whose register the default oracle walks. Entry points resolve
// their state through a lookup that takes a given module context or else the calling thread's, and
// a null answer means no light state exists yet.
KvSiSources *sources(void *state = nullptr) noexcept {
  auto *c = state ? static_cast<KtShadingModuleContext *>(state) : kv_si_context();
  KvSiLights *l = c ? kv_si_lights(c) : nullptr;
  return l ? &l->sources : nullptr;
}

// True only when both bits of the pair are set: 0x200 fails against 0x210, although the two
// overlap.
bool all(KtNat32 bits, KtNat32 pair) noexcept { return (bits & pair) == pair; }

// Answers of the light classification; they must stay distinct from the classifications 0 and 1,
// which the same function returns.
constexpr KtNat32 kLeftOut = 0x50000, kDirect = 0xFFFFFFF;
constexpr KtNat32 kTranslucency = 12;  // the reflection class summed

// The source types each context accepts.
constexpr KtNat32 kTypeTable[KI_LIGHT_SOURCE_CONTEXTS][KI_LIGHT_SOURCE_TYPES] = {
    {0, 1, 0, 1, 1, 0}, {1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}, {0, 0, 1, 1, 0, 1}, {0, 1, 0, 0, 1, 0}};

// Entries follow the order of KvSiSourceList, as do the sizes below, because start creates list i
// from entry i of both tables. A list added to the enum needs a line in each.
constexpr KtNat32 kListIds[KV_SI_SOURCE_LISTS] = {
    KI_FREE_LIST_SHADING_LIGHT_SOURCES,      KI_FREE_LIST_SHADING_LIGHT_COLLECTORS,
    KI_FREE_LIST_SHADING_LIGHTING_ORACLES,   KI_FREE_LIST_SHADING_CONTRIBUTIONS,
    KI_FREE_LIST_SHADING_LIGHT_SOURCE_CONTEXTS, KI_FREE_LIST_SHADING_LIGHT_SOURCE_REFS,
    KI_FREE_LIST_SHADING_LIGHT_COLLECTOR_REFS};
constexpr KtNat32 kListSizes[KV_SI_SOURCE_LISTS] = {
    sizeof(KtLightSource), sizeof(KtLightCollector), 2 * sizeof(void *), sizeof(KtContribution),
    sizeof(_KtLightSourceContext), sizeof(_KtLightSourceRef), sizeof(_KtLightCollectorRef)};

// Removes an entry by identity, the others keeping their order; an entry
// not there leaves the register as it is.
template <class T>
void remove_entry(T **entries, KtNat32 &count, const T *entry) noexcept {
  // With entries A, B, C and a count of 3, removing B shifts C down and leaves A, C, null with a
  // count of 2. Only the first match goes, so an entry filed twice needs two removals.
  T **end = entries + count;
  T **at = std::find(entries, end, entry);
  if (at == end) return;
  std::copy(at + 1, end, at);
  entries[--count] = nullptr;
}

// Visits contexts 0 upwards and ORs the answers, so a failure in one context does not stop the
// rest. The result may combine several status codes; test it against zero. Without a state nothing
// is visited and the answer is 0.
template <class F>
KtStatus each_context(KvSiSources *s, F f) noexcept {
  KtStatus status = 0;
  if (s)
    for (KvSiSourceRegister &r : s->registers) status |= f(r);
  return status;
}

// Maps a slot number to the field holding that call-back. The null answer for numbers above 5 is
// what makes the set and get functions refuse them.
KtFunc *slot_of(KtLightSource *s, KtNat32 slot) noexcept {
  switch (slot) {
    case 0: return &s->image_begin;
    case 1: return &s->image_end;
    case 2: return &s->thread_begin;
    case 3: return &s->thread_end;
    case 4: return &s->point;
    case 5: return &s->group;
    default: return nullptr;
  }
}

// Call-backs are stored under one general function type and must be cast back to their real
// signature before the call.
KtStatus call(KtFunc f, KtLightSource *s) noexcept { return reinterpret_cast<KtLightSourceFunc>(f)(s); }
KtStatus call(KtFunc f, KtLightCollector *c) noexcept { return reinterpret_cast<KtLightCollectorFunc>(f)(c); }

// Collectors' call-back of a slot, over a context's register.
KtStatus collectors(KvSiSourceRegister &r, KtNat32 slot) noexcept {
  KtStatus status = 0;
  for (KtNat32 i = 0; i < r.collector_count; ++i)
    if (KtFunc f = r.collectors[i]->call_backs[slot]) status |= call(f, r.collectors[i]);
  return status;
}

}  // namespace

KtFreeList kv_si_source_list(KvSiSourceList which) noexcept {
  KvSiSources *s = sources();
  return s ? s->lists[which] : nullptr;
}

KtStatus kv_si_sources_start(KtShadingModuleContext *context, KvSiSources *s) noexcept {
  // Zeroing first leaves every list and the contribution null, so kv_si_sources_end can skip
  // whatever a failed start never made.
  std::memset(static_cast<void *>(s), 0, sizeof *s);
  for (KtNat32 i = 0; i < KV_SI_SOURCE_LISTS; ++i)
    if (!(s->lists[i] = KiFreeListCreate(kListIds[i], kListSizes[i]))) return KI_STATUS_NO_MEMORY;
  auto *p = static_cast<KtContribution *>(KiFreeListAllocate(s->lists[KV_SI_LIST_CONTRIBUTIONS]));
  if (!p) return KI_STATUS_NO_MEMORY;
  *p = KtContribution{};
  s->contribution = p;
  s->final_gather_on = 1;
  for (KtNat32 k = 0; k < KI_LIGHT_SOURCE_CONTEXTS; ++k)
    std::copy(std::begin(kTypeTable[k]), std::end(kTypeTable[k]), s->registers[k].accepts);
  // Comes last because the oracle records are taken from a free list created above.
  return kv_si_oracles_start(context, s);
}

KtStatus kv_si_sources_copy(KtShadingModuleContext *context, KvSiSources *s) noexcept {
  // The copied state still points at the source context's record. Clearing it before anything can
  // fail keeps a later kv_si_sources_end from giving that record back on the copy's behalf.
  s->contribution = nullptr;  // the source's
  if (KtStatus status = kv_si_oracles_copy(context, s)) return status;
  auto *p = static_cast<KtContribution *>(KiFreeListAllocate(s->lists[KV_SI_LIST_CONTRIBUTIONS]));
  s->contribution = p;
  if (!p) return KI_STATUS_NO_MEMORY;
  *p = KtContribution{};
  return KI_STATUS_OK;
}

// Oracles and the contribution go back to their lists before the lists are destroyed. Copies share
// the main context's lists, so only the main context destroys them, and it has to end after its
// copies.
void kv_si_sources_end(KtShadingModuleContext *context, KvSiSources *s, bool main) noexcept {
  kv_si_oracles_end(context, s);
  if (s->contribution) KiFreeListDeallocate(s->lists[KV_SI_LIST_CONTRIBUTIONS], s->contribution);
  s->contribution = nullptr;
  if (!main) return;
  for (KtFreeList &list : s->lists) {
    if (list) KiFreeListDestroy(list);
    list = nullptr;
  }
}

namespace {
// A source without the image call-back is switched on at begin, off at end.
KtStatus image_hook(KvSiSources *s, KtFunc KtLightSource::*member, KtNat32 slot, bool begin) noexcept {
  // A source is handled once for each context it is filed in: one of type 1 sits in contexts 0, 2
  // and 4, so its image call-back runs three times per image.
  return each_context(s, [&](KvSiSourceRegister &r) {
    KtStatus status = 0;
    for (KtNat32 i = 0; i < r.source_count; ++i) {
      KtLightSource *x = r.sources[i];
      // The enabled flag is left alone for a source with a call-back; it changes only if the
      // call-back or another caller changes it.
      if (x->*member) status |= call(x->*member, x);
      else x->flags = begin ? x->flags | KI_LIGHT_SOURCE_ENABLED : x->flags & ~KI_LIGHT_SOURCE_ENABLED;
    }
    // The bitwise OR matters: collectors are called even when a source has already failed, where a
    // logical OR would skip them.
    return status | collectors(r, slot);
  });
}
}  // namespace

KtStatus kv_si_sources_image_begin(KvSiSources *s) noexcept {
  return image_hook(s, &KtLightSource::image_begin, KI_LIGHT_SOURCE_CB_IMAGE_BEGIN, true);
}
KtStatus kv_si_sources_image_end(KvSiSources *s) noexcept {
  return image_hook(s, &KtLightSource::image_end, KI_LIGHT_SOURCE_CB_IMAGE_END, false);
}

namespace {
KtStatus thread_hook(KvSiSources *s, KtFunc KtLightSource::*member, KtNat32 slot) noexcept {
  return each_context(s, [&](KvSiSourceRegister &r) {
    KtStatus status = 0;
    for (KtNat32 i = 0; i < r.source_count; ++i) {
      KtLightSource *x = r.sources[i];
      // Only enabled sources are called, so those relying on the automatic switch need the image
      // begin hook to have run first. Collectors have no such test.
      if ((x->flags & KI_LIGHT_SOURCE_ENABLED) && x->*member) status |= call(x->*member, x);
    }
    return status | collectors(r, slot);
  });
}
}  // namespace

KtStatus kv_si_sources_thread_begin(KvSiSources *s) noexcept {
  return thread_hook(s, &KtLightSource::thread_begin, KI_LIGHT_SOURCE_CB_THREAD_BEGIN);
}
KtStatus kv_si_sources_thread_end(KvSiSources *s) noexcept {
  return thread_hook(s, &KtLightSource::thread_end, KI_LIGHT_SOURCE_CB_THREAD_END);
}

extern "C" {

// Where a light's samples go in a light-source context: left out, the
// direct list, classified 0 or another classification.
KtNat32 KvLightSourceContextSupportsLight(KtNat32 context, const KtGenericLight *light) noexcept {
  // Only contexts 3 and 4 sort lights; in any other context, and for a null light, the answer is
  // the direct list.
  if ((context != 3 && context != 4) || !light) return kDirect;
  KtNat32 bits = 0;
  KvLightGetComponents(light, &bits);
  const bool ambient = bits & 0x8;
  const bool primitive = KiLightGetMethod(light, KI_LIGHT_METHOD_GET_PRIMITIVE) != nullptr;
  if (light->kind == KI_LIGHT_KIND_EXTENDED && !primitive) {
    if (context == 4) return ambient ? kDirect : kLeftOut;
    // Handles lights with 0x200 but not 0x10. Bits 0x240 go to the direct list, since 0x40 stands
    // without 0x20, while 0x220 and 0x260 are classified 0.
    if (!all(bits, 0x210) && (bits & 0x200)) return all(bits, 0x60) ? 0 : (bits & 0x40) ? kDirect : 0;
    const KvSiLights *l = kv_si_lights(kv_si_context());
    // The answer depends on the reflectance class being evaluated, so it cannot be reused for the
    // same light under another class.
    const bool translucency = l && l->current_class == kTranslucency;
    // Reached with 0x210 complete or 0x200 clear. Bits 0x250 give the direct list in the
    // translucency class and 1 in other classes; 0x40 alone gives 1 in both.
    if ((bits & 0x40) && !all(bits, 0x60)) return translucency ? ((bits & 0x200) ? kDirect : 1) : 1;
    // What remains has 0x40 and 0x20 together or no 0x40. Bits 0x210 are classified 0 in the
    // translucency class and left out otherwise.
    return translucency && (bits & 0x200) ? 0 : kLeftOut;
  }
  if (context == 3) return kDirect;
  if (ambient) return kDirect;
  // Reached in context 4 by non-ambient lights that are not extended or have a primitive method.
  // Classification 0 needs both methods and one complete bit pair; 0x200 alone is left out.
  if (KiLightGetMethod(light, KI_LIGHT_METHOD_APPEARANCE) && primitive && (all(bits, 0x210) || all(bits, 0x60))) return 0;
  return kLeftOut;
}

KtStatus KvLightSourceContextPush(KtNat32 context) noexcept {
  KvSiSources *s = sources();
  // A context beyond the five has no register for the oracle to read.
  if (!s || s->depth >= KI_LIGHT_SOURCE_CONTEXT_LEVELS || context >= KI_LIGHT_SOURCE_CONTEXTS)
    return KI_STATUS_BAD_ARGUMENT;
  // The current context mirrors the top of the stack, so readers need not look at the depth. A
  // refused push changes neither and must not be matched by a pop.
  s->stack[s->depth++] = context;
  s->current = context;
  return KI_STATUS_OK;
}

KtNat32 KvLightSourceContextPop(void) noexcept {
  KvSiSources *s = sources();
  if (!s || !s->current || !s->depth) return 0;
  --s->depth;
  // Answers the context now in effect, not the one removed: after pushing 3 and then 4, the first
  // pop gives 3 and the second gives 0 for the empty stack.
  s->current = s->depth ? s->stack[s->depth - 1] : 0;
  return s->current;
}

KtNat32 KvLightSourceContextGet(void) noexcept {
  KvSiSources *s = sources();
  return s ? s->current : 0;
}

// Returns the earlier setting so that a caller can put it back. The switch belongs to the calling
// thread's context and is read by kv_si_source_takes_part; the sources' own enabled flags stay as
// they are.
KtInt32 KvLightSourceActivateFG(KtInt32 on) noexcept {
  KvSiSources *s = sources();
  if (!s) return 0;
  const KtInt32 previous = s->final_gather_on;
  s->final_gather_on = on ? 1 : 0;
  return previous;
}

// A null state means the calling thread's context. Out-of-range contexts and types count as
// unsupported, not as errors.
KtNat32 KvLightSourceContextSupportsType(void *state, KtNat32 context, KtNat32 type) noexcept {
  KvSiSources *s = sources(state);
  return s && context < KI_LIGHT_SOURCE_CONTEXTS && type < KI_LIGHT_SOURCE_TYPES ? s->registers[context].accepts[type] : 0;
}

KtLightSource *KvLightSourceCreate(void) noexcept {
  KvSiSources *s = sources();
  auto *x = s ? static_cast<KtLightSource *>(KiFreeListAllocate(s->lists[KV_SI_LIST_SOURCES])) : nullptr;
  if (!x) return nullptr;
  *x = KtLightSource{};
  x->type = KI_LIGHT_SOURCE_TYPE_NONE;
  // A source is handed out only with its data context; if that cannot be made, the record returns
  // to its list.
  if (!(x->data = KvLightSourceContextCreate())) {
    KiFreeListDeallocate(s->lists[KV_SI_LIST_SOURCES], x);
    return nullptr;
  }
  return x;
}

// The registers hold plain pointers and are not searched here, so the source must be unregistered
// from its contexts beforehand. The state is checked first, so a refused call leaves the source
// whole.
KtStatus KvLightSourceDestroy(KtLightSource *source) noexcept {
  KvSiSources *s = sources();
  if (!source || !s) return KI_STATUS_BAD_ARGUMENT;
  KvLightSourceContextDestroy(source->data);
  return KiFreeListDeallocate(s->lists[KV_SI_LIST_SOURCES], source);
}

KtStatus KvLightSourceSetCallBack(KtLightSource *source, KtNat32 slot, KtFunc function) noexcept {
  KtFunc *at = source ? slot_of(source, slot) : nullptr;
  if (!at) return KI_STATUS_BAD_ARGUMENT;
  *at = function;
  return KI_STATUS_OK;
}

KtStatus KvLightSourceGetCallBack(const KtLightSource *source, KtNat32 slot, KtFunc *function) noexcept {
  // The const is dropped only to share the slot lookup; the source is read, not written.
  KtFunc *at = source ? slot_of(const_cast<KtLightSource *>(source), slot) : nullptr;
  if (!at || !function) return KI_STATUS_BAD_ARGUMENT;
  *function = *at;
  return KI_STATUS_OK;
}

// Appends without consulting the accept table or looking for an earlier entry; matching types to
// contexts is done by KvLightSourceRegister. A full register refuses the source and stays
// unchanged.
KtStatus KvLightSourceRegisterContext(void *state, KtLightSource *source, KtNat32 context) noexcept {
  KvSiSources *s = sources(state);
  if (!s || !source || context >= KI_LIGHT_SOURCE_CONTEXTS) return KI_STATUS_BAD_ARGUMENT;
  KvSiSourceRegister &r = s->registers[context];
  if (r.source_count >= KI_LIGHT_SOURCE_REGISTER) return KI_STATUS_BAD_ARGUMENT;
  r.sources[r.source_count++] = source;
  return KI_STATUS_OK;
}

KtStatus KvLightSourceUnregisterContext(void *state, KtLightSource *source, KtNat32 context) noexcept {
  KvSiSources *s = sources(state);
  if (!s || !source || context >= KI_LIGHT_SOURCE_CONTEXTS) return KI_STATUS_BAD_ARGUMENT;
  KvSiSourceRegister &r = s->registers[context];
  // An empty register is an error, but a source missing from a register that holds others still
  // gives OK.
  if (!r.source_count) return KI_STATUS_BAD_ARGUMENT;
  remove_entry(r.sources, r.source_count, source);
  return KI_STATUS_OK;
}

// Registers in every context that accepts the type; the type is stored
// even after a failure, the registered flag only when all went in.
KtStatus KvLightSourceRegister(KtLightSource *source, KtNat32 type) noexcept {
  // Cleared before the type is checked, so a refused registration also leaves the source marked as
  // not registered.
  if (source) source->flags &= ~KI_LIGHT_SOURCE_REGISTERED;
  if (!source || type >= KI_LIGHT_SOURCE_TYPES) return KI_STATUS_BAD_ARGUMENT;
  KvSiSources *s = sources();
  KtStatus status = s ? 0 : KI_STATUS_BAD_ARGUMENT;
  for (KtNat32 k = 0; s && k < KI_LIGHT_SOURCE_CONTEXTS; ++k)
    if (s->registers[k].accepts[type]) status |= KvLightSourceRegisterContext(nullptr, source, k);
  // Contexts filled before a failure are not undone. A type 3 source goes to contexts 0 and 3; if
  // 3 is full it stays filed in 0 without the flag, and unregistering with type 3 takes it out.
  if (!status) source->flags |= KI_LIGHT_SOURCE_REGISTERED;
  source->type = type;
  return status;
}

KtStatus KvLightSourceUnregister(KtLightSource *source, KtNat32 type) noexcept {
  if (source) source->flags &= ~(KI_LIGHT_SOURCE_ENABLED | KI_LIGHT_SOURCE_REGISTERED);
  if (!source || type >= KI_LIGHT_SOURCE_TYPES) return KI_STATUS_BAD_ARGUMENT;
  KvSiSources *s = sources();
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  // The type passed in picks the contexts, not the type stored in the source, so it must be the
  // one registered with. A source registered as type 1 but unregistered as type 4 leaves contexts
  // 0 and 4 and stays in 2.
  for (KtNat32 k = 0; k < KI_LIGHT_SOURCE_CONTEXTS; ++k)
    if (s->registers[k].accepts[type] && s->registers[k].source_count) KvLightSourceUnregisterContext(nullptr, source, k);
  return KI_STATUS_OK;
}

KtNat32 KvLightSourceIsRegistered(const KtLightSource *source) noexcept {
  return source && (source->flags & KI_LIGHT_SOURCE_REGISTERED) ? 1 : 0;
}

KtStatus KvLightSourceEnable(KtLightSource *source, KtInt32 on) noexcept {
  // Switching on needs a complete registration; switching off is allowed at any time.
  if (!source || (on && !KvLightSourceIsRegistered(source))) return KI_STATUS_BAD_ARGUMENT;
  if (on) source->flags |= KI_LIGHT_SOURCE_ENABLED;
  else source->flags &= ~KI_LIGHT_SOURCE_ENABLED;
  return KI_STATUS_OK;
}

KtStatus KvLightSourceDisableByType(KtNat32 type) noexcept {
  if (type >= KI_LIGHT_SOURCE_TYPES) return KI_STATUS_BAD_ARGUMENT;
  constexpr KtNat32 on = KI_LIGHT_SOURCE_ENABLED | KI_LIGHT_SOURCE_REGISTERED;
  return each_context(sources(), [&](KvSiSourceRegister &r) {
    for (KtNat32 i = 0; i < r.source_count; ++i) {
      KtLightSource *x = r.sources[i];
      // The mark records that the source was on, so KvLightSourceRestore can tell it from one
      // switched off singly. A source filed in several contexts changes at its first visit and
      // fails the test at later ones.
      if (x->type == type && (x->flags & on) == on)
        x->flags = (x->flags & ~KI_LIGHT_SOURCE_ENABLED) | KI_LIGHT_SOURCE_DISABLED_BY_TYPE;
    }
    return KtStatus{0};
  });
}

KtStatus KvLightSourceRestore(void) noexcept {
  each_context(sources(), [](KvSiSourceRegister &r) {
    for (KtNat32 i = 0; i < r.source_count; ++i) {
      KtLightSource *x = r.sources[i];
      // Brings back only sources still registered, marked and off. Unregistering clears the
      // registered flag, so a source taken out in the meantime stays off.
      if ((x->flags & (KI_LIGHT_SOURCE_REGISTERED | KI_LIGHT_SOURCE_DISABLED_BY_TYPE | KI_LIGHT_SOURCE_ENABLED)) ==
          (KI_LIGHT_SOURCE_REGISTERED | KI_LIGHT_SOURCE_DISABLED_BY_TYPE))
        x->flags = (x->flags & ~KI_LIGHT_SOURCE_DISABLED_BY_TYPE) | KI_LIGHT_SOURCE_ENABLED;
    }
    return KtStatus{0};
  });
  return KI_STATUS_OK;
}

// Collectors have no type, so the caller names each context itself and the accept table plays no
// part. One collector in the current context is enough to make kv_si_lights_direct answer false,
// which sends evaluation through the oracle.
KtStatus KvLightCollectorRegister(KtLightCollector *collector, KtNat32 context) noexcept {
  KvSiSources *s = sources();
  if (!s || !collector || context >= KI_LIGHT_SOURCE_CONTEXTS) return KI_STATUS_BAD_ARGUMENT;
  KvSiSourceRegister &r = s->registers[context];
  if (r.collector_count >= KI_LIGHT_SOURCE_REGISTER) return KI_STATUS_BAD_ARGUMENT;
  r.collectors[r.collector_count++] = collector;
  return KI_STATUS_OK;
}

KtStatus KvLightCollectorUnregister(KtLightCollector *collector, KtNat32 context) noexcept {
  KvSiSources *s = sources();
  if (!s || !collector || context >= KI_LIGHT_SOURCE_CONTEXTS) return KI_STATUS_BAD_ARGUMENT;
  KvSiSourceRegister &r = s->registers[context];
  // As with sources, an empty register is refused, while a collector absent from a filled one
  // gives OK.
  if (!r.collector_count) return KI_STATUS_BAD_ARGUMENT;
  remove_entry(r.collectors, r.collector_count, collector);
  return KI_STATUS_OK;
}

}  // extern "C"
