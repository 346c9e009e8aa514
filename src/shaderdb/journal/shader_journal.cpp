/*
** The journalled interface of the shader database: each public function
** that the journal records is one line here, naming its body (db_...) and
** the writers of its call line and result line; kv_db_journalled is the one
** pattern. With no journal active the body runs directly and nothing is
** written; a call made inside a journalled call writes nothing either (the
** journal's lock answers 0). The eight functions of the registration
** protocol write their names after "# ". Call-backs hand out the bodies.
*/
#include <type_traits>

#include "ki/journal.h"
#include "ki/memory.h"
#include "shaderdb/shaderdb_private.h"

namespace {

// ---- call-line writers, one per argument kind ----
struct Ptr {
  // Handles of different types, such as KtShader, KtMaterial or char **, convert to const void *
  // here, so one writer serves them. It writes the pointer itself, never what it points to.
  void operator()(const void *p) const noexcept { KiJournalGenericPtr(p); }
};
// Differs from Ptr in the journal call it makes. KiShaderGetFlags is the wrapper that uses it; the
// other wrappers write their shader with Ptr.
struct Shader {
  void operator()(const void *p) const noexcept { KiJournalShader(p); }
};
struct Str {
  void operator()(const char *s) const noexcept { KiJournalString(s); }
};
// Nat, Enum and Bits take the same C++ type, so the compiler accepts any of them for a KtNat32
// argument. The choice in a wrapper decides how the number is written and has to be made by hand.
struct Nat {
  void operator()(KtNat32 n) const noexcept { KiJournalNat32(n); }
};
struct Enum {
  void operator()(KtNat32 n) const noexcept { KiJournalEnum(n); }
};
struct Bits {
  void operator()(KtNat32 n) const noexcept { KiJournalBitfield(n); }
};
struct Status {
  void operator()(KtStatus s) const noexcept { KiJournalStatus(s); }
};
// Serves cells that go in as well as cells that come out. The call line is written before the body
// runs, so an out cell handed to this writer has not been filled yet.
struct Data {
  void operator()(const KtData *d) const noexcept { KiJournalDataPtr(d); }
};
struct Colour {
  void operator()(const KtFloat *c) const noexcept { KiJournalColour(c); }
};
struct Vector {
  void operator()(const KtFloat *v) const noexcept { KiJournalVector(v); }
};
struct BooleanAt {
  void operator()(const KtBoolean *b) const noexcept { KiJournalBooleanPtr(b); }
};
struct BitsAt {
  void operator()(const KtNat32 *b) const noexcept { KiJournalBitfieldPtr(b); }
};
struct NatAt {
  void operator()(const KtNat32 *n) const noexcept { KiJournalNat32Ptr(n); }
};
struct EnumAt {
  void operator()(const KtNat32 *e) const noexcept { KiJournalEnumPtr(e); }
};
// The const_cast only adds const on the way to KiJournalStringPtr; nothing is written through the
// pointer here.
struct TextAt {
  void operator()(const char **s) const noexcept { KiJournalStringPtr(const_cast<const KtString *>(s)); }
};
// The word an in-out pointer holds when the call starts.
struct BitsValueAt {
  // Reads the caller's word before the body can change it. A null pointer is written as 0, so in
  // the journal it looks the same as a word that holds 0.
  void operator()(const KtNat32 *b) const noexcept { KiJournalBitfield(b ? *b : 0); }
};
// Takes the place of an argument that is not to appear on the call line. It keeps the writer count
// equal to the argument count, which kv_db_journalled asserts, and being a template it accepts
// whatever type stands in that place.
struct Skip {
  template <class T>
  void operator()(T) const noexcept {}
};

// ---- result-line writers: the result, then the out values listed ----
struct StatusResult {
  // The body's arguments arrive after the result and are swallowed by the pack, so values a
  // function hands out through pointers do not appear on its result line. A function that needs
  // them there has its own writer, as ScatterResult and IntegralResult do.
  template <class... A>
  void operator()(KtStatus s, A...) const noexcept { KiJournalStatus(s); }
};
struct BooleanResult {
  template <class... A>
  void operator()(KtBoolean b, A...) const noexcept { KiJournalBoolean(b); }
};
struct PointerResult {
  // R is whatever pointer type the body returns; it converts to const void *, so shaders,
  // prototypes, materials and parameter definitions share this writer.
  template <class R, class... A>
  void operator()(R p, A...) const noexcept { KiJournalGenericPtr(p); }
};
// The parameter list repeats that of db_ShaderScatter in full, because the named out pointers are
// picked by position. If the body's signature changes, this operator must change with it.
struct ScatterResult {
  void operator()(KtStatus s, KtShader, void *, void *, KtNat32, const KtFloat *, KtFloat *outgoing, KtNat32 *flags,
                  KtFloat *colour) const noexcept {
    // Runs after the body, so the pointers now lead to the answers. The values follow the status
    // whatever the status is, and a null flags pointer is written as 0.
    KiJournalStatus(s);
    KiJournalVector(outgoing);
    KiJournalBitfield(flags ? *flags : 0);
    KiJournalColour(colour);
  }
};
// Same idea as ScatterResult for the one float that KiShaderScatterIntegral answers; a null result
// pointer is written as 0.0.
struct IntegralResult {
  void operator()(KtStatus s, KtShader, void *, KtNat32, const KtFloat *, KtFloat *result) const noexcept {
    KiJournalStatus(s);
    KiJournalFloat(result ? *result : 0.0f);
  }
};

// The journal pattern: call line, body, result line, under the journal's lock.
template <class Result, class... Writers, class R, class... A>
R kv_db_journalled(const char *name, R (*body)(A...) noexcept, std::type_identity_t<A>... args) noexcept {
  // R and A are deduced from the body alone. type_identity_t keeps args out of deduction, so the
  // wrapper's arguments simply convert to the types the body takes. The assert turns a forgotten
  // writer into a plain message.
  static_assert(sizeof...(Writers) == sizeof...(A), "one writer per argument");
  // An answer of 0 means this call is not to be written. The lock was not taken then, so this path
  // must not reach KiJournalUnlock.
  if (!KiJournalLockNewStyle()) return body(args...);
  // The comma fold below runs left to right, so the words follow the argument order. For
  // KiShaderArgSeal with Ptr and Str the line is the name, the shader pointer, then the string.
  KvJournalFunction(name);
  (Writers{}(args), ...);
  // Closes the call line before the body starts, so nothing the body does can land in the middle
  // of it.
  KiJournalEnd();
  // The body runs with the lock held. This is what makes KiJournalLockNewStyle answer 0 to
  // journalled functions the body itself calls.
  R result = body(args...);
  // The result writer gets the same argument values as the body. Those that are pointers now lead
  // to whatever the body stored, which is how out values reach the result line.
  Result{}(result, args...);
  KiJournalEnd();
  // Bodies are noexcept by their type, so control always comes back here once the lock is taken. A
  // new early return between lock and unlock would have to unlock first.
  KiJournalUnlock();
  return result;
}

}  // namespace

