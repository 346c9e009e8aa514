/* C++ only.
** The interfaces module's functions that areas below its library use,
** fetched by call-back number from module 140 once it is initialised, so
** that those areas do not link to it. Fetch them once per operation: a
** module installed or removed meanwhile is seen at the next fetch. Any
** member may be null.
*/
#ifndef KI_INTERFACES_CALLS_H
#define KI_INTERFACES_CALLS_H

#include "ki/control.h"
#include "ki/interfaces.h"
#include "ki/interfaces_ids.h"

struct KvInterfaceCalls {
  decltype(&KiInterfaceCreate) create = nullptr;
  decltype(&KiInterfaceGetClass) get_class = nullptr;
  decltype(&KiRenderStyleExecute) render_style_execute = nullptr;
  decltype(&KvInterfaceSetGlobalStatus) set_global_status = nullptr;
  decltype(&KvRenderStyleGetActive) get_active_style = nullptr;

  static KvInterfaceCalls fetch() noexcept {
    KvInterfaceCalls c;
    KvCallBackInto(c.create, KI_CALL_BACK_INTERFACES_CREATE);
    KvCallBackInto(c.get_class, KI_CALL_BACK_INTERFACES_GET_CLASS);
    KvCallBackInto(c.render_style_execute, KI_CALL_BACK_INTERFACES_RENDER_STYLE_EXECUTE);
    KvCallBackInto(c.set_global_status, KI_CALL_BACK_INTERFACES_SET_GLOBAL_STATUS);
    KvCallBackInto(c.get_active_style, KI_CALL_BACK_INTERFACES_ACTIVE_STYLE);
    return c;
  }

};

#endif
