/*
** Writing shaders for another engine version (see shader_versions.h): the
** version comparison, the default shader of a class, the prototype
** version switch and the choice of the written form.
*/
#include "archive/shader_versions.h"

#include "ki/collection.h"
#include "ki/control.h"
#include "ki/geometry_services.h"
#include "ki/ids.h"
#include "ki/module.h"
#include "ki/shader.h"
#include "system/kit/cells.h"

// The geometry model may not be linked into this engine.

const KtNat32 geom_props[39] = {
    0x10A, 0x106, 0x10B, 0x10F, 0x110, 0x123, 0x14A, 0x124, 0x111, 0x112, 0x113, 0x114, 0x115,
    0x116, 0x117, 0x118, 0x119, 0x11A, 0x11B, 0x11C, 0x11D, 0x120, 0x121, 0x122, 0x12D, 0x12E,
    0x127, 0x128, 0x204, 0x202, 0x402, 0x401, 0x406, 0x40A, 0x404, 0x405, 0x407, 0x408, 0x409};

namespace {

KtStatus enquire(KtShaderPrototype prototype, KtNat32 query, KtData *out) noexcept {
  *out = KtData{};
  return KiShaderPrototypeEnquire(prototype, query, nullptr, out);
}

KtStatus switch_to(KtShaderPrototype prototype, KtVersion version) noexcept {
  KtData value = kv_cell_enum(version);
  return KiShaderPrototypeOverride(prototype, KI_SHADER_PROTO_VERSION, &value);
}

}  // namespace

// The shift drops the low 12 bits, so words that differ only there compare equal: 0x5060300 and
// 0x5060105 both become 0x5060 and give 0.
int kv_sv_compare(KtVersion a, KtVersion b) noexcept {
  const KtNat32 x = a >> 12, y = b >> 12;
  return x < y ? -1 : x > y ? 1 : 0;
}

// The names are string literals, so a caller must not free them. A null makes
// KvSvPreparedShader::prepare() fail a Substitute plan.
const char *kv_sv_default_shader_name(KtNat32 shader_class) noexcept {
  switch (shader_class) {
    case KI_SHADER_CLASS_COLOUR: return "plain";
    case KI_SHADER_CLASS_REFLECTANCE: return "matte";
    case KI_SHADER_CLASS_TRANSPARENCY:
    case KI_SHADER_CLASS_DISPLACEMENT:
    case KI_SHADER_CLASS_FOREGROUND:
    case KI_SHADER_CLASS_BACKGROUND: return "none";
    case KI_SHADER_CLASS_LIGHT: return "ambient";
    default: return nullptr;  // texture space, interfaces and the rest
  }
}

KtStatus kv_sv_prototype_version(KtShaderPrototype prototype, KtVersion *version) noexcept {
  *version = 0;
  KtData out;
  const KtStatus status = enquire(prototype, KI_SHADER_PROTO_VERSION, &out);
  if (status == KI_STATUS_OK) *version = out.value.n32;
  return status;
}

KtStatus kv_sv_prototype_earliest(KtShaderPrototype prototype, KtVersion *version) noexcept {
  *version = 0;
  KtData out;
  KtStatus status = enquire(prototype, KI_SHADER_PROTO_VERSIONS, &out);
  if (status != KI_STATUS_OK) return status;
  void *element = nullptr;
  status = KiHistoryGetEarliestElement(static_cast<KtHistory>(out.value.ptr), &element);
  if (status != KI_STATUS_OK) return status;
  // An OK status can come with no element; it counts as a failure here, so *version stays 0.
  if (!element) return KI_STATUS_FAIL;
  *version = static_cast<const KtVersionedElement *>(element)->version;
  return KI_STATUS_OK;
}

// ---- KvSvVersionOverride ----

KtStatus KvSvVersionOverride::begin(KtShaderPrototype prototype) noexcept {
  // A switch still in force from an earlier begin() is undone first, while prototype_ and
  // original_ still describe it. prototype_ then stays null until the enquiry succeeds, so after a
  // failure set() refuses and restore() does nothing.
  restore();
  prototype_ = nullptr;
  KtVersion own = 0;
  const KtStatus status = kv_sv_prototype_version(prototype, &own);
  if (status != KI_STATUS_OK) return status;
  prototype_ = prototype;
  original_ = own;
  return KI_STATUS_OK;
}

KtStatus KvSvVersionOverride::set(KtVersion version) noexcept {
  if (!prototype_) return KI_STATUS_FAIL;
  const KtStatus status = switch_to(prototype_, version);
  // A failed switch may still have moved the prototype: restore either way.
  switched_ = true;
  return status;
}

KtStatus KvSvVersionOverride::set_for_read(KtVersion stored, KtVersion *accepted) noexcept {
  // For a stored word 0x5060105 the tries are 0x5060105, 0x5060305 (bits 8-11 replaced, low byte
  // kept) and 0x8030300. When none takes, the prototype is not put back here; that waits for
  // restore() or the destructor.
  const KtVersion tries[] = {stored, (stored & ~0xF00u) | 0x300u, KV_SV_ENGINE_VERSION};
  for (KtVersion v : tries) {
    if (set(v) == KI_STATUS_OK) {
      *accepted = v;
      return KI_STATUS_OK;
    }
  }
  *accepted = 0;
  return KV_SV_STATUS_NO_SHADER;
}

