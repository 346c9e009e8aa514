/*
** Shading globals: the per-thread block that shaders read and write, its
** layout, creation and reset values, the 54 named descriptors (shared by
** every thread's context), the offsets published to shaders, the
** environment stack that nests by copying the whole block, and the block
** of each render thread.
**
** Blocks come from a free list per context (thread-safe, blocks of
** sizeof(KtShaderGlobals)). The calling thread's current block is kept
** both under the exported key KiShaderGlobalsTSD and in a thread_local
** that KiShaderGetGlobals reads; kv_si_set_thread_block keeps them in
** step. The descriptor table is written only while initialise runs.
*/
#include <cassert>
#include <cstddef>
#include <cstring>

#include "kishader/shading_private.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "ki/system_ids.h"
#include "system/kit/function_table.h"

KtThreadKey KiShaderGlobalsTSD = nullptr;

namespace {

using G = KtShaderGlobals;

// The positions of the value globals and internals; compiled shaders and
// bytecode rely on them.
static_assert(offsetof(G, prim_word) == 32 && offsetof(G, poly_word) == 36 && offsetof(G, Ci_word) == 40);
static_assert(offsetof(G, dPds_word) == 44 && offsetof(G, dPdt_word) == 48 && offsetof(G, dPdu_word) == 52);
static_assert(offsetof(G, dPdv_word) == 56 && offsetof(G, N_word) == 60 && offsetof(G, P_word) == 64);
static_assert(offsetof(G, Pw_word) == 68 && offsetof(G, Ti_word) == 72 && offsetof(G, material_word) == 84);
static_assert(offsetof(G, Bi_word) == 76 && offsetof(G, Bo_word) == 80 && offsetof(G, alpha) == 88);
static_assert(offsetof(G, Cb) == 92 && offsetof(G, Co) == 104 && offsetof(G, ds) == 116);
static_assert(offsetof(G, dt) == 120 && offsetof(G, du) == 124 && offsetof(G, dv) == 128);
static_assert(offsetof(G, E) == 132 && offsetof(G, I) == 144 && offsetof(G, modI) == 156);
static_assert(offsetof(G, Ng) == 160 && offsetof(G, s) == 172 && offsetof(G, t) == 176);
static_assert(offsetof(G, To) == 180 && offsetof(G, u) == 192 && offsetof(G, unitI) == 196);
static_assert(offsetof(G, v) == 208 && offsetof(G, xi) == 212 && offsetof(G, ys) == 224);
static_assert(offsetof(G, global34) == 228 && offsetof(G, global35) == 240 && offsetof(G, kgauss) == 252);
static_assert(offsetof(G, kmax) == 268 && offsetof(G, Pm) == 272 && offsetof(G, phong_power) == 284);
static_assert(offsetof(G, specular_power) == 288 && offsetof(G, xp) == 292 && offsetof(G, yp) == 296);
static_assert(offsetof(G, xf) == 300 && offsetof(G, Fheight) == 312 && offsetof(G, sample_type) == 316);
static_assert(offsetof(G, reverse) == 320 && offsetof(G, inside_shadow) == 328 && offsetof(G, glob_kt) == 332);
static_assert(offsetof(G, global55) == 336 && offsetof(G, Ni) == 340 && offsetof(G, texture_space_done) == 352);
static_assert(offsetof(G, ray_length) == 620 && offsetof(G, alpha_depth) == 632);
static_assert(offsetof(G, ray_length_book) == 636 && offsetof(G, weight) == 640 && offsetof(G, weight_only) == 644);
static_assert(offsetof(G, ray_origin) == 744 && offsetof(G, nested) == 756 && offsetof(G, transmission) == 760);
static_assert(offsetof(G, prim) == KI_SHADER_GLOBALS_FIXED_SIZE && offsetof(G, prim) % 8 == 0);

// Positions by global index: 0-56, then the internals 256-265.
constexpr KtInt32 kNoGlobal = -1;
constexpr KtInt32 kPositions[57] = {
    offsetof(G, prim), offsetof(G, poly), offsetof(G, Ci), offsetof(G, dPds), offsetof(G, dPdt),
    offsetof(G, dPdu), offsetof(G, dPdv), offsetof(G, N), offsetof(G, P), offsetof(G, Pw), offsetof(G, Ti),
    offsetof(G, Bi), offsetof(G, Bo), 88, 92, 104, 116, 120, 124, 128, 132, 144, 156, 160, 172, 176, 180, 192, 196, 208,
    212, 216, 220, 224, 228, 240, 252, 256, 260, 264, 268, 272, 284, 288, 292, 296, 300, 304, 308, 312,
    316, 320, 324, 328, 332, 336, 340};
constexpr KtInt32 kInternals[10] = {offsetof(G, material), 352, 620, 640, 644, 744, 636, 756, 632, 760};

struct Named {
  const char *name;
  KtInt32 index;  // global index
};
// Descriptor creation order.
constexpr Named kDescriptors[54] = {
    {"prim", 0}, {"poly", 1}, {"alpha", 13}, {"Cb", 14}, {"Ci", 2}, {"Co", 15}, {"dPds", 3}, {"dPdt", 4},
    {"dPdu", 5}, {"dPdv", 6}, {"ds", 16}, {"dt", 17}, {"du", 18}, {"dv", 19}, {"E", 20}, {"I", 21},
    {"modI", 22}, {"N", 7}, {"Ng", 23}, {"P", 8}, {"Pw", 9}, {"s", 24}, {"t", 25}, {"Ti", 10}, {"To", 26},
    {"u", 27}, {"unitI", 28}, {"v", 29}, {"xi", 30}, {"yi", 31}, {"xs", 32}, {"ys", 33}, {"kgauss", 36},
    {"kmean", 37}, {"kabs", 38}, {"kmin", 39}, {"kmax", 40}, {"phong_power", 42}, {"specular_power", 43},
    {"xp", 44}, {"yp", 45}, {"Bi", 11}, {"Bo", 12}, {"xf", 46}, {"yf", 47}, {"Fwidth", 48},
    {"Fheight", 49}, {"sample_type", 50}, {"reverse", 51}, {"inside_solid", 52}, {"inside_shadow", 53},
    {"glob_kt", 54}, {"Pm", 41}, {"Ni", 56}};
constexpr const char *kTextureSpaceNames[] = {"s", "t", "dPds", "dPdt", "ds", "dt"};

// Bytecode sees the 32-bit layout: the pointer globals at their guest
// words 32..72 and the material at 84.
KtInt32 guest_position(KtInt32 host) noexcept {
  for (KtInt32 i = 0; i <= 10; ++i)
    if (kPositions[i] == host) return static_cast<KtInt32>(offsetof(G, prim_word)) + 4 * i;
  if (host == kInternals[0]) return static_cast<KtInt32>(offsetof(G, material_word));
  if (host == kPositions[11]) return static_cast<KtInt32>(offsetof(G, Bi_word));
  if (host == kPositions[12]) return static_cast<KtInt32>(offsetof(G, Bo_word));
  return host;
}

KtInt32 guest_global_offset(KtInt32 index) noexcept {
  const KtInt32 host = KiShaderGlobalGetOffset(index);
  return host < 0 ? host : guest_position(host);
}

KtInt32 guest_find_global_offset(const char *name) noexcept { return guest_position(KiShaderFindGlobalOffset(name)); }

// The offset functions as bytecode binds them: guest positions.
const KvFunctionRow kGuestRows[] = {
    {0, "KiShaderGlobalGetOffset", reinterpret_cast<void *>(&guest_global_offset),
     &KvVmStubFor<&guest_global_offset, "KiShaderGlobalGetOffset">::call},
    {0, "KiShaderFindGlobalOffset", reinterpret_cast<void *>(&guest_find_global_offset),
     &KvVmStubFor<&guest_find_global_offset, "KiShaderFindGlobalOffset">::call},
};

void set3(KtFloat *v, KtFloat x, KtFloat y, KtFloat z) noexcept {
  v[0] = x;
  v[1] = y;
  v[2] = z;
}

// A name's 32-bit FNV-1a hash: a look-up by name compares it first, so a
// system update's dozens of look-ups do not compare every name.
KtNat32 name_key(const char *name) noexcept {
  KtNat32 h = 2166136261u;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p) h = (h ^ *p) * 16777619u;
  return h;
}

