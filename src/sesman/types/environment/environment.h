/*
** The environment entity type: an environment interface shader whose
** update hands the engine environment to lighting and, for the two cube
** maps, a cube of six textured squares that shows the environment as
** scenery. C++ only; included by the type sub-modules (types.cpp), the
** creators, the environment's own files and tests.
*/
#ifndef KV_SN_ENVIRONMENT_H
#define KV_SN_ENVIRONMENT_H

#include <cstddef>
#include <cstdint>

#include "ki/geometry.h"
#include "ki/image.h"
#include "ki/shader_descriptor.h"
#include "sesman/core/sesman_private.h"
#include "sesman/types/type_module.h"

// Shader-table indices of the interfaces and arguments the type knows.
constexpr KtNat32 KV_SN_ENV_FIXED_CUBE = 1514, KV_SN_ENV_INFINITE_CUBE = 1529, KV_SN_ENV_NONE = 1564;
constexpr KtNat32 KV_SN_ENV_FIXED_PAIRS = 1515, KV_SN_ENV_INFINITE_PAIRS = 1530;
constexpr KtNat32 KV_SN_ENV_CENTRE = 1527, KV_SN_ENV_SIZE = 1528, KV_SN_ENV_UP = 1760, KV_SN_ENV_TWIST = 1761;
// The geometry flag of a cube that is out of date.
constexpr KtNat32 KV_SN_ENV_STALE = 0x200u;
constexpr int KV_SN_ENV_FACES = 6;

struct KtEnvironmentData {
  KtShaderDescriptor *descriptor;  // owned
  KtShader working;                // made by the update; owned
  KtPrimRef cube;                  // six squares with their materials, null until asked for; owned
  uint8_t first_selector;          // 0-5, carried along
  uint8_t second_selector;
  KtNat32 geometry_flags;  // KV_SN_ENV_STALE
  // The shader and its change stamp the fixed cube's transform was last
  // made from: while both hold, a fetch copies the list as it stands.
  KtShader placed_by;
  KtNat32 placed_stamp;
  void *unknown;           // kept unknown sub-elements
};
static_assert(offsetof(KtEnvironmentData, descriptor) == 0, "the descriptor is the first word of the type data");

extern const TypeModuleSpec kv_sn_environment_type;

// An environment around the interface shader (taken; destroyed when no
// descriptor can be made), or null.
KtEntity kv_sn_environment_create(const char *name, KtShader shader) noexcept;

// A record with the defaults around the descriptor (taken by the record;
// may be null), or null.
KtEnvironmentData *kv_sn_environment_data_create(KtShaderDescriptor *descriptor) noexcept;
// The destroy callback: everything the record owns, then the record.
KtStatus sn_environment_destroy(KtEntity entity, void *data, KtNat32 flags) noexcept;

// The face a pair of arguments serves, and back: p = (1, 0, 3, 2, 5, 4).
constexpr int kv_sn_env_pair_of(int face) noexcept { return face ^ 1; }
// The first table index of the interface's (image, file name) pairs, or 0
// for an interface that is no cube map.
KtNat32 kv_sn_env_pair_base(const KtEnvironmentData *t) noexcept;

// The faces' images and file names by face (file names copied for the
// caller, freed with kv_sn_env_free_names) and the bits of the faces with an
// image; KI_STATUS_BAD_ARGUMENT for an interface that is no cube map.
KtStatus sn_environment_get_images(KtEntity entity, KtEnvironmentData *t, char *names[KV_SN_ENV_FACES],
                              KtImage *images[KV_SN_ENV_FACES], KtNat32 *bits) noexcept;
void kv_sn_env_free_names(char *names[KV_SN_ENV_FACES]) noexcept;

// The cube geometry (variable 0xE0000F): a new copy of its primitive list
// in *out (built when asked first or out of date), or null and the failure.
KtStatus kv_sn_env_cube_get(KtEntity entity, KtEnvironmentData *t, KtPrimRef *out) noexcept;
// Destroys the cube's materials, primitives and list.
void kv_sn_env_cube_destroy(KtEnvironmentData *t) noexcept;

// The object-stream form (save and restore callbacks).
KtStatus sn_environment_save(KtEntity entity, void *data, _KtStream *stream) noexcept;
KtStatus sn_environment_restore(KtEntity entity, void *data, _KtStream *stream, void **out) noexcept;

// Installs the real-time renderer's hooks (null removes them); the record
// stays the caller's and must outlive its installation.
KI_API KtStatus kv_sn_realtime_hooks_install(const KvSnRealTimeHooks *hooks) noexcept;

#endif