KtStatus KvSvVersionOverride::restore() noexcept {
  if (!prototype_ || !switched_) return KI_STATUS_OK;
  // Cleared before the switch, so a later call does not try again even if this one fails.
  // prototype_ and original_ are kept, so set() may follow without a new begin().
  switched_ = false;
  return switch_to(prototype_, original_);
}

// ---- the written form ----

KtStatus kv_sv_plan_write(KtShaderPrototype prototype, KtVersion target, KvSvWritePlan *plan) noexcept {
  *plan = {KvSvWriteForm::AsIs, 0};
  KtVersion own = 0;
  // If either enquiry fails the plan still reads AsIs with version 0, so the status must be
  // checked before the plan is used.
  KtStatus status = kv_sv_prototype_version(prototype, &own);
  if (status != KI_STATUS_OK) return status;
  if (kv_sv_compare(target, own) >= 0) return KI_STATUS_OK;
  KtVersion earliest = 0;
  status = kv_sv_prototype_earliest(prototype, &earliest);
  if (status != KI_STATUS_OK) return status;
  // With an own version of 0x8000300 and an earliest of 0x5060300, target 0x7000300 gives a copy
  // at 0x7000300 and target 0x5000300 a copy at 5.6.0. With an earliest of 0x6000300, target
  // 0x5060300 gives the substitute. The test against the base version compares the whole word, low
  // bits included.
  if (kv_sv_compare(target, earliest) >= 0)
    *plan = {KvSvWriteForm::Copy, target};
  else if (earliest == KV_SV_BASE_VERSION)
    *plan = {KvSvWriteForm::Copy, KV_SV_BASE_VERSION};
  else
    *plan = {KvSvWriteForm::Substitute, KV_SV_BASE_VERSION};
  return KI_STATUS_OK;
}

KtStatus KvSvPreparedShader::prepare(KtShader shader, KtNat32 shader_class, const KvSvWritePlan &plan) noexcept {
  release();
  switch (plan.form) {
    case KvSvWriteForm::AsIs:
      // made_ stays null, so release() destroys nothing and the shader remains the caller's.
      shader_ = shader;
      return KI_STATUS_OK;
    case KvSvWriteForm::Copy:
      made_ = KiShaderCopy(shader);
      if (!made_) return KI_STATUS_NO_MEMORY;
      break;
    case KvSvWriteForm::Substitute: {
      if (shader_class == 0) return KI_STATUS_BAD_ARGUMENT;
      const char *name = kv_sv_default_shader_name(shader_class);
      made_ = name ? KiShaderCreate(shader_class, name) : nullptr;
      if (!made_) return KI_STATUS_FAIL;
      break;
    }
  }
  // The prototype is taken from made_, not from the shader passed in, because a substitute is
  // created from a different prototype name.
  KtStatus status = override_.begin(KiShaderGetShaderPrototype(made_));
  if (status == KI_STATUS_OK) status = override_.set(plan.version);
  if (status != KI_STATUS_OK) {
    release();
    return status;
  }
  // Set only after the switch has succeeded, so shader() is null after every failure.
  shader_ = made_;
  return KI_STATUS_OK;
}

void KvSvPreparedShader::release() noexcept {
  override_.restore();  // the prototype's own version first, then the copy goes
  if (made_) KiShaderDestroy(made_);
  made_ = nullptr;
  shader_ = nullptr;
}

// ---- KvSvPrimitiveContents ----

KvSvPrimitiveContents::KvSvPrimitiveContents() noexcept {
  if (KiModuleIsInitialised(KI_MODULE_GEOMETRY, 0) != KI_STATUS_OK) return;
  bound_ = true;
  default_ = KiContentsGetDefault();
  KiContentsSetDefault(nullptr);  // the match then holds the listed properties alone
  KtData wanted = kv_cell_pointer(KI_TYPE_GENERIC_PTR, KiContentsMatch(sizeof geom_props / sizeof geom_props[0], geom_props));
  // The control is replaced only when its old value could be read, since the destructor would
  // otherwise have nothing to put back.
  saved_ok_ = KiControlGet(KI_CONTROL_GEOMETRY_WRITE_CONTENTS, &saved_) == 0;
  if (saved_ok_) KiControlSet(KI_CONTROL_GEOMETRY_WRITE_CONTENTS, &wanted);
}

KvSvPrimitiveContents::~KvSvPrimitiveContents() {
  if (!bound_) return;
  if (saved_ok_) KiControlSet(KI_CONTROL_GEOMETRY_WRITE_CONTENTS, &saved_);
  // Not tied to saved_ok_: the constructor clears the default contents whenever bound_ is set.
  KiContentsSetDefault(static_cast<KtContents>(default_));
}
