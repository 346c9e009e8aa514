/*
** The plug-in entity type: a plug-in of the plug-in database placed in the
** entity tree, so that plug-ins are listed, archived with their settings
** and installed from there. The plug-ins module is reached through its
** call-backs; without it a plug-in entity names its plug-in and nothing
** more. C++ only; included by the type sub-modules (types.cpp) and tests.
*/
#ifndef KV_SN_PLUGIN_ENTITY_H
#define KV_SN_PLUGIN_ENTITY_H

#include <cstddef>

#include "ki/plugin.h"
#include "sesman/types/type_module.h"

struct KtPlugInEntityData {
  KtPlugIn plugin;         // the entity holds one use of it; may be null
  void *unknown;           // kept unknown sub-elements
  KtNat32 entity_flags;    // written into the plug-in's "KVD:flags" while the element is written
  KtBoolean archive_flags;  // 1: do so
};

extern const TypeModuleSpec kv_sn_plugin_type;

#endif
