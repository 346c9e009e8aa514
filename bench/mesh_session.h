// C++ only. A session file holding one mesh as its session's one loose
// primitive, for the benchmarks that open or save a session of a given
// size. Main thread only; needs a started session manager.
#ifndef VELUM_BENCH_MESH_SESSION_H
#define VELUM_BENCH_MESH_SESSION_H

#include <string>

#include "ki/entity.h"
#include "ki/sesman_kga.h"
#include "ki/sesman_session_ids.h"
#include "support/povray_scene.h"

namespace velum_bench {

// False when the session or its file was not made.
inline bool WriteMeshSession(const velum_test::povray::Mesh &mesh, const std::string &path) {
  KtEntity session = KiEntityCreateSession("bench", nullptr);
  KtPrim prim = velum_test::povray::MeshPrimitive(mesh);
  KtPrimRef list = prim ? KiPrimitiveReferenceCreate(prim) : nullptr;
  const bool made = session && list &&
                    KiEntityAction(session, KI_SESSION_ACTION_TAKE_PRIMITIVES, KtNat32{KI_SESSION_EDIT_OWN | 4u},
                                   KtNat32{0}, static_cast<void *>(list)) == 0 &&
                    KiSessionSaveToKGA(session, path.c_str()) == 0;
  if (session) KiEntityDestroy(session);
  return made;
}

}  // namespace velum_bench

#endif
