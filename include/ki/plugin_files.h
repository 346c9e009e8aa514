/*
** Plug-ins from files (module 148): native bundles (a shared object, or a
** folder holding exactly one) and plug-in archives (a "PlugIn" element in
** the engine's tagged archive, binary or XML, or an entity file whose
** plug-in entities carry plug-ins). The plug-ins manager calls these; a
** plug-in handed out belongs to the caller.
**
** A native bundle is opened only when its file and folder are owned by the
** process's user or root and writable by neither group nor others; its code
** stays mapped after the plug-in is destroyed. A native plug-in must
** declare 4-byte floats and several threads. Query cells use the host's
** KtData layout (8-byte pointers).
*/
#ifndef KI_PLUGIN_FILES_H
#define KI_PLUGIN_FILES_H

#include "ki/containers.h"
#include "ki/plugin.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* Entry points of a native plug-in, looked up by these names. */
typedef KtStatus (*KtPlugInDLLQueryFunc)(KtPlugIn plugin, const char *key, KtData *in, KtData *out);
typedef KtStatus (*KtPlugInDLLInitialiseFunc)(KtPlugIn plugin, void *get, void *set);
typedef KtStatus (*KtPlugInDLLActionFunc)(void *data);

/* A plug-in of type 2 from the bundle at path (unused: ignored); *out stays
   null unless the answer is 0. KI_STATUS_PLUGIN_REFUSED for a path that
   names no usable bundle, a bundle without "KiPlugInDLLQuery", a wrong
   precision or thread declaration (warning 1357, event 134) or a required
   argument not answered. */
KI_API KtStatus KvPlugInCreateFromNativeLibrary(const char *path, void *unused, KtPlugIn *out) KI_NOEXCEPT;

/* Writes the plug-in as the one object of an archive file at path (the
   archive form is the archive module's); 2 when the file cannot be made. */
KI_API KtStatus KvPlugInSaveToArchiveFile(const char *path, KtPlugIn plugin) KI_NOEXCEPT;
/* The plug-in of a single-plug-in file (or of its entity tree); 2 when the
   file cannot be opened, KI_STATUS_PLUGIN_REFUSED (warning 1403, event 136)
   for content that yields none. */
KI_API KtStatus KvPlugInCreateFromArchiveFile(const char *path, void *unused, KtPlugIn *out) KI_NOEXCEPT;
/* Every plug-in of a file of several objects appended to *out, which stays
   the caller's to release (KiPlugInReferenceDestroy) even on failure. */
KI_API KtStatus KvPlugInCreateFromMultiArchiveFile(const char *path, void *unused, _gref **out) KI_NOEXCEPT;

KI_END_DECLS

#endif
