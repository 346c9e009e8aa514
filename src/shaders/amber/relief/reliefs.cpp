/*
** The twelve wood reliefs as rows, each one description made by its
** family's maker: the six plank-floor reliefs ("wrapped wood floor" and
** the five species floors: sunken grooves, a plank surface and its rings
** at their heights and sunken grain over the colour of the same name,
** floor_reliefs.h) and the six wood reliefs ("wood" and the five species:
** raised or sunken rings and sunken grain, wood_reliefs.h). A row names
** the shader, its registration function and its member row.
**
** Registration: main thread, start-up, one shader at a time.
*/
#include "shaders/amber/relief/floor/floor_reliefs.h"
#include "shaders/amber/relief/wood/wood_reliefs.h"

#define KV_AM_RELIEFS(X)                                                                      \
  X(wrapped_wood_floor_displacement, kvs_wrapped_wood_floor_displace, KvAmFloorReliefMember,  \
    kKvAmWoodFloorRelief)                                                                     \
  X(wrapped_maple_floor_displacement, kvs_wrapped_maple_floor_displac, KvAmFloorReliefMember, \
    kKvAmMapleFloorRelief)                                                                    \
  X(wrapped_birch_floor_displacement, kvs_wrapped_birch_floor_displac, KvAmFloorReliefMember, \
    kKvAmBirchFloorRelief)                                                                    \
  X(wrapped_cherry_floor_displacement, kvs_wrapped_cherry_floor_displa, KvAmFloorReliefMember, \
    kKvAmCherryFloorRelief)                                                                   \
  X(wrapped_oak_floor_displacement, kvs_wrapped_oak_floor_displacem, KvAmFloorReliefMember,   \
    kKvAmOakFloorRelief)                                                                      \
  X(wrapped_pine_floor_displacement, kvs_wrapped_pine_floor_displace, KvAmFloorReliefMember,  \
    kKvAmPineFloorRelief)                                                                     \
  X(wood_displacement, kvs_wood_displacement, KvAmWoodReliefMember, kKvAmWoodRelief)          \
  X(maple_displacement, kvs_maple_displacement, KvAmWoodReliefMember, kKvAmMapleRelief)       \
  X(birch_displacement, kvs_birch_displacement, KvAmWoodReliefMember, kKvAmBirchRelief)       \
  X(cherry_displacement, kvs_cherry_displacement, KvAmWoodReliefMember, kKvAmCherryRelief)    \
  X(oak_displacement, kvs_oak_displacement, KvAmWoodReliefMember, kKvAmOakRelief)             \
  X(pine_displacement, kvs_pine_displacement, KvAmWoodReliefMember, kKvAmPineRelief)

// One row: the member's description, its named entries and its registration.
#define KV_AM_RELIEF_ROW(shader, registration, family, member)                  \
  namespace {                                                                    \
  const ShaderSpec kv_am_relief_##shader = family<member>::Describe();           \
  }                                                                              \
  KV_SHADER_ENTRIES(shader, kv_am_relief_##shader)                               \
  KtStatus registration() noexcept { return RegisterShader(KV_SHADER(shader)); }

KV_AM_RELIEFS(KV_AM_RELIEF_ROW)
