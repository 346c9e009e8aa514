/*
** C++ only. The Cg runtime's functions as a GL context record holds them:
** one typed slot per function, in the order the record lists them, each
** looked up by name in the runtime the application configured
** (KvOGLDrvCgDLLGetFunction). The runtime is an outside library reached
** only through this table; its handles stay opaque here. Slots this
** engine never calls keep a bare type.
**
** Runs on the thread of the context the record belongs to.
*/
#ifndef KV_GL_CG_TABLE_H
#define KV_GL_CG_TABLE_H

#include <type_traits>

#include "ki/types.h"

using KvCgHandle = void *;  // context, program, parameter, effect, technique, pass, annotation, state assignment
using KvCgUnused = void (*)();

// The runtime's constants this engine passes or reads.
constexpr KtInt32 KV_CG_SOURCE = 0x1010, KV_CG_COMPILED_PROGRAM = 0x100A, KV_CG_GL_FRAGMENT = 9;
// The probe of a new context record asks for these by number: Cg counts as available only when
// ARBVP1 is supported together with FP30 or FP40, so a context with ARBVP1 and FP40 but no FP30
// still passes. GP4FP is not part of that test. It is there because the runtime may name it as the
// latest fragment profile, and the loop test then compiles for FP40 instead: 7010 becomes 6151,
// while an answer of 6149 is used unchanged.
constexpr KtInt32 KV_CG_PROFILE_ARBVP1 = 6150, KV_CG_PROFILE_FP30 = 6149, KV_CG_PROFILE_FP40 = 6151,
                  KV_CG_PROFILE_GP4FP = 7010;
// Set on the effect context only, when the probe prepares it; the program context keeps the
// runtime's own default mode. In this mode setting a parameter just stores the value in the
// runtime, and GL receives it later, when the program is bound or its parameters are updated. Code
// that sets an effect's parameters therefore can't count on GL holding the new value straight
// after the call.
constexpr KtInt32 KV_CG_DEFERRED_PARAMETER_SETTING = 4133;
// Type numbers as cgGetParameterType and cgGetAnnotationType return them. The runtime numbers its
// sampler types consecutively, from 1065 for 1D to 1069 for cube, with 2D, 3D and rectangle
// between them, so the two ends are enough for a range test: 1066 lies inside, while 1135 and 1137
// lie outside. The texture and string types are outside that run and need an equality test of
// their own.
constexpr KtInt32 KV_CG_SAMPLER_1D = 1065, KV_CG_SAMPLER_CUBE = 1069, KV_CG_TEXTURE = 1137,
                  KV_CG_STRING_ANNOTATION = 1135;
// Values for the second argument of cgGLSetStateMatrixParameter, which picks the GL matrix that
// the runtime reads from the current context. The third argument, the transform applied to that
// matrix, comes from the same enumeration but from its lower numbers, 0 to 3, so swapping the two
// arguments compiles without complaint and asks for something else. The gap at 6 is the runtime's
// texture matrix.
constexpr KtInt32 KV_CG_GL_MODELVIEW = 4, KV_CG_GL_PROJECTION = 5, KV_CG_GL_MODELVIEW_PROJECTION = 7;

