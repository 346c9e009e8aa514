// Fuzz target for the repairs of primitives read from older session files:
// the first byte chooses the stream's number order (bit 0), the second the
// repairs (the bits of kv_sn_session_repair_primitives: entity paths made
// links, texture coordinates kept or removed, empty mesh bounds
// recomputed); the rest is a legacy stream of up to eight primitive or
// list objects. Their top-level primitives go to the repairs as one list
// under a fresh session (whose entities a repair may make or find), then
// everything read is released and the session destroyed.
#include "fuzz_model.h"
#include "fuzz_objects.h"
#include "ki/entity.h"
#include "ki/sesman_kga.h"

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  velum_fuzz::ModelUp();
  if (size < 3 || size > 256 * 1024) return 0;
  _KtStream *stream = velum_fuzz::OpenInput(data + 2, size - 2, data[0] & 1 ? KI_STREAM_NETWORK_ORDER : 0);
  if (!stream) return 0;
  const velum_fuzz::PrimitivesRead read = velum_fuzz::ReadPrimitiveObjects(stream, 8);
  KiStreamClose(stream, KI_TRUE);
  const std::vector<KtPrim> roots = read.Roots();
  KtEntity session = KiEntityCreateSession("repaired", nullptr);
  KtPrimRef list = roots.empty() ? nullptr : KiPrimitiveListCreate(KtInt32(roots.size()), roots.data());
  if (session && list) kv_sn_session_repair_primitives(session, list, data[1]);
  if (list) KiPrimitiveReferenceDestroy(list, 0);
  for (KtPrimRef l : read.lists) KiPrimitiveReferenceDestroy(l, 0);
  velum_fuzz::Release(roots);
  if (session) KiEntityDestroy(session);
  return 0;
}
