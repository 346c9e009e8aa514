// Native plug-ins for the plug-ins manager's tests, built three ways (see
// CMakeLists.txt): version 0x10000 or 0x20000 of supplier Acme's "Foo", and
// a bundle whose constructor writes the file VELUM_TEST_MARKER names, so a
// test sees from outside whether the engine ever opened it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ki/plugin_files.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void word(KtData *out, KtNat32 type, KtNat32 w) {
  out->type = type;
  out->value.n32 = w;
}
void text(KtData *out, const char *s) {
  out->type = KI_TYPE_STRING;
  out->value.ptr = const_cast<char *>(s);
}

KtStatus destroy(KtPlugIn, void *) { return 0; }

#ifdef BUNDLE_MARKER
__attribute__((constructor)) void opened() {
  if (const char *path = std::getenv("VELUM_TEST_MARKER"))
    if (FILE *f = std::fopen(path, "w")) std::fclose(f);
}
#endif

}  // namespace

EXPORT KtStatus KiPlugInDLLQuery(KtPlugIn, const char *key, KtData *, KtData *out) {
  if (!std::strcmp(key, "KVD:floating point precision")) word(out, KI_TYPE_NAT32, 4);
  else if (!std::strcmp(key, "KVD:multithread support")) word(out, KI_TYPE_BOOLEAN, 1);
  else if (!std::strcmp(key, "KVD:class")) word(out, KI_TYPE_ENUM, KI_PLUGIN_CLASS_MODULE);
  else if (!std::strcmp(key, "KVD:type")) word(out, KI_TYPE_ENUM, KI_PLUGIN_TYPE_NATIVE);
  else if (!std::strcmp(key, "KVD:version")) word(out, KI_TYPE_ENUM, BUNDLE_VERSION);
  else if (!std::strcmp(key, "KVD:required version")) word(out, KI_TYPE_ENUM, KI_PLUGIN_ENGINE_VERSION);
  else if (!std::strcmp(key, "KVD:contents")) word(out, KI_TYPE_BITFIELD, 1);
  else if (!std::strcmp(key, "KVD:name")) text(out, BUNDLE_NAME);
  else if (!std::strcmp(key, "KVD:supplier")) text(out, "Acme");
  else if (!std::strcmp(key, "KVD:destructor")) {
    out->type = KI_TYPE_FUNC;
    out->value.ptr = reinterpret_cast<void *>(&destroy);
  }
  else return 2;
  return 0;
}

EXPORT KtStatus KiPlugInDLLInitialise(KtPlugIn, void *, void *) { return 0; }
EXPORT KtStatus KiPlugInDLLEnable(void *) { return 0; }
EXPORT KtStatus KiPlugInDLLDisable(void *) { return 0; }
EXPORT KtStatus KiPlugInDLLUnload(void *) { return 0; }