// X(name, type): every function of the runtime, in the record's order.
#define KV_GL_CG_FUNCTIONS(X)                                                                      \
  X(cgCreateContext, KvCgHandle (*)())                                                             \
  X(cgDestroyContext, void (*)(KvCgHandle))                                                        \
  X(cgGLEnableProfile, void (*)(KtInt32))                                                          \
  X(cgGLDisableProfile, void (*)(KtInt32))                                                         \
  X(cgGLIsProfileSupported, KtInt32 (*)(KtInt32))                                                  \
  X(cgGLGetLatestProfile, KtInt32 (*)(KtInt32))                                                    \
  X(cgCreateProgram, KvCgHandle (*)(KvCgHandle, KtInt32, const char *, KtInt32, const char *,       \
                                    const char **))                                                \
  X(cgCreateProgramFromFile, KvCgUnused)                                                           \
  X(cgGetProgramString, const char *(*)(KvCgHandle, KtInt32))                                      \
  X(cgDestroyProgram, void (*)(KvCgHandle))                                                        \
  X(cgGLLoadProgram, void (*)(KvCgHandle))                                                         \
  X(cgGLBindProgram, void (*)(KvCgHandle))                                                         \
  X(cgGetNamedParameter, KvCgHandle (*)(KvCgHandle, const char *))                                 \
  X(cgGetParameterType, KtInt32 (*)(KvCgHandle))                                                   \
  X(cgGetParameterBaseType, KvCgUnused)                                                            \
  X(cgGetParameterClass, KvCgUnused)                                                               \
  X(cgGetParameterValues, KvCgUnused)                                                              \
  X(cgSetParameterValuedr, KvCgUnused)                                                             \
  X(cgSetParameterValuedc, KvCgUnused)                                                             \
  X(cgSetParameterValuefr, KvCgUnused)                                                             \
  X(cgSetParameterValuefc, KvCgUnused)                                                             \
  X(cgSetParameterValueir, KvCgUnused)                                                             \
  X(cgSetParameterValueic, KvCgUnused)                                                             \
  X(cgGetParameterValuedr, KvCgUnused)                                                             \
  X(cgGetParameterValuedc, KvCgUnused)                                                             \
  X(cgGetParameterValuefr, KvCgUnused)                                                             \
  X(cgGetParameterValuefc, KvCgUnused)                                                             \
  X(cgGetParameterValueir, KvCgUnused)                                                             \
  X(cgGetParameterValueic, KvCgUnused)                                                             \
  X(cgGetStringParameterValue, KvCgUnused)                                                         \
  X(cgSetStringParameterValue, KvCgUnused)                                                         \
  X(cgGLSetParameter1f, void (*)(KvCgHandle, float))                                               \
  X(cgGLSetParameter1d, KvCgUnused)                                                                \
  X(cgGLSetParameter1fv, void (*)(KvCgHandle, const float *))                                      \
  X(cgGLSetParameter2fv, void (*)(KvCgHandle, const float *))                                      \
  X(cgGLSetParameter3fv, void (*)(KvCgHandle, const float *))                                      \
  X(cgGLSetParameter4fv, void (*)(KvCgHandle, const float *))                                      \
  X(cgGLSetMatrixParameterfr, void (*)(KvCgHandle, const float *))                                 \
  X(cgGLSetMatrixParameterfc, void (*)(KvCgHandle, const float *))                                 \
  X(cgGLSetMatrixParameterdr, void (*)(KvCgHandle, const double *))                                \
  X(cgGLSetMatrixParameterdc, void (*)(KvCgHandle, const double *))                                \
  X(cgGLSetParameter1dv, KvCgUnused)                                                               \
  X(cgGLSetParameter2dv, KvCgUnused)                                                               \
  X(cgGLSetParameter3dv, KvCgUnused)                                                               \
  X(cgGLSetParameter4dv, KvCgUnused)                                                               \
  X(cgGLSetTextureParameter, void (*)(KvCgHandle, KtNat32))                                        \
  X(cgGLGetTextureParameter, KvCgUnused)                                                           \
  X(cgGLEnableTextureParameter, void (*)(KvCgHandle))                                              \
  X(cgGLDisableTextureParameter, void (*)(KvCgHandle))                                             \
  X(cgGLGetTextureEnum, KvCgUnused)                                                                \
  X(cgGLSetupSampler, void (*)(KvCgHandle, KtNat32))                                               \
  X(cgGetError, KtInt32 (*)())                                                                     \
  X(cgGetErrorString, const char *(*)(KtInt32))                                                    \
  X(cgGetLastListing, const char *(*)(KvCgHandle))                                                 \
  X(cgDestroyEffect, void (*)(KvCgHandle))                                                         \
  X(cgGetTechniqueName, const char *(*)(KvCgHandle))                                               \
  X(cgGetNextTechnique, KvCgHandle (*)(KvCgHandle))                                                \
  X(cgValidateTechnique, KtInt32 (*)(KvCgHandle))                                                  \
  X(cgGetFirstTechnique, KvCgHandle (*)(KvCgHandle))                                               \
  X(cgCreateEffectFromFile, KvCgHandle (*)(KvCgHandle, const char *, const char **))               \
  X(cgCreateEffect, KvCgHandle (*)(KvCgHandle, const char *, const char **))                       \
  X(cgGetFirstPass, KvCgHandle (*)(KvCgHandle))                                                    \
  X(cgGetNextPass, KvCgHandle (*)(KvCgHandle))                                                     \
  X(cgSetPassState, void (*)(KvCgHandle))                                                          \
  X(cgResetPassState, void (*)(KvCgHandle))                                                        \
  X(cgGLRegisterStates, void (*)(KvCgHandle))                                                      \
  X(cgGLSetManageTextureParameters, void (*)(KvCgHandle, KtInt32))                                 \
  X(cgGLSetDebugMode, void (*)(KtInt32))                                                           \
  X(cgSetParameterSettingMode, void (*)(KvCgHandle, KtInt32))                                      \
  X(cgGetFirstEffectParameter, KvCgHandle (*)(KvCgHandle))                                         \
  X(cgGetNextParameter, KvCgHandle (*)(KvCgHandle))                                                \
  X(cgGetParameterName, const char *(*)(KvCgHandle))                                               \
  X(cgGetParameterSemantic, const char *(*)(KvCgHandle))                                           \
  X(cgGetParameterVariability, KvCgUnused)                                                         \
  X(cgGetParameterResource, KvCgUnused)                                                            \
  X(cgGetEffectParameterBySemantic, KvCgUnused)                                                    \
  X(cgGetParameterBaseResource, KvCgUnused)                                                        \
  X(cgGetParameterResourceIndex, KvCgUnused)                                                       \
  X(cgGetResourceString, KvCgUnused)                                                               \
  X(cgGetFirstTechniqueAnnotation, KvCgUnused)                                                     \
  X(cgGetFirstPassAnnotation, KvCgUnused)                                                          \
  X(cgGetFirstParameterAnnotation, KvCgUnused)                                                     \
  X(cgGetFirstProgramAnnotation, KvCgUnused)                                                       \
  X(cgGetFirstEffectAnnotation, KvCgUnused)                                                        \
  X(cgGetNextAnnotation, KvCgUnused)                                                               \
  X(cgGetNamedTechniqueAnnotation, KvCgUnused)                                                     \
  X(cgGetNamedPassAnnotation, KvCgUnused)                                                          \
  X(cgGetNamedParameterAnnotation, KvCgHandle (*)(KvCgHandle, const char *))                       \
  X(cgGetNamedProgramAnnotation, KvCgUnused)                                                       \
  X(cgGetNamedEffectAnnotation, KvCgUnused)                                                        \
  X(cgIsAnnotation, KvCgUnused)                                                                    \
  X(cgGetAnnotationName, KvCgUnused)                                                               \
  X(cgGetAnnotationType, KtInt32 (*)(KvCgHandle))                                                  \
  X(cgGetFloatAnnotationValues, KvCgUnused)                                                        \
  X(cgGetIntAnnotationValues, KvCgUnused)                                                          \
  X(cgGetStringAnnotationValue, const char *(*)(KvCgHandle))                                       \
  X(cgGetStringAnnotationValues, KvCgUnused)                                                       \
  X(cgGetBoolAnnotationValues, KvCgUnused)                                                         \
  X(cgSetStringAnnotation, KvCgUnused)                                                             \
  X(cgSetSamplerState, void (*)(KvCgHandle))                                                       \
  X(cgGetTypeString, KvCgUnused)                                                                   \
  X(cgGetFirstStateAssignment, KvCgUnused)                                                         \
  X(cgGetNamedStateAssignment, KvCgUnused)                                                         \
  X(cgGetNextStateAssignment, KvCgUnused)                                                          \
  X(cgGetTextureStateAssignmentValue, KvCgHandle (*)(KvCgHandle))                                  \
  X(cgGetSamplerStateAssignmentValue, KvCgUnused)                                                  \
  X(cgGetStateType, KvCgUnused)                                                                    \
  X(cgGetStateName, KvCgUnused)                                                                    \
  X(cgGetNamedState, KvCgUnused)                                                                   \
  X(cgGetFirstState, KvCgUnused)                                                                   \
  X(cgGetNextState, KvCgUnused)                                                                    \
  X(cgGetStateAssignmentState, KvCgUnused)                                                         \
  X(cgGetSamplerStateAssignmentState, KvCgUnused)                                                  \
  X(cgGetFirstSamplerState, KvCgUnused)                                                            \
  X(cgGetFirstSamplerStateAssignment, KvCgUnused)                                                  \
  X(cgGetNamedSamplerStateAssignment, KvCgHandle (*)(KvCgHandle, const char *))                    \
  X(cgGLSetStateMatrixParameter, void (*)(KvCgHandle, KtInt32, KtInt32))

