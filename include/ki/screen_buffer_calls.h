/* C++ only.
** The screen-buffer functions that areas below the render area use,
** fetched by call-back number from whichever module 69 is installed, so
** that those areas neither link to the module nor depend on its area.
** Fetch them once per operation: a module installed or removed meanwhile
** is seen at the next fetch. Any member may be null.
*/
#ifndef KI_SCREEN_BUFFER_CALLS_H
#define KI_SCREEN_BUFFER_CALLS_H

#include "ki/control.h"
#include "ki/screen_buffer.h"

struct KvScreenBufferCalls {
  KtScreenBuffer (*get)(void) noexcept = nullptr;
  KtStatus (*set)(KtScreenBuffer) noexcept = nullptr;
  KtStatus (*set_control)(KtScreenBuffer, KtNat32, const KtData *) noexcept = nullptr;
  KtStatus (*set_sub_image)(KtScreenBuffer, const KtNat32 *) noexcept = nullptr;
  KtStatus (*allocate_data)(KtScreenBuffer, KtScreenBufferVal) noexcept = nullptr;
  KtStatus (*destroy)(KtScreenBuffer) noexcept = nullptr;
  KtScreenBuffer (*create)(void) noexcept = nullptr;
  KtStatus (*export_hdr)(KtScreenBuffer, const char *) noexcept = nullptr;
  KtStatus (*check_contents)(KtScreenBuffer, KtScreenBufferVal *) noexcept = nullptr;
  KtStatus (*get_pixel)(KtScreenBuffer, KtScreenBufferVal, KtNat32, KtNat32, KtData *) noexcept = nullptr;
  KtStatus (*set_pixel)(KtScreenBuffer, KtScreenBufferVal, KtNat32, KtNat32, const KtData *) noexcept = nullptr;
  KtScreenBuffer (*copy)(KtScreenBuffer) noexcept = nullptr;
  KtStatus (*clear)(KtScreenBuffer, KtScreenBufferVal, const KtData *) noexcept = nullptr;
  KtStatus (*display)(KtScreenBuffer) noexcept = nullptr;

  // Everything a caller that makes buffers needs (the export aside).
  bool complete() const noexcept {
    return get && set && set_control && set_sub_image && allocate_data && destroy && create;
  }

  static KvScreenBufferCalls fetch() noexcept {
    KvScreenBufferCalls c;
    KvCallBackInto(c.get, KI_CALL_BACK_SCREEN_BUFFER_GET);
    KvCallBackInto(c.set, KI_CALL_BACK_SCREEN_BUFFER_SET);
    KvCallBackInto(c.set_control, KI_CALL_BACK_SCREEN_BUFFER_SET_CONTROL);
    KvCallBackInto(c.set_sub_image, KI_CALL_BACK_SCREEN_BUFFER_SET_SUB_IMAGE);
    KvCallBackInto(c.allocate_data, KI_CALL_BACK_SCREEN_BUFFER_ALLOCATE_DATA);
    KvCallBackInto(c.destroy, KI_CALL_BACK_SCREEN_BUFFER_DESTROY);
    KvCallBackInto(c.create, KI_CALL_BACK_SCREEN_BUFFER_CREATE);
    KvCallBackInto(c.export_hdr, KI_CALL_BACK_SCREEN_BUFFER_EXPORT_HDR);
    KvCallBackInto(c.check_contents, KI_CALL_BACK_SCREEN_BUFFER_CHECK_CONTENTS);
    KvCallBackInto(c.get_pixel, KI_CALL_BACK_SCREEN_BUFFER_GET_PIXEL);
    KvCallBackInto(c.set_pixel, KI_CALL_BACK_SCREEN_BUFFER_SET_PIXEL);
    KvCallBackInto(c.copy, KI_CALL_BACK_SCREEN_BUFFER_COPY);
    KvCallBackInto(c.clear, KI_CALL_BACK_SCREEN_BUFFER_CLEAR);
    KvCallBackInto(c.display, KI_CALL_BACK_SCREEN_BUFFER_DISPLAY);
    return c;
  }

};

#endif
