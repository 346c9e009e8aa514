/*
** The one answer to a module entry's numbered queries. Each module fills a
** constant table of its id, name, banner, version and functions and its
** entry function is a single call of kv_ss_module_answer, so no module
** hand-writes the query switch. A null function slot is left unanswered
** (type 0), which the registry reads as "no such function". Every slot
** has a default (the engine's shared banner, version and build tag, and
** multi-threaded), so a descriptor names only what its module differs in.
*/
#ifndef KV_SS_MODULE_DESCRIPTOR_H
#define KV_SS_MODULE_DESCRIPTOR_H

#include "ki/module.h"

// The release banner, build tag and version shared by the engine's modules.
#define KV_SS_BANNER "KERO 8.3.9 (release, build 3)   Built for macintel/osx/gcc4"
#define KV_SS_BUILD_TAG "qemb"
#define KV_SS_VERSION 0x8039303u
// The version word and banner the modules last changed in 8.3.8 (release build 1) state.
#define KV_SS_VERSION_8_3_8_1 0x8038301u
#define KV_SS_BANNER_8_3_8_1 "KERO 8.3.8 (release, build 1)   Built for macintel/osx/gcc4"

struct KtModuleDescriptor {
  KtNat32 id = 0;
  const char *name = nullptr;  // at most eight lower-case characters
  const char *banner = KV_SS_BANNER;
  KtNat32 version = KV_SS_VERSION;  // KtVersion as the module states it
  const char *build_tag = KV_SS_BUILD_TAG;
  KtNat32 build_time = 0;           // seconds since 1970 UTC
  bool multithreaded = true;
  KtControlFunc control_set = nullptr;
  KtControlFunc control_get = nullptr;
  KtModuleFunc initialise = nullptr;
  KtModuleFunc purge = nullptr;
  KtExecuteFunc execute = nullptr;
  KtModuleFunc terminate = nullptr;
  KtModuleFunc update = nullptr;
  KtCallBackFunc call_back = nullptr;
  // A driver's call-back, in the driver model's form (set, operation id,
  // the word that receives the operation); answered in place of call_back.
  KtStatus (*driver_call_back)(KtNat32 set, KtNat32 operation, KtFunc *function) = nullptr;
  KtControlFunc progress_set = nullptr;
  KtControlFunc progress_get = nullptr;
  KtProcessNameFunc process_name = nullptr;
  KtModuleFunc pre_terminate = nullptr;
};

// Answers query into answer from d; always 0.
KtStatus kv_ss_module_answer(const KtModuleDescriptor &d, KtNat32 query, KtData *answer) noexcept;

// The same for bytecode: value answers only (numbers, names, texts); a
// query that answers a function gives a null cell and KI_STATUS_REFUSED,
// so bytecode never holds a module's life cycle or control functions.
KtStatus kv_ss_module_value_answer(KtStatus (*entry)(KtNat32, KtData *) noexcept, KtNat32 query,
                                   KtData *answer) noexcept;

#endif
