// A shader library's table test: one row per shader the library registers
// (its class, its user name and the entry slots its description gives),
// checked against the started engine. Each row's prototype must be
// registered under its name; an instance of it must answer a function in
// exactly the row's slots (a shading function counts for both the preview
// and full slot); and the prototype must go through the tagged archive's
// binary form and come back, a new prototype under the same name that
// writes the same bytes (the XML form is the prototype archive tests').
// A row's arguments are the instance's in data order: each name is found at
// its own index, so a renamed, dropped or swapped parameter fails the row;
// its defaults are the values a new instance holds.
//
// Given the library's tag (its column in the built-in shader list), the
// table must be the library's whole: every registered shader whose
// registration row is the library's has a table row, every registration
// row of the library is met by a registered shader, and a row names every
// current argument of its shader (a row of a shader with arguments that
// names none "checks no argument").
#ifndef VELUM_TEST_SHADER_LIBRARY_H
#define VELUM_TEST_SHADER_LIBRARY_H

#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "ki/shader.h"

namespace velum_test {

struct LibraryShader {
  KtNat32 class_id;
  const char *name;
  std::initializer_list<KtNat32> slots;  // KI_SHADER_ENTRY_... with a native entry
  bool archived = true;  // false: the archive writer refuses the prototype today (the row says why)
  std::initializer_list<const char *> args = {};  // the arguments by data index, from 0
  // Default values: a number per component (an integer, enum, boolean,
  // float or the components of a colour, vector or point), or a text.
  struct Value {
    const char *name;
    std::initializer_list<double> numbers;
    const char *text = nullptr;
  };
  std::initializer_list<Value> defaults = {};
};

// Checks every row; fails the calling test on each difference.
void ExpectShaderLibrary(std::span<const LibraryShader> rows);

// The same, and the table is the library's whole ("COBALT": its tag in the
// built-in shader list).
void ExpectShaderLibrary(const char *library, std::span<const LibraryShader> rows);

// A registration row as the built-in shader list holds it; the form with a
// list of its own is how the rule is checked against a planted shader.
struct ListedRegistration {
  const char *library;
  const char *function;  // kvs_<user name>_<class>, cut at 31 characters
};
std::span<const ListedRegistration> BuiltinShaderList();
void ExpectShaderLibrary(std::span<const ListedRegistration> list, const char *library,
                         std::span<const LibraryShader> rows);

// The registration function's name the list gives a shader of this class
// and user name; empty for a class the list never registers.
std::string RegistrationName(KtNat32 class_id, const char *name);

// A registered prototype's collection by key ("KVD:parameters",
// "KVD:uniforms", "KVD:histories"), its element count and element i, and
// an item of a parameter definition (KI_PARAM_ITEM_...).
KtCollection PrototypeCollection(KtShaderPrototype p, const char *key);
KtNat32 PrototypeCount(KtShaderPrototype p, const char *key);
KtParameterDef PrototypeElement(KtShaderPrototype p, const char *key, KtNat32 i);
KtData DefinitionItem(KtParameterDef d, KtNat32 item);

// The names attached to a prototype's argument under `key` ("KVD:enum names"
// or "KVD:bitfield names"), here and on the prototype read back from its
// binary archive form; empty where the key holds none.
struct AttachedNames {
  std::vector<std::string> registered, archived;
};
AttachedNames DefinitionNames(KtShaderPrototype p, const char *arg, const char *key);

}  // namespace velum_test

#endif
