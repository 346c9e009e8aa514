/*
** "perceptual setup" post-process: builds the tables of the perceptual
** tone-mapping operator handed to it in "setup data" from its input
** buffer, changing no pixel. The perceptual tone hands its operator over
** through "tone parameter set" and has the post-process module run this
** once over a set-up render of the view; without an operator it does
** nothing, so an ordinary post-process list may hold it harmlessly.
**
** "setup data" and the two parameter functions are host pointers that
** native code sets (the tone and the load entry below); they carry no
** meaning in a file. Registration: main thread, start-up. Shading on the
** thread that runs the post-process module.
*/
#include "ki/cobalt_ids.h"
#include "ki/postprocess_calls.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shader_kit.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kPredefined = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;
constexpr KtNat32 kFeatures[] = {265};  // after the ordinal: what the perceptual tone's set-up shader needs

constexpr ParamSpec kParams[] = {
    Local(KI_PARAM_TYPE_LOCAL, "setup data", Null(KI_TYPE_POINTER), KI_VERSION_KERO82, 58),
    Local(kPredefined, "tone parameter get", Null(KI_TYPE_POINTER), KI_VERSION_KERO82, 7),
    Local(kPredefined, "tone parameter set", Null(KI_TYPE_POINTER), KI_VERSION_KERO82, 8),
};
constexpr ParamIndices kArg{kParams};
constexpr const char *kGlobals[] = {"Bi"};

// The post-process's arguments by name, for the tone's set-up.
KtStatus kv_param_get(KtShader shader, const char *name, KtData *value) { return KiShaderGetArg(shader, name, value); }
KtStatus kv_param_set(KtShader shader, const char *name, KtData *value) { return KiShaderSetArg(shader, name, value); }

KtStatus setup_load(KtShaderData &d) noexcept {
  ArgCell(d, kArg("tone parameter get")) = kv_cell_pointer(KI_TYPE_POINTER, reinterpret_cast<const void *>(&kv_param_get));
  ArgCell(d, kArg("tone parameter set")) = kv_cell_pointer(KI_TYPE_POINTER, reinterpret_cast<const void *>(&kv_param_set));
  return KI_STATUS_OK;
}

KtStatus setup_shade(ShadeContext &c) noexcept {
  auto *op = ArgPointer<KtPerceptualToneMappingOperator>(c.data, kArg("setup data"));
  const auto setup = KvPostprocessCalls::fetch().setup;
  if (!op || !setup || !c.globals) return KI_STATUS_OK;
  return setup(op, static_cast<KtShaderGlobals *>(c.globals)->Bi);
}

const ShaderSpec kPerceptualSetup = {
    .user_name = "perceptual setup",
    .class_id = KI_SHADER_CLASS_POSTPROCESS,
    .version = KI_VERSION_KERO82,
    .params = kParams,
    .globals = kGlobals,
    .default_flags = {0, 0, 4, 19, 0, 0, 0, 0, 0, 0},
    .mode = 0x13,  // one call for the whole buffer; "Bo" is "Bi" itself
    .entries = {.shade = ShadeEntry<setup_shade>,
                .uniforms = NothingToDo,
                .load = DataEntry<setup_load>,
                .unload = NothingToDo},
    .features = kFeatures,
};

}  // namespace

KV_SHADER_ENTRIES(perceptual_setup_postprocess, kPerceptualSetup)
KtStatus kvs_perceptual_setup_postproces() noexcept { return RegisterShader(KV_SHADER(perceptual_setup_postprocess)); }
