/*
** KcDataCache: the client-side arrays of one GL primitive (or the
** module's shared one for immediate drawing and list compiles). Eighteen
** slots, each grown only, reallocated zero-filled when the vertex count
** passes its capacity; the dirty mask says which must be refilled. A slot
** that cannot be allocated is left empty with capacity 0, and the build
** that asked for it fails with KI_STATUS_NO_MEMORY rather than writing
** into it. ExportData hands what was filled to GL, one glDrawArrays per
** strip. Runs on the thread of the current GL context.
*/
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstring>

#include "ki/memory.h"
#include "ki/opengl_extensions.h"
#include "opengl/core/prims/gl_prims.h"

KtNat32 KcDataCache::m_ObjCount = 0;

void *KcDataCache::operator new(std::size_t size) noexcept { return KiAllocate(size); }
void KcDataCache::operator delete(void *block) noexcept { KiDeallocate(block); }

KcDataCache::KcDataCache() noexcept : slots{}, mode(GL_TRIANGLE_STRIP), dirty(0xFFFFFFFFu) { ++m_ObjCount; }

KcDataCache::~KcDataCache() {
  for (Slot &s : slots) KiDeallocate(s.data);
  --m_ObjCount;
}

KtStatus KcDataCache::InitialiseCache(KtNat32, KtNat32, KtNat32 gl_mode) noexcept {
  mode = gl_mode;
  return KI_STATUS_OK;
}

KtFloat *KcDataCache::Floats(int slot, KtNat32 count, KtNat32 width) noexcept {
  Slot &s = slots[slot];
  if (s.data && s.capacity >= count) return static_cast<KtFloat *>(s.data);
  KiDeallocate(s.data);
  s.capacity = 0;
  const size_t bytes = size_t(count ? count : 1) * width * sizeof(KtFloat);
  s.data = KiAllocate(bytes);
  if (!s.data) return nullptr;
  std::memset(s.data, 0, bytes);
  s.capacity = count;
  return static_cast<KtFloat *>(s.data);
}

KtStatus KcDataCache::ExportData(KtNat32, KtNat32 strips, KtNat32 vertex_flags) noexcept {
  // The final colours when they were filled, else the plain ones a pass asked for.
  const void *colours = (vertex_flags & 0x20) && !(dirty & kDirtyFinal) ? slots[kSlotFinal].data
                        : (vertex_flags & 0x6) ? slots[kSlotColours].data
                                               : nullptr;
  if (colours) glColorPointer(4, GL_FLOAT, 0, colours), glEnableClientState(GL_COLOR_ARRAY);
  const bool normals = (vertex_flags & 0x1) && slots[kSlotNormals].data;
  const bool textures = (vertex_flags & 0x18) && slots[kSlotTexture].data;
  if (textures) glTexCoordPointer(2, GL_FLOAT, 0, slots[kSlotTexture].data), glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  // The derivative vectors on client units 2 and 3 (or 6 and 7), three components each.
  const GLenum du_unit = (vertex_flags & 0xC00) ? GL_TEXTURE2 : (vertex_flags & 0x18000) ? GL_TEXTURE6 : 0;
  const bool derivatives = du_unit && slots[kSlotDPdu].data && slots[kSlotDPdv].data;
  if (derivatives) {
    for (int i = 0; i < 2; ++i) {
      KV_glClientActiveTextureARB(GLenum(du_unit + i));
      glTexCoordPointer(3, GL_FLOAT, 0, slots[i ? kSlotDPdv : kSlotDPdu].data);
      glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    KV_glClientActiveTextureARB(GL_TEXTURE0);
  }
  if (normals) glNormalPointer(GL_FLOAT, 0, slots[kSlotNormals].data), glEnableClientState(GL_NORMAL_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, slots[kSlotPositions].data);
  glEnableClientState(GL_VERTEX_ARRAY);
  const auto *lengths = static_cast<const KtNat32 *>(slots[kSlotStrips].data);
  GLint first = 0;
  if (mode == GL_TRIANGLES) {  // one call for every triangle
    for (KtNat32 k = 0; k < strips; ++k) first += GLint(lengths[k]);
    glDrawArrays(GL_TRIANGLES, 0, first);
  } else {
    for (KtNat32 k = 0; k < strips; ++k) glDrawArrays(mode, first, GLsizei(lengths[k])), first += GLint(lengths[k]);
  }
  glDisableClientState(GL_VERTEX_ARRAY);
  if (normals) glDisableClientState(GL_NORMAL_ARRAY);
  if (colours) glDisableClientState(GL_COLOR_ARRAY);
  if (textures) glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  if (derivatives) {
    for (int i = 0; i < 2; ++i) {
      KV_glClientActiveTextureARB(GLenum(du_unit + i));
      glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    KV_glClientActiveTextureARB(GL_TEXTURE0);
  }
  return KI_STATUS_OK;
}

KcDataCache *KvGLDataCacheCreate() noexcept { return new KcDataCache; }
KtStatus KvGLDataCacheDestroy(KcDataCache *cache) noexcept { return delete cache, KI_STATUS_OK; }
