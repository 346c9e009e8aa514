/*
** What the reflectance files share: the diagnostics of the class table,
** the calling thread's record of a class, the evaluation and the two
** light-group contributions, the solid-inside test and the current class.
** Included by the module's reflectance files only.
*/
#ifndef KV_SI_REFLECTANCE_PRIVATE_H
#define KV_SI_REFLECTANCE_PRIVATE_H

#include "kishader/lights/light_state.h"
#include "ki/shading_reflectance.h"

#define KV_SI_MSG_CLASS_TAKEN 1156      // built-in id already made
#define KV_SI_MSG_CLASS_BAD_ID 1157     // neither the next id nor a free entry
#define KV_SI_MSG_CLASS_UNKNOWN 1158    // id not in the table
#define KV_SI_MSG_CLASS_NULL 1159       // null argument

// Diagnostic of the class table: the calling function's name, then an id
// (or the constant 1 for a null argument), then an optional text.
void kv_si_class_diagnostic(KtInt32 number, const char *function, KtNat32 id, const char *more) noexcept;

// The context's record of a class id, null when its table does not hold it.
KtReflectanceClass *kv_si_class_of(const KtShadingModuleContext *context, KtNat32 id) noexcept;
// The calling thread's record of the class: the given one when the table
// does not reach its id (a class made after the thread copied the table).
KtReflectanceClass *kv_si_thread_record(KtReflectanceClass *cls) noexcept;

// The evaluation of a class: its oracle, else the image's variant.
KtStatus kv_si_generic_reflectance_term(KtShadingModuleContext *context, KtReflectanceClass *cls,
                                        KtFloat out[3]) noexcept;
// Method 6 of every new class, and of the shadow and translucent classes.
KtStatus si_default_gen_ref_group_contribution(KtReflectanceClass *cls, void *globals, KtLightGroup *group,
                                               KtNat32 components, KtFloat out[3], KtInt32 *contributed) noexcept;
KtStatus si_always_gen_ref_group_contribution(KtReflectanceClass *cls, void *globals, KtLightGroup *group,
                                              KtNat32 components, KtFloat out[3], KtInt32 *contributed) noexcept;

// The parameter records the built-in terms lend to their class's data
// word for one call (pointers into the caller's frame).
struct KvSiPowerRecord { KtDouble power; };
struct KvSiSolidRecord { KtDouble index, exponent; };
struct KvSiFresnelRecord { const KtFloat *n, *k; KtDouble exponent; };
struct KvSiSchlickRecord { KtDouble index, impedance, roughness; KtNat32 *word; KtFloat *cell; };
struct KvSiNormalRecord { const KtFloat *normal; };
struct KvSiPowerNormalRecord { KtDouble power; const KtFloat *normal; };
struct KvSiShadowRecord { KtInt32 mode; KtFloat minimum; KtNat32 mask; };

// The model state's data methods (3-5) every new class starts with.
extern "C" {
KI_API KtStatus kv_si_model_state_data_copy_create(KtReflectanceClass *cls, void **copy) noexcept;
KI_API KtStatus kv_si_model_state_data_copy_destroy(KtReflectanceClass *cls, void *copy) noexcept;
KI_API KtStatus kv_si_model_state_ref_data_compare(KtReflectanceClass *cls, void *left, void *right,
                                                   KtInt32 *differs) noexcept;
}

// The component mask the shadow term's parameters carry.
KtNat32 kv_si_shadow_term_components(const KtReflectanceClass *cls) noexcept;

#endif
