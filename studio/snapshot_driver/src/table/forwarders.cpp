/*
** The forwarders of the driver's function table, generated from its one
** row list (driver_rows.h): each passes its arguments to the named
** session-layer operation and returns its result unchanged. Rows written
** by hand (OWN) are defined beside the operation they serve.
*/
#include "ki/status.h"
#include "snapshot_driver/vl_driver.h"
#include "velum/vl_application.h"
#include "velum/vl_background.h"
#include "velum/vl_camera.h"
#include "velum/vl_content_manager.h"
#include "velum/vl_light_studio.h"
#include "velum/vl_lists.h"
#include "velum/vl_material.h"
#include "velum/vl_natural_light_studio.h"
#include "velum/vl_registers.h"
#include "velum/vl_render_helper.h"
#include "velum/vl_scenery.h"

namespace tessera {

#define TSR_DEFINE_F(R, Name, Self, Op, P, A) \
  R TesseraDriver::Name(Self *self P) { return self->Op(A); }
#define TSR_DEFINE_CAST(R, Name, Self, Kind, Op, Fallback, P, A) \
  R TesseraDriver::Name(Self *self P) {                          \
    auto *as = dynamic_cast<Kind *>(self);                       \
    return as ? as->Op(A) : Fallback;                            \
  }
#define TSR_DEFINE_STATIC(R, Name, Self, Class, Op) \
  R TesseraDriver::Name(Self *) { return Class::Op(); }
#define TSR_DEFINE_APP(R, Name, Op, L, A) \
  R TesseraDriver::Name L { return velum::Application::Instance()->Op(A); }
#define TSR_DEFINE_TRAV(Name, kind)                                                  \
  VLContentIterator *TesseraDriver::Name() {                                         \
    velum::ContentManager *packs = velum::Application::Instance()->GetContentManager(); \
    return packs ? packs->ResetTraversal(velum::ContentManager::kind) : nullptr;     \
  }
#define TSR_DEFINE_OWN(R, Name, L)

TSR_DRIVER_ROWS(TSR_DEFINE_F, TSR_DEFINE_CAST, TSR_DEFINE_STATIC, TSR_DEFINE_APP, TSR_DEFINE_TRAV, TSR_DEFINE_OWN)

}  // namespace tessera
