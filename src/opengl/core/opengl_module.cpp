/*
** The OpenGL renderer's least layer (module 111, "kiopengl"). One process-
** wide record, made at initialise and freed at terminate, holds the two
** mode controls the traversable module switches around an image and the
** replaceable hooks of the render loop: image begin and end, the
** primitive-list render, the scene pass count and the pass brackets, the
** tone-list set-up, and the drawer and invalidator of one primitive. Each
** hook starts as this layer's own function and may be replaced through
** KiCallBackSet (the traversable module does; tests install fakes).
**
** Limits: no GL context is made here and no primitive is converted, so
** the own drawer answers KI_STATUS_NOT_SUPPORTED; the draw buffer is only
** remembered (a single-buffered context, by the interface's rule).
** Runs on the thread that owns the GL context; nothing is locked.
*/
#include <new>

#include "ki/memory.h"
#include "ki/opengl.h"
#include "ki/status.h"
#include "system/kit/control_table.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

namespace {

using KvGLImageHook = KtStatus (*)() noexcept;
using KvGLListHook = KtStatus (*)(KtPrimRef list) noexcept;
using KvGLPassCount = KtNat32 (*)() noexcept;
using KvGLPassHook = KtStatus (*)(KtNat32 pass) noexcept;
using KvGLToneSetup = KtStatus (*)(KtShaderRef tones, KtView view, KtPrimRef list) noexcept;
using KvGLDrawer = KtStatus (*)(KtPrim primitive) noexcept;
using KvGLInvalidator = KtStatus (*)(KtPrim primitive, KtNat32 flags) noexcept;

KtStatus gl_image_begin() noexcept { return KI_STATUS_OK; }
KtStatus gl_image_end() noexcept { return KI_STATUS_OK; }
KtNat32 gl_pass_count() noexcept { return 1; }
KtStatus gl_pass_bracket(KtNat32) noexcept { return KI_STATUS_OK; }
KtStatus gl_tone_list_setup(KtShaderRef, KtView, KtPrimRef) noexcept { return KI_STATUS_OK; }
KtStatus gl_draw(KtPrim) noexcept { return KI_STATUS_NOT_SUPPORTED; }  // no GL conversion yet
KtStatus gl_invalidate(KtPrim, KtNat32) noexcept { return KI_STATUS_OK; }  // nothing cached

// Every primitive of the circular list, first to last.
KtStatus gl_list_render(KtPrimRef list) noexcept {
  if (!list) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  KtPrimRef r = list;
  do {
    r = r->next;
    if (r->primitive) status |= KiOpenGLPrimitiveRender(r->primitive);
  } while (r != list);
  return status;
}

struct KvGLModule {
  KtInt32 shadow_mode = 0;   // KI_CONTROL_OPENGL_SHADOW_MODE
  KtInt32 transparency = 0;  // KI_CONTROL_OPENGL_TRANSPARENCY
  KtNat32 draw_buffer = KI_OPENGL_DRAW_BACK;
  KvGLImageHook image_begin = gl_image_begin;
  KvGLImageHook image_end = gl_image_end;
  KvGLListHook list_render = gl_list_render;
  KvGLPassCount pass_count = gl_pass_count;
  KvGLPassHook pass_begin = gl_pass_bracket;
  KvGLPassHook pass_end = gl_pass_bracket;
  KvGLToneSetup tone_list_setup = gl_tone_list_setup;
  KvGLDrawer draw = gl_draw;
  KvGLInvalidator invalidate = gl_invalidate;
};

KvGLModule *g_gl = nullptr;

void *gl_record() noexcept { return g_gl; }

KtStatus gl_initialise() noexcept {
  if (g_gl) return KI_STATUS_OK;
  void *block = KiAllocate(sizeof(KvGLModule));
  if (!block) return KI_STATUS_NO_MEMORY;
  g_gl = new (block) KvGLModule{};
  return KI_STATUS_OK;
}

KtStatus gl_terminate() noexcept {
  if (!g_gl) return KI_STATUS_OK;
  KiDeallocate(g_gl);
  g_gl = nullptr;
  return KI_STATUS_OK;
}

const KvControlRow kControlRows[] = {
    KV_CONTROL_FIELD(KI_CONTROL_OPENGL_SHADOW_MODE, KI_TYPE_ENUM, KvGLModule, shadow_mode),
    KV_CONTROL_FIELD(KI_CONTROL_OPENGL_TRANSPARENCY, KI_TYPE_ENUM, KvGLModule, transparency),
};
const KvControlTable kControls = {.rows = kControlRows, .record = gl_record};

}  // namespace

