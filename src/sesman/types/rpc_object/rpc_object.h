/*
** The RPC-object entity type: an interface shader of capability 122 that
** names and places content an outside module (module 147) draws, the
** primitive that module makes for it, and a preview icon. C++ only;
** included by the type sub-modules (types.cpp), the creators and tests.
*/
#ifndef KV_SN_RPC_OBJECT_H
#define KV_SN_RPC_OBJECT_H

#include <cstddef>

#include "ki/geometry.h"
#include "ki/api.h"
#include "ki/image.h"
#include "ki/shader_descriptor.h"
#include "sesman/types/type_module.h"

// The bytes of a path the file search converts and hands out.
constexpr size_t KV_SN_RPC_PATH_BYTES = 12288;

struct KtRpcObjectData {
  KtShaderDescriptor *descriptor;  // owned
  KtPrim primitive;                // owned; made at the first update
  KtImage *image;                  // the preview, owned, may be null
  KtNat32 image_origin;            // KV_SN_IMAGE_... (render_style.h)
  void *unknown;                   // kept unknown sub-elements of the element
};
static_assert(offsetof(KtRpcObjectData, descriptor) == 0, "the descriptor is the first word of the type data");

// The type's state: the icon scene's session view and the RPC module's
// primitive maker, bound while module 147 is initialised.
using KvSnRpcCreateFunc = KtPrim (*)();
struct KvSnRpcState {
  KtEntity icon_view;
  KvSnRpcCreateFunc create;
};

extern const TypeModuleSpec kv_sn_rpc_object_type;

// An RPC object around the interface shader (taken; destroyed when no
// entity can be made), or null; always null while the RPC module's
// primitive maker is not bound.
KtEntity kv_sn_rpc_object_create(const char *name, KtShader shader) noexcept;

// The type's state while it is started, else null.
KvSnRpcState *kv_sn_rpcnt_state() noexcept;

// The file search that is lent to the system while an RPC object's working
// shader is reset (a KtFileSearchFunc), as the tests call it: the name looked up in the session's file
// contexts, *found a path in the calling thread's buffer, which only that
// thread's next search overwrites. Names too long for the buffer and names
// that leave the search roots (absolute, or with "..") are refused with
// KI_STATUS_BAD_ARGUMENT.
extern "C" KI_API KtStatus kv_sn_rpcnt_file_search(const char *name, const char *search_path, const char **found,
                                                    KtNat32 flags) KI_NOEXCEPT;

// Renders the icon of the entity into *image (the previous one is replaced
// only on success).
KtStatus sn_rpc_object_create_image(KtEntity entity, KtRpcObjectData *data, KtImage **image) noexcept;

#endif
