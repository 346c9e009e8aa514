/*
** KcDisplayList: one GL display list of a GL primitive, with the id of
** the context it was made in. A list is deleted only inside that context
** (made current for the deletion when it is not the module's current
** one); a context that cannot be made current keeps its list, which dies
** with it. Runs on the thread of the current GL context.
*/
#include <GL/gl.h>

#include "ki/memory.h"
#include "ki/opengl_device.h"
#include "opengl/core/prims/gl_prims.h"

void *KcDisplayList::operator new(std::size_t size) noexcept { return KiAllocate(size); }
void KcDisplayList::operator delete(void *block) noexcept { KiDeallocate(block); }

KcDisplayList::KcDisplayList() noexcept : name(0), context(-1), dirty_after_compile(0xFFFFFFFFu) {}

KcDisplayList::~KcDisplayList() { Delete(); }

KtStatus KcDisplayList::Delete() noexcept {
  if (!name) return KI_STATUS_OK;
  const KtStatus s = kv_gl_delete_list(name, context);
  if (!s) name = 0;
  return s;
}

KtStatus KcDisplayList::BeginCompile(KtNat32 mode) noexcept {
  if (!name) {
    name = glGenLists(1);
    const KtInt32 id = KiOGLDrvContextGetCurrentID();
    const KtGLModule *g = kv_gl();
    context = id >= 0 || !g ? id : g->current_context_id;
  }
  if (!name) return KI_STATUS_FAIL;
  glNewList(name, mode);
  return KI_STATUS_OK;
}

KtStatus KcDisplayList::EndCompile() noexcept {
  glEndList();
  return KI_STATUS_OK;
}

KtStatus KcDisplayList::Execute() noexcept {
  if (!name) return KI_STATUS_FAIL;
  glCallList(name);
  return KI_STATUS_OK;
}