// The descriptor of that name, the last made or the first; null: none.
const KtShaderGlobalDescriptor *find_descriptor(const KvSiShared &sh, const char *name, bool last) noexcept {
  const KtNat32 key = name_key(name), n = sh.descriptor_count;
  for (KtNat32 k = 0; k < n; ++k) {
    const KtNat32 i = last ? n - 1 - k : k;
    if (sh.name_keys[i] == key && !std::strcmp(sh.descriptors[i].name, name)) return &sh.descriptors[i];
  }
  return nullptr;
}

KtStatus create_global(KvSiShared *sh, KtNat32 position, const char *name) noexcept {
  if (sh->descriptor_count >= std::size(sh->descriptors)) return KI_STATUS_FAIL;
  const size_t length = std::strlen(name) + 1;
  if (length > sizeof sh->names - sh->names_used) return KI_STATUS_NO_MEMORY;
  char *at = sh->names + sh->names_used;
  std::memcpy(at, name, length);
  sh->names_used += static_cast<KtNat32>(length);
  sh->descriptors[sh->descriptor_count] = {position, sh->descriptor_count, at, 0};
  sh->name_keys[sh->descriptor_count] = name_key(name);
  ++sh->descriptor_count;
  return KI_STATUS_OK;
}

// Points the pointer globals at the block's own storage (P and Pw share
// theirs until a reset) and the derivative globals at the context's
// constants; the block and the context point at each other.
void point_globals(KtShadingModuleContext *c, KtShaderGlobals *g) noexcept {
  g->saved = nullptr;
  g->owner = c;
  c->current_block = g;
  g->N = g->N_storage;
  g->P = g->Pw = g->P_storage;
  g->Ci = g->Ci_storage;
  g->dPds = g->dPds_storage;
  g->dPdt = g->dPdt_storage;
  g->dPdu = c->dPdu;
  g->dPdv = c->dPdv;
}

