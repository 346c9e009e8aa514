// A native plug-in for the tests, built five ways (see CMakeLists.txt). It
// describes itself through its query entry, sets its data through the
// engine's call-backs when initialised, and counts what the engine asks
// of it so that the tests can see it from outside.
#include <cstdio>
#include <cstring>

#include "ki/plugin_files.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

// Parts of this go unused in the variant without a query entry.
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-variable"
namespace {

constexpr KtNat32 kLocales = 1100;  // more than the engine reads


struct State {
  int enabled, disabled;
} g_state;
int g_destroyed = 0;
KtNat32 g_locale_asked = 0;  // the highest index asked, plus one
char g_locale_names[kLocales][8], g_locale_texts[kLocales][16];

KtStatus destroy(KtPlugIn, void *data) {
  if (data == &g_state) ++g_destroyed;
  return 0;
}

void word(KtData *out, KtNat32 type, KtNat32 w) {
  out->type = type;
  out->value.n32 = w;
}
void pointer(KtData *out, KtNat32 type, void *p) {
  out->type = type;
  out->value.ptr = p;
}

}  // namespace

#ifndef BUNDLE_NO_QUERY
EXPORT KtStatus KiPlugInDLLQuery(KtPlugIn, const char *key, KtData *in, KtData *out) {
#ifdef BUNDLE_PRECISION8
  const KtNat32 precision = 8;
#else
  const KtNat32 precision = 4;
#endif
#ifdef BUNDLE_MULTITHREAD2
  const KtNat32 multithread = 2;
#else
  const KtNat32 multithread = 1;
#endif
  if (!std::strcmp(key, "KVD:floating point precision")) word(out, KI_TYPE_NAT32, precision);
  else if (!std::strcmp(key, "KVD:multithread support")) word(out, KI_TYPE_BOOLEAN, multithread);
  else if (!std::strcmp(key, "KVD:class")) word(out, KI_TYPE_ENUM, KI_PLUGIN_CLASS_MODULE);
  else if (!std::strcmp(key, "KVD:type")) word(out, KI_TYPE_ENUM, KI_PLUGIN_TYPE_NATIVE);
  else if (!std::strcmp(key, "KVD:version")) word(out, KI_TYPE_ENUM, 0x1020000u);
  else if (!std::strcmp(key, "KVD:required version")) word(out, KI_TYPE_ENUM, KI_PLUGIN_ENGINE_VERSION);
  else if (!std::strcmp(key, "KVD:contents")) word(out, KI_TYPE_BITFIELD, 5);
  else if (!std::strcmp(key, "KVD:name")) pointer(out, KI_TYPE_STRING, const_cast<char *>("test bundle"));
#ifndef BUNDLE_NO_DESTRUCTOR
  else if (!std::strcmp(key, "KVD:destructor")) pointer(out, KI_TYPE_FUNC, reinterpret_cast<void *>(&destroy));
#endif
  else if (!std::strcmp(key, "KVD:locale_info") && in) {
    const KtNat32 i = in->value.n32;
    if (i + 1 > g_locale_asked) g_locale_asked = i + 1;
    if (i >= kLocales) return 2;
    std::snprintf(g_locale_names[i], sizeof g_locale_names[i], "l%u", i);
    std::snprintf(g_locale_texts[i], sizeof g_locale_texts[i], "text %u", i);
    in->value.ptr = g_locale_names[i];
    pointer(out, KI_TYPE_STRING, g_locale_texts[i]);
  } else {
    return 2;  // no supplier, no answer
  }
  return 0;
}
#endif

EXPORT KtStatus KiPlugInDLLInitialise(KtPlugIn plugin, void *get, void *) {
  auto call_back_get = reinterpret_cast<void *(*)(KtNat32)>(get);
  auto set_arg = reinterpret_cast<decltype(&KiPlugInSetArg)>(call_back_get(KI_CALL_BACK_PLUGIN_SET_ARG));
  if (!set_arg) return 2;
  KtData data{};
  pointer(&data, KI_TYPE_GENERIC_PTR, &g_state);
  return set_arg(plugin, "KVD:data", nullptr, &data);
}

EXPORT KtStatus KiPlugInDLLEnable(void *data) {
  static_cast<State *>(data)->enabled++;
  return 0;
}

EXPORT KtStatus KiPlugInDLLDisable(void *data) {
  static_cast<State *>(data)->disabled++;
  return 0;
}

// What the engine asked: enables, disables, destructor calls, locale indices.
EXPORT void velum_test_bundle_counts(int *enabled, int *disabled, int *destroyed, KtNat32 *locales) {
  *enabled = g_state.enabled;
  *disabled = g_state.disabled;
  *destroyed = g_destroyed;
  *locales = g_locale_asked;
}
