/*
** The one answer to a module entry's numbered queries. Each module fills a
** constant table of its id, name, banner, version and functions and its
** entry function is a single call of kv_ss_module_answer, so no module
** hand-writes the query switch. A null function slot is left unanswered
** (type 0), which the registry reads as "no such function".
*/
#ifndef KV_SS_MODULE_DESCRIPTOR_H
#define KV_SS_MODULE_DESCRIPTOR_H

#include "ki/module.h"

struct KtModuleDescriptor {
  KtNat32 id;
  const char *name;       // at most eight lower-case characters
  const char *banner;
  KtNat32 version;        // KtVersion as the module states it
  const char *build_tag;
  KtNat32 build_time;     // seconds since 1970 UTC
  bool multithreaded;
  KtControlFunc control_set;
  KtControlFunc control_get;
  KtModuleFunc initialise;
  KtModuleFunc purge;
  KtExecuteFunc execute;
  KtModuleFunc terminate;
  KtModuleFunc update;
  KtCallBackFunc call_back;
  KtControlFunc progress_set;
  KtControlFunc progress_get;
  KtProcessNameFunc process_name;
  KtModuleFunc pre_terminate;
};

// Answers query into answer from d; always 0.
KtStatus kv_ss_module_answer(const KtModuleDescriptor &d, KtNat32 query, KtData *answer) noexcept;

// The release banner, build tag and version shared by the engine's modules.
#define KV_SS_BANNER "KERO 8.3.9 (release, build 3)   Built for macintel/osx/gcc4"
#define KV_SS_BUILD_TAG "qemb"
#define KV_SS_VERSION 0x8039303u

#endif