KtFreeList make_block_list() noexcept {
  auto create = reinterpret_cast<KtFreeListCreateBlocksFunc>(KiCallBackGet(KI_CALL_BACK_SYSTEM_FREE_LIST_CREATE_BLOCKS));
  if (!create) return nullptr;
  KtFreeList list = create(KI_FREE_LIST_SHADING_GLOBALS, sizeof(KtShaderGlobals), 1);
  if (list) KiFreeListThreadSafetySet(list, 0);  // blocks may go back from another thread
  return list;
}

KtShaderGlobals *take_block(KtFreeList list) noexcept {
  return list ? static_cast<KtShaderGlobals *>(KiFreeListAllocate(list)) : nullptr;
}

// A whole block copied by the C library's memcpy, sized by the context's
// block size at run time: the compiler's inline string move for a copy of
// this known size is slower, and much slower when the two blocks happen to
// lie a multiple of 4 KB apart. Push and pop make one each.
void copy_block(const KtShadingModuleContext *c, KtShaderGlobals *to, const KtShaderGlobals *from) noexcept {
  std::memcpy(to, from, c->block_size);
}

}  // namespace

__thread KtShaderGlobals *kv_si_t_block __attribute__((tls_model("initial-exec"))) = nullptr;

std::span<const KvFunctionRow> kv_si_globals_vm_rows() noexcept { return kGuestRows; }

void kv_si_set_thread_block(KtShaderGlobals *block) noexcept {
  kv_si_t_block = block;
  if (KiShaderGlobalsTSD) KiThreadDebugTSDSet(KiShaderGlobalsTSD, block);
}

KtStatus kv_si_init_globals() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c || !c->shared) return KI_STATUS_NO_MEMORY;
  if (c->current_block) return KI_STATUS_OK;
  c->block_size = sizeof(KtShaderGlobals);
  c->globals_blocks = make_block_list();
  KiShaderGlobalsTSD = c->globals_blocks ? KiThreadSpecificDataCreate() : nullptr;
  KtShaderGlobals *g = KiShaderGlobalsTSD ? take_block(c->globals_blocks) : nullptr;
  if (!g) {
    if (KiShaderGlobalsTSD) KiThreadSpecificDataDestroy(KiShaderGlobalsTSD);
    KiShaderGlobalsTSD = nullptr;
    if (c->globals_blocks) KiFreeListDestroy(c->globals_blocks);
    c->globals_blocks = nullptr;
    return KI_STATUS_NO_MEMORY;
  }
  std::memset(g, 0, sizeof *g);
  c->first_block = g;
  kv_si_set_thread_block(g);
  KvSiShared *sh = c->shared;
  sh->descriptor_count = 0;
  sh->names_used = 0;
  point_globals(c, g);
  KtStatus status = 0;
  for (const Named &d : kDescriptors) status |= create_global(sh, static_cast<KtNat32>(kPositions[d.index]), d.name);
  g->transform = nullptr;
  g->inside_shadow = g->global55 = 0;
  g->image_setup[0] = 1.0f;
  g->setup_mode = 0;
  g->nested = 0;
  g->weight = 1.0f;
  g->weight_only = 0;
  for (KtNat32 i = 0; i < sh->descriptor_count; ++i) {
    KtShaderGlobalDescriptor &d = sh->descriptors[i];
    if (!std::strcmp(d.name, "s")) sh->s_index = i;
    if (!std::strcmp(d.name, "t")) sh->t_index = i;
    for (const char *n : kTextureSpaceNames)
      if (!std::strcmp(d.name, n)) d.texture_space = 1;
  }
  return status;
}

