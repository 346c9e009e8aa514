/*
** Annotations: functions a caller installs to draw over each finished
** frame (image end runs them, in installation order, unless the image is
** held). One list in the module record; each entry owns nothing but
** itself.
*/
#include "ki/memory.h"
#include "opengl/core/gl_module.h"

namespace {

struct KtGLAnnotation {
  KvGLAnnotate function;
  void *data;
  KtGLAnnotation *next;
};

KtGLAnnotation *&head(KtGLModule *g) noexcept { return reinterpret_cast<KtGLAnnotation *&>(g->annotations); }

}  // namespace

KtStatus kv_gl_delete_annotations(KtGLModule *g) noexcept {
  for (KtGLAnnotation *a = head(g), *next; a; a = next) {
    next = a->next;
    KiDeallocate(a);
  }
  head(g) = nullptr;
  return KI_STATUS_OK;
}

KtStatus kv_gl_do_annotation() noexcept {
  KtGLModule *g = kv_gl();
  KtStatus s = KI_STATUS_OK;
  if (!g) return s;
  for (KtGLAnnotation *a = head(g); a; a = a->next) s |= a->function(a->data);
  return s;
}

extern "C" KtStatus KiOpenGLSetAnnotationFunction(KvGLAnnotate function, void *data, KtBoolean append) noexcept {
  KtGLModule *g = kv_gl();
  if (!g) return KI_STATUS_MODULE_NOT_INITIALISED;
  if (!function && append) return KI_STATUS_FAIL;
  KtStatus s = append ? KtStatus(KI_STATUS_OK) : kv_gl_delete_annotations(g);
  if (!function) return s;
  auto *a = static_cast<KtGLAnnotation *>(KiAllocate(sizeof(KtGLAnnotation)));
  if (!a) return s | KI_STATUS_NO_MEMORY;
  *a = {function, data, nullptr};
  KtGLAnnotation **tail = &head(g);
  while (*tail) tail = &(*tail)->next;
  *tail = a;
  return s;
}

extern "C" KtStatus KiOpenGLRemoveAnnotationFunction(KvGLAnnotate function, void *data) noexcept {
  KtGLModule *g = kv_gl();
  if (!g || !function) return KI_STATUS_OK;
  for (KtGLAnnotation **at = &head(g); *at; at = &(*at)->next)
    if ((*at)->function == function && (*at)->data == data) {
      KtGLAnnotation *gone = *at;
      *at = gone->next;
      KiDeallocate(gone);
      break;
    }
  return KI_STATUS_OK;
}
