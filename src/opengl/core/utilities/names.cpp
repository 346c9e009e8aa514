/*
** The shader-name classifications the renderer switches on: each compares
** the whole name exactly against its list, first match wins, and answers
** the list's code for any other name (null included). One table per
** classification, in the order the names are tried.
*/
#include <cctype>
#include <cstring>

#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "opengl/core/gl_module.h"

namespace {

struct KvGLName {
  const char *name;
  KtInt32 code;
};

// Taking the table by reference lets N be deduced, so a row added to a table is searched with no
// count to update. strcmp is case-sensitive: "Plastic" gets the fallback code, not 0.
template <size_t N>
KtInt32 classify(const char *name, const KvGLName (&list)[N], KtInt32 other) noexcept {
  if (name)
    for (const KvGLName &n : list)
      if (std::strcmp(name, n.name) == 0) return n.code;
  return other;
}

// A code is not the row's position: "uv", "concatenate" and "uv layout" share 3, and "cylindrical"
// is 8 although it stands last. Reordering rows therefore changes no answer while the names stay
// distinct.
const KvGLName kTextureSpaces[] = {{"x plane", 0},         {"y plane", 1},     {"z plane", 2},         {"uv", 3},
                                   {"concatenate", 3},     {"uv layout", 3},   {"spherical", 4},       {"arbitrary plane", 5},
                                   {"auto plane", 6},      {"auto axis", 7},   {"local auto axis", 9}, {"cylindrical", 8}};
const KvGLName kBackgrounds[] = {{"plain", 0},        {"graduated", 1},    {"graduated three colour", 2},
                                 {"clouds", 3},       {"mixed", 4},        {"two planes", 5},
                                 {"ray cube", 7},     {"image", 8},        {"scaled image", 9},
                                 {"environment", 6},  {"horizon", 10},     {"none", 11}};
const KvGLName kReflectances[] = {{"plastic", 0}, {"matte", 1}, {"constant", 2}, {"metal", 5},
                                  {"phong", 4},   {"glass", 6}, {"conductor", 3}};
const KvGLName kLights[] = {{"ambient", 0}, {"eye", 1}, {"distant", 2}, {"point", 3},
                            {"spot", 4},    {"sun", 5}, {"projector", 6}};

}  // namespace

extern "C" {

// Here and in the next three, the fallback is one past the table's highest code (9 gives 10). A
// new name given that number could not be told from an unknown one.
KtInt32 kv_gl_get_texspace_type(const char *name) noexcept { return classify(name, kTextureSpaces, 10); }
KtInt32 kv_gl_get_background_type(const char *name) noexcept { return classify(name, kBackgrounds, 12); }
KtInt32 kv_gl_get_reflectance_type(const char *name) noexcept { return classify(name, kReflectances, 7); }
KtInt32 kv_gl_get_light_type(const char *name) noexcept { return classify(name, kLights, 7); }

// Answers 1 for a match, the opposite sense to strcmp. Null or empty strings never match, not even
// two empty ones.
KtInt32 kv_gl_stricmp(const char *a, const char *b) noexcept {
  if (!a || !b || !*a || !*b) return 0;
  // tolower is undefined for negative values other than EOF, hence the unsigned char casts.
  for (; *a && *b; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return 0;
  // Equal only if both strings ended together: "spot" against "spotlight" stops at the terminator
  // against 'l' and gives 0.
  return *a == *b;
}

}  // extern "C"

// Null when there is no shader, no prototype or the enquiry fails, so the result needs a test
// before strcmp.
const char *kv_gl_shader_name(KtShader shader) noexcept {
  KtShaderPrototype p = shader ? KiShaderGetShaderPrototype(shader) : nullptr;
  KtData name{};
  if (!p || KI_FAILED(KiShaderPrototypeEnquire(p, KI_SHADER_PROTO_NAME, nullptr, &name))) return nullptr;
  return name.value.str;
}

KtBoolean kv_gl_shader_is_type(KtShader shader, const char *name) noexcept {
  const char *own = kv_gl_shader_name(shader);
  return own && name && std::strcmp(own, name) == 0;
}

KtBoolean kv_gl_in_arg_list(KtShader shader, const char *name) noexcept {
  KtBoolean flag = 0;
  return shader && name && KvShaderHasArg(shader, name, &flag) == KI_STATUS_OK && flag;
}

KtBoolean is_arg_in_arg_list(KtShader shader, const char *name) noexcept { return kv_gl_in_arg_list(shader, name); }
