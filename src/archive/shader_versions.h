/*
** Writing shaders for another engine version: the rules that the legacy
** object stream and the tagged archive share.
**
** A version word is compared on major, minor and patch only (word >> 12).
** A shader is written as it is when the target engine knows its
** prototype's version; otherwise as a copy with the prototype switched to
** the target version (or to 5.6.0 when that is the prototype's earliest),
** or as the default shader of its class when the target is older than
** every version of the prototype. Prototype switches go through
** KvSvVersionOverride, which puts the prototype's own version back on
** every path; the switch is visible to other users of the prototype while
** it lasts, so a write or read that switches holds the prototype alone.
** Also the geometry contents a primitive argument is written with.
*/
#ifndef KV_SV_SHADER_VERSIONS_H
#define KV_SV_SHADER_VERSIONS_H

#include <cstring>

#include "ki/handles.h"
#include "ki/status.h"
#include "ki/version.h"

constexpr KtVersion KV_SV_BASE_VERSION = 0x5060300u;    // 5.6.0 release, the oldest form
constexpr KtVersion KV_SV_ENGINE_VERSION = 0x8030300u;  // 8.3.0 release, this engine
// No shader could be made of a record, or none written.
constexpr KtStatus KV_SV_STATUS_NO_SHADER = KI_SEVERITY_WARNING | KI_REASON_FAIL;

// -1, 0 or 1 as a is before, at or after b on major, minor and patch.
int kv_sv_compare(KtVersion a, KtVersion b) noexcept;
// Whether two names (shader, prototype or argument names) are the same; a
// null name matches nothing.
inline bool kv_sv_same_name(const char *a, const char *b) noexcept { return a && b && std::strcmp(a, b) == 0; }

// The prototype name of the default shader of a class, or null when none.
const char *kv_sv_default_shader_name(KtNat32 shader_class) noexcept;
// The version word of the prototype's current version (enquiry KI_SHADER_PROTO_VERSION).
KtStatus kv_sv_prototype_version(KtShaderPrototype prototype, KtVersion *version) noexcept;
// The version word of the earliest element of the prototype's history.
KtStatus kv_sv_prototype_earliest(KtShaderPrototype prototype, KtVersion *version) noexcept;

// Switches a prototype to another of its versions and back. begin()
// remembers the current version; set() switches (repeatable); restore()
// (also run by the destructor) puts the remembered version back once.
class KvSvVersionOverride {
 public:
  KvSvVersionOverride() noexcept = default;
  ~KvSvVersionOverride() { restore(); }
  KvSvVersionOverride(const KvSvVersionOverride &) = delete;
  KvSvVersionOverride &operator=(const KvSvVersionOverride &) = delete;

  KtStatus begin(KtShaderPrototype prototype) noexcept;
  KtStatus set(KtVersion version) noexcept;
  // Read side: the stored word, else the stored word of kind release
  // (bits 8-11 = 3), else 8.3.0; *accepted is the word that took.
  // KV_SV_STATUS_NO_SHADER when none takes.
  KtStatus set_for_read(KtVersion stored, KtVersion *accepted) noexcept;
  KtStatus restore() noexcept;

  KtShaderPrototype prototype() const noexcept { return prototype_; }
  KtVersion original() const noexcept { return original_; }

 private:
  KtShaderPrototype prototype_ = nullptr;
  KtVersion original_ = 0;
  bool switched_ = false;
};

// How a shader is written for a target engine.
enum class KvSvWriteForm {
  AsIs,         // the target knows the prototype's version
  Copy,         // a copy, the prototype switched to version
  Substitute,   // the class's default shader, its prototype switched to 5.6.0
};

struct KvSvWritePlan {
  KvSvWriteForm form;
  KtVersion version;  // the switch of Copy and Substitute
};

// Decides the form from the prototype's version, its earliest version and
// the target; the failing enquiry's status otherwise.
KtStatus kv_sv_plan_write(KtShaderPrototype prototype, KtVersion target, KvSvWritePlan *plan) noexcept;

// The shader to write under a plan. prepare() makes the copy or the
// substitute and switches its prototype; the destructor (or release())
// switches the prototype back, then destroys what prepare() made. The
// written shader itself is never changed.
class KvSvPreparedShader {
 public:
  KvSvPreparedShader() noexcept = default;
  ~KvSvPreparedShader() { release(); }
  KvSvPreparedShader(const KvSvPreparedShader &) = delete;
  KvSvPreparedShader &operator=(const KvSvPreparedShader &) = delete;

  // 0 with shader() set; KI_STATUS_NO_MEMORY when the copy fails;
  // KI_STATUS_BAD_ARGUMENT for a substitute of class 0; KI_STATUS_FAIL when
  // the class has no default or it cannot be
  // created (shader() null); a failing switch answers its status.
  KtStatus prepare(KtShader shader, KtNat32 shader_class, const KvSvWritePlan &plan) noexcept;
  KtShader shader() const noexcept { return shader_; }
  void release() noexcept;

 private:
  KtShader shader_ = nullptr;
  KtShader made_ = nullptr;  // copy or substitute owned here
  KvSvVersionOverride override_;
};

// While a primitive argument is written: the geometry module's default
// contents cleared and its write contents (KI_CONTROL_GEOMETRY_WRITE_CONTENTS) set to the
// contents of geom_props; both are put back by the destructor. Does
// nothing when the geometry model is not linked in.
extern const KtNat32 geom_props[39];

class KvSvPrimitiveContents {
 public:
  KvSvPrimitiveContents() noexcept;
  ~KvSvPrimitiveContents();
  KvSvPrimitiveContents(const KvSvPrimitiveContents &) = delete;
  KvSvPrimitiveContents &operator=(const KvSvPrimitiveContents &) = delete;
  bool bound() const noexcept { return bound_; }  // false: no geometry model to write with

 private:
  bool bound_ = false;
  bool saved_ok_ = false;
  void *default_ = nullptr;
  KtData saved_{};
};

#endif
