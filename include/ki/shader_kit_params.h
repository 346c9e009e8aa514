// C++ only.
/*
** The parameter forms the libraries' tables repeat, in the kit's terms
** (ki/shader_kit.h: Local, Limits, with_range ...), so a table row says
** what sets it apart and no library keeps helpers of its own for them:
** a float or any value with its range and hint, a colour from 0 with no
** upper limit hinted 0 to 1, an enumeration, a shader argument of given
** classes. Each form is a constant expression, so a table built from them
** is still one constant description.
**
** Included by the shader files of the engine's libraries and by tests.
*/
#ifndef KI_SHADER_KIT_PARAMS_H
#define KI_SHADER_KIT_PARAMS_H

#include <span>

#include "ki/parameter.h"
#include "ki/shader_kit.h"

// The ranges and hints the tables repeat.
constexpr LimitSpec FromZero() { return Limits(0, kUnbounded, true, false); }
constexpr LimitSpec Unbounded() { return Limits(-kUnbounded, kUnbounded, false, false); }
constexpr LimitSpec ColourRange() { return Limits3(0, kUnbounded, true, false); }
constexpr LimitSpec ColourHint() { return Limits3(0, 1); }

// A local argument with its range and hint; a limit of count 0 (the
// default) leaves it without one.
constexpr ParamSpec RangedParam(KtNat32 flags, const char *name, ValueSpec fallback, KtVersion v, KtNat32 uid,
                                LimitSpec range = {}, LimitSpec hint = {}) {
  return Local(flags, name, fallback, v, uid).with_range(range).with_hint(hint);
}
// The same for a float.
constexpr ParamSpec FloatParam(KtNat32 flags, const char *name, double fallback, KtVersion v, KtNat32 uid,
                               LimitSpec range = {}, LimitSpec hint = {}) {
  return RangedParam(flags, name, Float(fallback), v, uid, range, hint);
}
// A local colour argument: from 0 with no upper limit, hinted 0 to 1.
constexpr ParamSpec ColourParam(const char *name, ValueSpec fallback, KtVersion v, KtNat32 uid) {
  return RangedParam(KI_PARAM_TYPE_LOCAL, name, fallback, v, uid, ColourRange(), ColourHint());
}
// A local enumeration argument taking `values`.
constexpr ParamSpec EnumParam(const char *name, KtNat32 fallback, std::span<const KtNat32> values, KtVersion v,
                              KtNat32 uid) {
  return Local(KI_PARAM_TYPE_LOCAL, name, Enum(fallback), v, uid).with_enum({values, {}});
}
// A local shader argument, null by default, taking shaders of the given
// classes (capabilities); none given: any shader.
constexpr ParamSpec ShaderParam(const char *name, KtVersion v, KtNat32 uid,
                                std::span<const KtNat32> classes = {}) {
  return Local(KI_PARAM_TYPE_LOCAL, name, Null(KI_TYPE_SHADER), v, uid).with_enum({classes, {}});
}

#endif
