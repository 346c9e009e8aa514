// Shader prototypes for tests: short names of the kit's cell builders, the
// registration helper of support/shader_prototypes.h, and helpers that fail
// the calling test when a registration or an argument read fails.
#ifndef VELUM_TEST_SHADER_SUPPORT_H
#define VELUM_TEST_SHADER_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "ki/collection.h"
#include "ki/constraint.h"
#include "ki/memory.h"
#include "ki/parameter.h"
#include "ki/shader.h"
#include "ki/status.h"
#include "support/shader_prototypes.h"
#include "system/kit/cells.h"

namespace velum_test {

// Short names for the kit's cell builders, kept for the tests of other
// modules that use them; there is no second way of building a cell.
inline KtData Word(KtNat32 type, KtNat32 w) { return kv_cell_word(type, w); }
inline KtData Int(KtInt32 i) { return kv_cell_int32(i); }
inline KtData Float(KtFloat f) { return kv_cell_float(f); }
inline KtData Boolean(KtBoolean b) { return kv_cell_boolean(b); }
inline KtData Text(const char *s) { return kv_cell_string(s); }
inline KtData Pointer(void *p, KtNat32 type = KI_TYPE_GENERIC_PTR) { return kv_cell_pointer(type, p); }
inline KtData Triple(KtNat32 type, KtFloat x, KtFloat y, KtFloat z) { return kv_cell_triple(type, x, y, z); }
inline KtData Colour(KtFloat r, KtFloat g, KtFloat b) { return kv_cell_triple(KI_TYPE_COLOUR, r, g, b); }

// Registers the prototype or fails the calling test.
void Register(KtNat32 class_id, const char *name, std::initializer_list<KtVersion> versions,
              std::initializer_list<PrototypeArgument> arguments = {});

// The current version word of a registered prototype.
KtVersion PrototypeVersion(KtNat32 class_id, const char *name);

// A shader's argument value, expecting the read to succeed.
KtData Arg(KtShader s, const char *name);

// The user name of a shader's prototype; empty for a null shader or one it cannot tell.
std::string ShaderName(KtShader s);

}  // namespace velum_test

#endif
