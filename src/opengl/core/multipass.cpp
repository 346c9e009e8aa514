/*
** Scene passes: the module's one KtGLMultipass (a table of begin- and
** end-pass functions with one user-data record, reused frame after
** frame), the default scene-pass hooks that choose the multipass of a
** frame, and the public pass calls through the hooks. The occlusion
** multipass is made active while occlusion is in effect, else the shadow
** multipass when a light has a map; every other frame is one pass.
**
** Setting a pass past the table grows it to index + 1 entries, checked:
** a refused growth leaves the table as it was and answers the failure.
*/
#include <cstring>

#include "ki/memory.h"
#include "opengl/core/gl_module.h"
#include "opengl/core/shadows/gl_shadows.h"
#include "opengl/core/ssao/ssao.h"

namespace {

KtGLMultipass *active(const KtGLModule *g) noexcept { return g ? static_cast<KtGLMultipass *>(g->active_multipass) : nullptr; }

}  // namespace

KtGLMultipass *kv_gl_multipass_create(KtNat32 type, KvGLPassConstructor constructor,
                                      KvGLPassDestructor destructor) noexcept {
  KtGLModule *g = kv_gl();
  if (!g) return nullptr;
  auto *m = static_cast<KtGLMultipass *>(g->multipass);
  if (!m) {
    if (!(m = static_cast<KtGLMultipass *>(KiAllocate(sizeof(KtGLMultipass))))) return nullptr;
    std::memset(m, 0, sizeof *m);
    g->multipass = m;
  }
  m->type = type, m->count = 0, m->user_data = nullptr;
  m->constructor = constructor, m->destructor = destructor;
  if (constructor) m->user_data = constructor();
  return m;
}

KtStatus kv_gl_multipass_set_pass(KtGLMultipass *m, KtNat32 index, KvGLPassFunction begin,
                                  KvGLPassFunction end) noexcept {
  if (!m) return KI_STATUS_BAD_ARGUMENT;
  if (index >= m->capacity) {
    void *grown = KiReallocate(m->passes, sizeof(KtGLPassEntry) * (size_t(index) + 1));
    if (!grown) return KI_STATUS_NO_MEMORY;
    m->passes = static_cast<KtGLPassEntry *>(grown);
    std::memset(m->passes + m->capacity, 0, sizeof(KtGLPassEntry) * (index + 1 - m->capacity));
    m->capacity = index + 1;
  }
  ++m->count;
  m->passes[index] = {begin, end};
  return KI_STATUS_OK;
}

KtNat32 kv_gl_multipass_get_pass_count(const KtGLMultipass *m) noexcept { return m ? m->count : 0; }
KtNat32 kv_gl_multipass_get_type(const KtGLMultipass *m) noexcept { return m ? m->type : 0; }

KtStatus kv_gl_multipass_begin_pass(KtGLMultipass *m, KtNat32 index) noexcept {
  if (!m || index >= m->count || index >= m->capacity) return KI_STATUS_BAD_ARGUMENT;
  return m->passes[index].begin ? m->passes[index].begin(m->user_data, index) : KtStatus(KI_STATUS_OK);
}

KtStatus kv_gl_multipass_end_pass(KtGLMultipass *m, KtNat32 index) noexcept {
  if (!m || index >= m->count || index >= m->capacity) return KI_STATUS_BAD_ARGUMENT;
  return m->passes[index].end ? m->passes[index].end(m->user_data, index) : KtStatus(KI_STATUS_OK);
}

KtStatus kv_gl_multipass_reset(KtGLMultipass *m) noexcept {
  if (!m) return KI_STATUS_BAD_ARGUMENT;
  KtStatus s = KI_STATUS_OK;
  if (m->destructor) s = m->destructor(m->user_data), m->user_data = nullptr;
  m->count = 0;
  return s;
}

KtStatus kv_gl_multipass_destroy(KtGLMultipass *m) noexcept {
  if (!m) return KI_STATUS_BAD_ARGUMENT;
  KtStatus s = KI_STATUS_OK;
  if (m->destructor && m->user_data) s = m->destructor(m->user_data);
  KiDeallocate(m->passes);
  KiDeallocate(m);
  return s;
}

KtNat32 kv_gl_pass_count() noexcept {
  KtGLModule *g = kv_gl();
  if (KtGLMultipass *m = active(g)) {
    kv_gl_multipass_reset(m);
    g->active_multipass = nullptr;
  }
  if (g && g->ao_in_effect)
    if (KtGLMultipass *m = kv_gl_AO_multipass_setup()) {
      g->active_multipass = m;
      return kv_gl_multipass_get_pass_count(m);
    }
  // Shadows draw in the passes of their multipass when any light has a map to draw with.
  const KtGLShadowData *d = kv_gl_shadow_data(g);
  if (g && !g->ao_in_effect && (g->shadows == 1 || g->shadows == 2) && d && d->enabled)
    if (KtGLMultipass *m = kv_gl_shadow_setup()) {
      g->active_multipass = m;
      return kv_gl_multipass_get_pass_count(m);
    }
  return 1;
}
KtStatus kv_gl_pass_begin(KtNat32 index) noexcept {
  KtGLMultipass *m = active(kv_gl());
  return m ? kv_gl_multipass_begin_pass(m, index) : KtStatus(KI_STATUS_OK);
}
KtStatus kv_gl_pass_end(KtNat32 index) noexcept {
  KtGLMultipass *m = active(kv_gl());
  return m ? kv_gl_multipass_end_pass(m, index) : KtStatus(KI_STATUS_OK);
}

extern "C" KtNat32 KiOpenGLSceneGetNumPasses(void) noexcept {
  KtGLModule *g = kv_gl();
  return g ? g->pass_count() : 0;
}
extern "C" KtStatus KiOpenGLSceneBeginPass(KtNat32 index) noexcept {
  KtGLModule *g = kv_gl();
  return g ? g->pass_begin(index) : KtStatus(KI_STATUS_MODULE_NOT_INITIALISED);
}
extern "C" KtStatus KiOpenGLSceneEndPass(KtNat32 index) noexcept {
  KtGLModule *g = kv_gl();
  return g ? g->pass_end(index) : KtStatus(KI_STATUS_MODULE_NOT_INITIALISED);
}
extern "C" KtNat32 KiOpenGLSSAOGetNumPasses(void) noexcept { return KiOpenGLSceneGetNumPasses(); }
extern "C" KtStatus KiOpenGLSSAOBeginPass(KtNat32 index, KtNat32 *role) noexcept {
  KtGLModule *g = kv_gl();
  if (!g) return KI_STATUS_MODULE_NOT_INITIALISED;
  if (!role) return KI_STATUS_BAD_ARGUMENT;
  *role = index == 0 && g->ao_in_effect ? 1 : 2;
  return g->pass_begin(index);
}
extern "C" KtStatus KiOpenGLSSAOEndPass(KtNat32 index) noexcept { return KiOpenGLSceneEndPass(index); }