extern "C" {

// The simplest shape, repeated by the wrappers that follow: one handle in, a status out. With the
// journal active the call line holds the name and the pointer, and the result line holds the
// status.
KtStatus KiShaderSeal(KtShader shader) noexcept {
  return kv_db_journalled<StatusResult, Ptr>("KiShaderSeal", db_ShaderSeal, shader);
}

KtStatus KiShaderProtect(KtShader shader) noexcept {
  return kv_db_journalled<StatusResult, Ptr>("KiShaderProtect", db_ShaderProtect, shader);
}

KtStatus KiShaderUnProtect(KtShader shader) noexcept {
  return kv_db_journalled<StatusResult, Ptr>("KiShaderUnProtect", db_ShaderUnProtect, shader);
}

KtStatus KiShaderPrerender(KtShader shader) noexcept {
  return kv_db_journalled<StatusResult, Ptr>("KiShaderPrerender", db_ShaderPrerender, shader);
}

KtStatus KiShaderPrescatter(KtShader shader) noexcept {
  return kv_db_journalled<StatusResult, Ptr>("KiShaderPrescatter", db_ShaderPrescatter, shader);
}

KtStatus KiShaderPostscatter(KtShader shader) noexcept {
  return kv_db_journalled<StatusResult, Ptr>("KiShaderPostscatter", db_ShaderPostscatter, shader);
}

KtStatus KiShaderReset(KtShader shader) noexcept {
  return kv_db_journalled<StatusResult, Ptr>("KiShaderReset", db_ShaderReset, shader);
}

KtStatus KiShaderDestroy(KtShader shader) noexcept {
  return kv_db_journalled<StatusResult, Ptr>("KiShaderDestroy", db_ShaderDestroy, shader);
}

// Prototype handles go through Ptr just as shader handles do; the name string is what tells a
// reader of the journal which kind of handle it is.
KtStatus KiShaderPrototypeCreateInterfaces(KtShaderPrototype prototype) noexcept {
  return kv_db_journalled<StatusResult, Ptr>("KiShaderPrototypeCreateInterfaces", db_ShaderPrototypeCreateInterfaces, prototype);
}

KtStatus KiShaderPrototypeRegister(KtShaderPrototype prototype) noexcept {
  return kv_db_journalled<StatusResult, Ptr>("KiShaderPrototypeRegister", db_ShaderPrototypeRegister, prototype);
}

KtStatus KiShaderPrototypeUnregister(KtShaderPrototype prototype) noexcept {
  return kv_db_journalled<StatusResult, Ptr>("KiShaderPrototypeUnregister", db_ShaderPrototypeUnregister, prototype);
}

KtStatus KiShaderPrototypeHide(KtShaderPrototype prototype) noexcept {
  return kv_db_journalled<StatusResult, Ptr>("KiShaderPrototypeHide", db_ShaderPrototypeHide, prototype);
}

KtStatus KiShaderPrototypeUnhide(KtShaderPrototype prototype) noexcept {
  return kv_db_journalled<StatusResult, Ptr>("KiShaderPrototypeUnhide", db_ShaderPrototypeUnhide, prototype);
}

KtStatus KiShaderPrototypeDestroyInstance(KtShaderPrototype prototype) noexcept {
  return kv_db_journalled<StatusResult, Ptr>("KiShaderPrototypeDestroyInstance", db_ShaderPrototypeDestroyInstance, prototype);
}

// The answer itself is the result line here. These functions return no status, so a failure inside
// the body cannot be told from the journal.
KtBoolean KiShaderIsSealed(KtShader shader) noexcept {
  return kv_db_journalled<BooleanResult, Ptr>("KiShaderIsSealed", db_ShaderIsSealed, shader);
}

KtBoolean KiShaderIsProtected(KtShader shader) noexcept {
  return kv_db_journalled<BooleanResult, Ptr>("KiShaderIsProtected", db_ShaderIsProtected, shader);
}

KtBoolean KiShaderPrototypeIsHidden(KtShaderPrototype prototype) noexcept {
  return kv_db_journalled<BooleanResult, Ptr>("KiShaderPrototypeIsHidden", db_ShaderPrototypeIsHidden, prototype);
}

KtShader KiShaderCopy(KtShader shader) noexcept {
  return kv_db_journalled<PointerResult, Ptr>("KiShaderCopy", db_ShaderCopy, shader);
}

KtShaderPrototype KiShaderGetShaderPrototype(KtShader shader) noexcept {
  return kv_db_journalled<PointerResult, Ptr>("KiShaderGetShaderPrototype", db_ShaderGetShaderPrototype, shader);
}

// With no arguments the writer list is empty and the fold does nothing, so the call line is the
// name alone.
KtShaderPrototype KiShaderPrototypeCreateInstance(void) noexcept {
  return kv_db_journalled<PointerResult>("KiShaderPrototypeCreateInstance", db_ShaderPrototypeCreateInstance);
}

// The text goes onto the call line as a string, and the result line carries the pointer of the new
// shader.
KtShader KiShaderImport(const char *text) noexcept {
  return kv_db_journalled<PointerResult, Str>("KiShaderImport", db_ShaderImport, text);
}

KtMaterial KiMaterialImport(const char *text) noexcept {
  return kv_db_journalled<PointerResult, Str>("KiMaterialImport", db_MaterialImport, text);
}

// text is where the body puts its answer, so the call line shows the address of the caller's
// variable; the exported string is not journalled.
KtStatus KiShaderExport(KtShader shader, char **text) noexcept {
  return kv_db_journalled<StatusResult, Ptr, Ptr>("KiShaderExport", db_ShaderExport, shader, text);
}

// Runs the same body as KiShaderExport. The two entry points differ only in the name they write.
KtStatus KiShaderExportSealed(KtShader shader, char **text) noexcept {
  return kv_db_journalled<StatusResult, Ptr, Ptr>("KiShaderExportSealed", db_ShaderExport, shader, text);
}

KtStatus KiMaterialExport(KtMaterial material, char **text) noexcept {
  return kv_db_journalled<StatusResult, Ptr, Ptr>("KiMaterialExport", db_MaterialExport, material, text);
}

// Unlike KiShaderImport, this returns a status and hands the shader out through its first
// argument. The journal therefore shows the address of the caller's variable, not the shader
// stored there.
KtStatus KiShaderImportSealed(KtShader *shader, const char *text) noexcept {
  return kv_db_journalled<StatusResult, Ptr, Str>("KiShaderImportSealed", db_ShaderImportSealed, shader, text);
}

KtStatus KiShaderArgSeal(KtShader shader, const char *name) noexcept {
  return kv_db_journalled<StatusResult, Ptr, Str>("KiShaderArgSeal", db_ShaderArgSeal, shader, name);
}

KtStatus KiShaderReplace(KtShader shader, const char *name) noexcept {
  return kv_db_journalled<StatusResult, Ptr, Str>("KiShaderReplace", db_ShaderReplace, shader, name);
}

KtBoolean KiShaderArgIsSealed(KtShader shader, const char *name) noexcept {
  return kv_db_journalled<BooleanResult, Ptr, Str>("KiShaderArgIsSealed", db_ShaderArgIsSealed, shader, name);
}

KtParameterDef KiShaderArgFindFromName(KtShaderPrototype prototype, const char *name) noexcept {
  return kv_db_journalled<PointerResult, Ptr, Str>("KiShaderArgFindFromName", db_ShaderArgFindFromName, prototype, name);
}

// Class ids are written with Bits, not Enum, in the functions of this interface that take one by
// value. Keep to that for a new function, so that the same id reads the same on every call line.
KtShader KiShaderCreate(KtNat32 class_id, const char *name) noexcept {
  return kv_db_journalled<PointerResult, Bits, Str>("KiShaderCreate", db_ShaderCreate, class_id, name);
}

KtShaderPrototype KiShaderPrototypeFindFromName(KtNat32 class_id, const char *name) noexcept {
  return kv_db_journalled<PointerResult, Bits, Str>("KiShaderPrototypeFindFromName", db_ShaderPrototypeFindFromName, class_id, name);
}

// value is an out cell here and an in cell in KiShaderSetArg, yet both use Data. On this call line
// the cell is as the caller left it.
KtStatus KiShaderGetArg(KtShader shader, const char *name, KtData *value) noexcept {
  return kv_db_journalled<StatusResult, Ptr, Str, Data>("KiShaderGetArg", db_ShaderGetArg, shader, name, value);
}

KtStatus KiShaderSetArg(KtShader shader, const char *name, const KtData *value) noexcept {
  return kv_db_journalled<StatusResult, Ptr, Str, Data>("KiShaderSetArg", db_ShaderSetArg, shader, name, value);
}

// found goes out through a pointer, so the call line is written before it is set, and the result
// line has the status without it.
KtStatus KiShaderGetPredefinedArg(KtShader shader, const char *name, KtData *value, KtBoolean *found) noexcept {
  return kv_db_journalled<StatusResult, Ptr, Str, Data, BooleanAt>("KiShaderGetPredefinedArg", db_ShaderGetPredefinedArg, shader, name, value, found);
}

KtStatus KiShaderSetPredefinedArg(KtShader shader, const char *name, const KtData *value, KtBoolean *set) noexcept {
  return kv_db_journalled<StatusResult, Ptr, Str, Data, BooleanAt>("KiShaderSetPredefinedArg", db_ShaderSetPredefinedArg, shader, name, value, set);
}

KtStatus KiShaderGetArgFlags(KtShader shader, const char *name, KtNat32 *flags) noexcept {
  return kv_db_journalled<StatusResult, Ptr, Str, BitsAt>("KiShaderGetArgFlags", db_ShaderGetArgFlags, shader, name, flags);
}

KtStatus KiShaderSetArgFlags(KtShader shader, const char *name, KtNat32 flags) noexcept {
  return kv_db_journalled<StatusResult, Ptr, Str, Bits>("KiShaderSetArgFlags", db_ShaderSetArgFlags, shader, name, flags);
}

// The out cell is skipped, so the call line ends after the shader and the uid.
KtStatus KiShaderGetArgById(KtShader shader, KtNat32 uid, KtData *value) noexcept {
  return kv_db_journalled<StatusResult, Ptr, Nat, Skip>("KiShaderGetArgById", db_ShaderGetArgById, shader, uid, value);
}

KtStatus KiShaderSetArgById(KtShader shader, KtNat32 uid, const KtData *value) noexcept {
  return kv_db_journalled<StatusResult, Ptr, Nat, Data>("KiShaderSetArgById", db_ShaderSetArgById, shader, uid, value);
}

KtStatus KiShaderSetColour(KtShader shader, const KtFloat *colour) noexcept {
  return kv_db_journalled<StatusResult, Ptr, Colour>("KiShaderSetColour", db_ShaderSetColour, shader, colour);
}

// class_id is written by value as it stands on entry, the other counted outputs by pointer, and
// names not at all. The answers themselves appear on neither line.
KtStatus KiShaderEnquire(KtShader shader, KtNat32 *class_id, const char **name, KtNat32 *count, const char *const **names) noexcept {
  return kv_db_journalled<StatusResult, Ptr, BitsValueAt, TextAt, NatAt, Skip>("KiShaderEnquire", db_ShaderEnquire, shader, class_id, name, count, names);
}

KtStatus KiShaderCompare(KtShader a, KtShader b, KtNat32 *differs, const char *const **list) noexcept {
  return kv_db_journalled<StatusResult, Ptr, Ptr, NatAt, Skip>("KiShaderCompare", db_ShaderCompare, a, b, differs, list);
}

KtStatus KiShaderGetFlags(KtShader shader, KtNat32 index, KtNat32 *word) noexcept {
  return kv_db_journalled<StatusResult, Shader, Enum, EnumAt>("KiShaderGetFlags", db_ShaderGetFlags, shader, index, word);
}

// The three out pointers are skipped on the call line and appear with their values on the result
// line through ScatterResult. Eight arguments need eight writers, hence the three Skips.
KtStatus KiShaderScatter(KtShader shader, void *globals, void *scattering, KtNat32 selector, const KtFloat *incoming, KtFloat *outgoing, KtNat32 *flags, KtFloat *colour) noexcept {
  return kv_db_journalled<ScatterResult, Ptr, Ptr, Ptr, Nat, Vector, Skip, Skip, Skip>("KiShaderScatter", db_ShaderScatter, shader, globals, scattering, selector, incoming, outgoing, flags, colour);
}

// result is skipped on the call line for the same reason as in KiShaderScatter; IntegralResult
// writes the float once the body has set it.
KtStatus KiShaderScatterIntegral(KtShader shader, void *globals, KtNat32 selector, const KtFloat *vector, KtFloat *result) noexcept {
  return kv_db_journalled<IntegralResult, Ptr, Ptr, Nat, Vector, Skip>("KiShaderScatterIntegral", db_ShaderScatterIntegral, shader, globals, selector, vector, result);
}

KtStatus KiShaderPrototypeGetArg(KtShaderPrototype prototype, const char *key, const KtData *qualifier, KtData *out) noexcept {
  return kv_db_journalled<StatusResult, Ptr, Str, Data, Data>("KiShaderPrototypeGetArg", db_ShaderPrototypeGetArg, prototype, key, qualifier, out);
}

KtStatus KiShaderPrototypeSetArg(KtShaderPrototype prototype, const char *key, const KtData *qualifier, const KtData *value) noexcept {
  return kv_db_journalled<StatusResult, Ptr, Str, Data, Data>("KiShaderPrototypeSetArg", db_ShaderPrototypeSetArg, prototype, key, qualifier, value);
}

KtStatus KiShaderPrototypeEnquire(KtShaderPrototype prototype, KtNat32 query, const KtData *qualifier, KtData *out) noexcept {
  return kv_db_journalled<StatusResult, Ptr, Enum, Data, Skip>("KiShaderPrototypeEnquire", db_ShaderPrototypeEnquire, prototype, query, qualifier, out);
}

KtStatus KiShaderPrototypeOverride(KtShaderPrototype prototype, KtNat32 query, const KtData *value) noexcept {
  return kv_db_journalled<StatusResult, Ptr, Enum, Data>("KiShaderPrototypeOverride", db_ShaderPrototypeOverride, prototype, query, value);
}

KtStatus KiShaderParameterEnquire(KtShader shader, const char *name, KtNat32 query, KtData *out) noexcept {
  return kv_db_journalled<StatusResult, Ptr, Str, Enum, Data>("KiShaderParameterEnquire", db_ShaderParameterEnquire, shader, name, query, out);
}

KtStatus KiShaderGetPrototypes(KtNat32 class_id, KtNat32 *count, const char *const **names) noexcept {
  return kv_db_journalled<StatusResult, Bits, NatAt, Skip>("KiShaderGetPrototypes", db_ShaderGetPrototypes, class_id, count, names);
}

// Skip stands for uniforms, so the call line holds four of the five arguments.
KtStatus KiShaderPrototypeCreate(KtNat32 class_id, KtHistory identity, KtCollection parameters, KtCollection histories, KtCollection uniforms) noexcept {
  return kv_db_journalled<StatusResult, Bits, Ptr, Ptr, Ptr, Skip>("KiShaderPrototypeCreate", db_ShaderPrototypeCreate, class_id, identity, parameters, histories, uniforms);
}

// The "# " is part of the string handed to KvJournalFunction. Otherwise these calls take the same
// path as the rest, with the same lock and result line.
KtStatus KiShaderUseGlobal(const char *name) noexcept {
  return kv_db_journalled<StatusResult, Str>("# KiShaderUseGlobal", db_ShaderUseGlobal, name);
}

KtBoolean KiShaderGetGlobalUse(KtShader shader, const char *name) noexcept {
  return kv_db_journalled<BooleanResult, Ptr, Str>("# KiShaderGetGlobalUse", db_ShaderGetGlobalUse, shader, name);
}

KtStatus KiShaderSetGlobalUse(KtShader shader, const char *name) noexcept {
  return kv_db_journalled<StatusResult, Ptr, Str>("# KiShaderSetGlobalUse", db_ShaderSetGlobalUse, shader, name);
}

KtStatus KiShaderGetEntry(KtShader shader, KtNat32 slot, KtData *out) noexcept {
  return kv_db_journalled<StatusResult, Ptr, Enum, Data>("# KiShaderGetEntry", db_ShaderGetEntry, shader, slot, out);
}

KtStatus KiShaderSetEntry(KtNat32 slot, const KtData *value) noexcept {
  return kv_db_journalled<StatusResult, Enum, Data>("# KiShaderSetEntry", db_ShaderSetEntry, slot, value);
}

KtStatus KiShaderPrototypeGetEntryCode(KtShaderPrototype prototype, KtNat32 slot, KtNat32 kind, KtData *out) noexcept {
  return kv_db_journalled<StatusResult, Ptr, Enum, Enum, Data>("# KiShaderPrototypeGetEntryCode", db_ShaderPrototypeGetEntryCode, prototype, slot, kind, out);
}

KtStatus KiShaderPrototypeSetEntryCode(KtShaderPrototype prototype, KtNat32 slot, KtNat32 kind, const KtData *value) noexcept {
  return kv_db_journalled<StatusResult, Ptr, Enum, Enum, Data>("# KiShaderPrototypeSetEntryCode", db_ShaderPrototypeSetEntryCode, prototype, slot, kind, value);
}

// The status appears twice in the journal: as the argument on the call line and as the body's
// answer on the result line. The two need not be equal.
KtStatus KiShaderPrototypeCommit(KtStatus status) noexcept {
  return kv_db_journalled<StatusResult, Status>("# KiShaderPrototypeCommit", db_ShaderPrototypeCommit, status);
}

KtStatus KiEntryShaderDatabase(KtNat32 query, KtData *answer) noexcept {
  return kv_db_journalled<StatusResult, Enum, Data>("KiEntryShaderDatabase", db_EntryShaderDatabase, query, answer);
}

}  // extern "C"