KtStatus kv_si_destroy_globals(KtShadingModuleContext *c) noexcept {
  if (!c) return KI_STATUS_OK;
  KtStatus status = 0;
  // Saved copies left on the stack go back with the list.
  if (c->first_block && c->globals_blocks) status |= KiFreeListDeallocate(c->globals_blocks, c->first_block);
  if (kv_si_t_block == c->first_block || kv_si_t_block == c->current_block) kv_si_set_thread_block(nullptr);
  c->first_block = c->current_block = c->spare_block = nullptr;
  if (c->globals_blocks) status |= KiFreeListDestroy(c->globals_blocks);
  c->globals_blocks = nullptr;
  return status;
}

KtStatus kv_si_term_globals() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  KtStatus status = kv_si_destroy_globals(c);
  if (c && c->shared) c->shared->descriptor_count = c->shared->names_used = 0;
  if (KiShaderGlobalsTSD) status |= KiThreadSpecificDataDestroy(KiShaderGlobalsTSD);
  KiShaderGlobalsTSD = nullptr;
  return status;
}

KtStatus kv_si_copy_globals(const KtShadingModuleContext *source, KtShadingModuleContext *copy) noexcept {
  if (!KiCallBackGet(KI_CALL_BACK_SYSTEM_FREE_LIST_CREATE_BLOCKS)) return KI_STATUS_INVALID;
  copy->first_block = copy->current_block = copy->spare_block = nullptr;
  copy->globals_blocks = make_block_list();
  KtShaderGlobals *g = take_block(copy->globals_blocks);
  if (!g) return KI_STATUS_NO_MEMORY;
  kv_si_set_thread_block(g);
  std::memcpy(g, source->first_block, sizeof *g);
  copy->first_block = g;
  point_globals(copy, g);
  set3(g->Co, 1.0f, 0.0f, 0.0f);
  return KI_STATUS_OK;
}

KtStatus kv_si_shader_globals_reset(KtShadingModuleContext *c, KtShaderGlobals *g) noexcept {
  if (!c || !g) return KI_STATUS_OK;
  g->prim = g->poly = nullptr;
  g->Ci = g->Ci_storage;
  set3(g->Ci, 0.0f, 0.0f, 0.0f);
  g->dPds = g->dPds_storage;
  std::memcpy(g->dPds, c->dPdu, sizeof g->dPds_storage);
  g->dPdt = g->dPdt_storage;
  std::memcpy(g->dPdt, c->dPdt_default, sizeof g->dPdt_storage);
  g->dPdu = c->dPdu;
  g->dPdv = c->dPdv;
  g->N = g->N_storage;
  set3(g->N, 0.0f, 0.0f, 1.0f);
  g->P = g->P_storage;
  set3(g->P, 0.0f, 0.0f, 0.0f);
  g->Pw = g->Pw_storage;
  set3(g->Pw, 0.0f, 0.0f, 0.0f);
  g->alpha = 1.0f;
  set3(g->Co, 0.0f, 0.0f, 0.0f);
  g->du = g->dv = 1.0f;
  g->s = g->t = 0.0f;
  set3(g->To, 0.0f, 0.0f, 0.0f);
  g->u = g->v = 0.0f;
  g->kgauss = g->kmean = g->kabs = g->kmin = g->kmax = 0.0f;
  set3(g->Pm, 0.0f, 0.0f, 0.0f);
  g->reverse = 0;
  set3(g->Ni, 0.0f, 0.0f, 1.0f);
  g->weight = 1.0f;
  g->weight_only = 0;
  g->nested = 0;
  g->transmission = 1.0f;
  g->transform = nullptr;
  g->setup_tag = g->setup_mode = 0;
  return KI_STATUS_OK;
}