extern "C" KtStatus KiOpenGLPrimitiveRender(KtPrim primitive) noexcept {
  if (!g_gl) return KI_STATUS_MODULE_NOT_INITIALISED;
  if (!primitive) return KI_STATUS_BAD_ARGUMENT;
  return g_gl->draw(primitive);
}

extern "C" KtStatus KiOpenGLPrimitiveInvalidate(KtPrim primitive, KtNat32 flags) noexcept {
  if (!primitive || !g_gl) return KI_STATUS_OK;
  return g_gl->invalidate(primitive, flags);
}

extern "C" KtStatus KiOpenGLSetDrawBuffer(KtNat32 buffer) noexcept {
  if (buffer == 2 || buffer > 6) return KI_STATUS_BAD_ARGUMENT;
  if (g_gl) g_gl->draw_buffer = buffer;
  return KI_STATUS_OK;
}

extern "C" KtStatus KiOpenGLRender(void) noexcept {
  if (!g_gl) return KI_STATUS_MODULE_NOT_INITIALISED;
  // The hooks are read anew at each step: one may replace another meanwhile.
  KtStatus status = g_gl->image_begin();
  const KtNat32 passes = g_gl->pass_count();
  for (KtNat32 pass = 0; pass < passes; ++pass) {
    status |= g_gl->pass_begin(pass);
    status |= g_gl->list_render(KiPrimitiveListGet());
    status |= g_gl->pass_end(pass);
  }
  return status | g_gl->image_end();
}

namespace {

const KvFunctionRow kFunctions[] = {
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_RENDER, KiOpenGLRender),
};
// A hook is never left null: the loop calls each one unchecked.
const KvSlotRow kSlots[] = {
    KV_SLOT_FLAGS(KI_CALL_BACK_OPENGL_IMAGE_BEGIN, KvGLModule, image_begin, KV_SLOT_NOT_NULL),
    KV_SLOT_FLAGS(KI_CALL_BACK_OPENGL_IMAGE_END, KvGLModule, image_end, KV_SLOT_NOT_NULL),
    KV_SLOT_FLAGS(KI_CALL_BACK_OPENGL_LIST_RENDER, KvGLModule, list_render, KV_SLOT_NOT_NULL),
    KV_SLOT_FLAGS(KI_CALL_BACK_OPENGL_PASS_COUNT, KvGLModule, pass_count, KV_SLOT_NOT_NULL),
    KV_SLOT_FLAGS(KI_CALL_BACK_OPENGL_PASS_BEGIN, KvGLModule, pass_begin, KV_SLOT_NOT_NULL),
    KV_SLOT_FLAGS(KI_CALL_BACK_OPENGL_PASS_END, KvGLModule, pass_end, KV_SLOT_NOT_NULL),
    KV_SLOT_FLAGS(KI_CALL_BACK_OPENGL_TONE_LIST_SETUP, KvGLModule, tone_list_setup, KV_SLOT_NOT_NULL),
    KV_SLOT_FLAGS(KI_CALL_BACK_OPENGL_PRIMITIVE_RENDER, KvGLModule, draw, KV_SLOT_NOT_NULL),
    KV_SLOT_FLAGS(KI_CALL_BACK_OPENGL_PRIMITIVE_INVALIDATE, KvGLModule, invalidate, KV_SLOT_NOT_NULL),
};
const KvCallBackTable kCallBacks = {.functions = kFunctions, .slots = kSlots, .record = gl_record};

const KtModuleDescriptor kGLModule = {
    .id = KI_MODULE_REALTIME, .name = "kiopengl", .version = KV_SS_VERSION_8_3_8_1,
    .control_set = kv_control_set_from<kControls>, .control_get = kv_control_get_from<kControls>,
    .initialise = gl_initialise, .terminate = gl_terminate, .call_back = kv_call_back_from<kCallBacks>,
};

}  // namespace

extern "C" KtStatus KiEntryOpenGL(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kGLModule, query, answer);
}