// A context record carries one of these by value, zeroed with the record, and cg_resolve fills it
// as a whole: if a single lookup fails, the unused slots included, the table is cleared again. So
// either every slot is set or every slot is null, and testing one of them tells which; the
// record's destruction does this with cgDestroyContext before freeing the two Cg contexts. A
// filled table does not mean that Cg may be used, since the profile test comes after the lookups
// and can still fail. That answer is the record's cg_available.
struct KtGLCgTable {
// A function pointer type can't simply be put in front of a member name: void (*)(KtInt32) name is
// not a declaration, as C++ wants the name inside the parentheses. Passing the type through
// std::type_identity_t turns it into an ordinary type name, so one pattern declares every slot.
// The commas between a function's parameters do not split the macro's arguments because they stand
// inside parentheses; a type with a bare comma, such as a template with two arguments, would need
// an alias first.
#define KV_GL_CG_SLOT(name, type) std::type_identity_t<type> name;
  // The members come out in the order of the list, and each has exactly the name that cg_resolve
  // turns into a string for its lookup. Renaming an entry therefore changes what is asked of the
  // runtime, not just the member. A new line in the list adds the slot, its lookup and its count
  // together, but it also makes Cg unavailable with any runtime that lacks the function, even if
  // the slot is never called.
  KV_GL_CG_FUNCTIONS(KV_GL_CG_SLOT)
#undef KV_GL_CG_SLOT
};

// Each entry becomes +1 and both of its arguments are dropped, so the types play no part in the
// count. A list of three entries would expand to 0 +1 +1 +1, which is 3.
#define KV_GL_CG_COUNT(name, type) +1
// The leading 0 gives the chain of +1 terms its first operand and would keep the expression valid
// for an empty list. The sum is a compile-time constant taken from the list itself, independently
// of the struct, which lets the assertion below compare the two.
constexpr int KV_GL_CG_ENTRY_POINTS = 0 KV_GL_CG_FUNCTIONS(KV_GL_CG_COUNT);
#undef KV_GL_CG_COUNT
// The two halves catch different slips. The count fails when an entry is added or dropped without
// changing 117 here, in both places. The size fails when a slot's type is not as large as a
// function pointer or when padding creeps in: with 8-byte pointers the table must take 117 * 8 =
// 936 bytes. Neither half notices two entries that changed places or a wrong parameter list,
// because the pointers keep their size; a wrong signature would show only when the slot is called.
static_assert(KV_GL_CG_ENTRY_POINTS == 117 && sizeof(KtGLCgTable) == 117 * sizeof(void (*)()),
              "one pointer for each function of the runtime");

#endif