// A popped copy is kept as the context's spare for the next push, so
// nested shading in a loop does not go to the (locked) free list.
KtStatus kv_si_push_environment(KtShadingModuleContext *c) noexcept {
  if (!c || !c->current_block) return KI_STATUS_BAD_ARGUMENT;
  KtShaderGlobals *copy = c->spare_block ? c->spare_block : take_block(c->globals_blocks);
  c->spare_block = nullptr;
  if (!copy) return KI_STATUS_NO_MEMORY;
  assert(copy != c->current_block && copy != c->current_block->saved && "a spare block is on no stack");
  copy_block(c, copy, c->current_block);  // keeps the older link: pushes nest
  c->current_block->saved = copy;
  return KI_STATUS_OK;
}

KtStatus kv_si_pop_environment(KtShadingModuleContext *c) noexcept {
  if (!c || !c->current_block || !c->current_block->saved) return KI_STATUS_BAD_ARGUMENT;
  KtShaderGlobals *copy = c->current_block->saved;
  assert(copy != c->current_block && copy != c->spare_block);
  copy_block(c, c->current_block, copy);
  if (!c->spare_block) {
    c->spare_block = copy;
    return KI_STATUS_OK;
  }
  return KiFreeListDeallocate(c->globals_blocks, copy);
}

extern "C" {

KtShaderGlobals *KiShaderGetGlobals(void) noexcept { return kv_si_t_block; }

KtStatus KiShaderGlobalsReset(void) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  return c ? kv_si_shader_globals_reset(c, c->current_block) : KI_STATUS_OK;
}

KtInt32 KiShaderGlobalGetOffset(KtInt32 index) noexcept {
  if (index >= 0 && index < 57) return kPositions[index];
  if (index >= 256 && index <= 265) return kInternals[index - 256];
  return kNoGlobal;
}

KtInt32 KiShaderFindGlobalOffset(const char *name) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c || !c->shared || !name) return 0;
  const KtShaderGlobalDescriptor *d = find_descriptor(*c->shared, name, true);
  return d ? static_cast<KtInt32>(d->position) : 0;
}

void *KiShaderFindGlobalAddress(const char *name) noexcept {
  KtShaderGlobals *g = KiShaderGetGlobals();
  return g ? reinterpret_cast<char *>(g) + KiShaderFindGlobalOffset(name) : nullptr;
}

const KtShaderGlobalDescriptor *KvGlobalGetDescriptor(const char *name) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c || !c->shared || !name) return nullptr;
  return find_descriptor(*c->shared, name, false);
}

const KtShaderGlobalDescriptor *KvGlobalGetDescriptorByIndex(KtNat32 index) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c || !c->shared || index >= c->shared->descriptor_count) return nullptr;
  return &c->shared->descriptors[index];
}

KtNat32 KvGlobalsGetNumber(void) noexcept {
  if (!kv_si_context()) {
    kv_si_init_vars();
    kv_si_init_globals();
  }
  KtShadingModuleContext *c = kv_si_context();
  return c && c->shared ? c->shared->descriptor_count : 0;
}

KtStatus KiShaderAddGlobal(void) noexcept {
  KiDiagnosticBegin(1, KV_SI_MSG_ADD_GLOBAL, KI_MODULE_SHADING);
  KiDiagnosticEnd();
  return 1;
}

void KiShaderGlobals(void) noexcept {}

KtFloat KvShadingGetAlphaDepth(void) noexcept { return kv_si_t_block ? kv_si_t_block->alpha_depth : 0.0f; }

// The block's back pointer names its context without a context lookup.
KtStatus KiShaderPushEnvironment(void) noexcept {
  KtShaderGlobals *g = kv_si_t_block;
  return kv_si_push_environment(g ? static_cast<KtShadingModuleContext *>(g->owner) : kv_si_context());
}
KtStatus KiShaderPopEnvironment(void) noexcept {
  KtShaderGlobals *g = kv_si_t_block;
  return kv_si_pop_environment(g ? static_cast<KtShadingModuleContext *>(g->owner) : kv_si_context());
}

KtStatus KiShaderDeleteEnvironment(void) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c || !c->current_block || !c->current_block->saved) return KI_STATUS_BAD_ARGUMENT;
  KtShaderGlobals *copy = c->current_block->saved;
  c->current_block->saved = copy->saved;
  return KiFreeListDeallocate(c->globals_blocks, copy);
}

KtStatus KvThreadInitialiseShaderGlobals(void) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (c) kv_si_set_thread_block(c->first_block);
  return KI_STATUS_OK;
}

KtStatus KvThreadTerminateShaderGlobals(void) noexcept {
  kv_si_set_thread_block(nullptr);
  return KI_STATUS_OK;
}

}  // extern "C"
