/* The C interface of the software-update framework the host plug-in loads
** from its private frameworks folder: the bundle "HX3DUpdate.bundle" holds
** Contents/Linux/HX3DUpdate.so, which exports HX3DUpdateGetPrincipal. The
** principal answers one table of operations; the updater objects it makes
** are opaque. The framework checks the signatures of what it downloads and
** installs; the plug-in never runs downloaded code. Main thread only.
*/
#ifndef FASTGLOW_UPDATE_FRAMEWORK_H
#define FASTGLOW_UPDATE_FRAMEWORK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The bundle inside the private frameworks folder, and its library and symbol. */
#define HX3D_UPDATE_BUNDLE "HX3DUpdate.bundle"
#define HX3D_UPDATE_LIBRARY "Contents/Linux/HX3DUpdate.so"
#define HX3D_UPDATE_PRINCIPAL_SYMBOL "HX3DUpdateGetPrincipal"

/* What the framework asks of its updater's delegate. */
typedef struct HX3DUpdaterDelegate {
  void *context;
  /* The best valid update of the feed for the asking updater, or null. */
  void *(*bestValidUpdate)(void *context, void *feed, void *updater);
  /* The bundle path of the application to relaunch after an update (UTF-8). */
  const char *(*pathToRelaunch)(void *context);
} HX3DUpdaterDelegate;

typedef struct HX3DUpdatePrincipal {
  uint32_t size; /* sizeof(HX3DUpdatePrincipal) of the framework's build */
  /* The standard version comparator: -1 when a is older than b, 0, 1. */
  int (*compareVersions)(const char *a, const char *b);
  /* initHX3DUpdater: a new updater for the bundle at that path, or null. */
  void *(*initUpdater)(const char *bundlePath);
  void (*releaseUpdater)(void *updater);
  /* 1 when the updater is of the class getHX3DUpdaterClass answers (or a subclass). */
  int (*isUpdaterClass)(void *updater);
  /* The path of a resource of that class's bundle, or null (UTF-8, the framework's). */
  const char *(*resourcePath)(const char *name);
  /* The delegate is copied. */
  void (*setDelegate)(void *updater, const HX3DUpdaterDelegate *delegate);
  void (*checkForUpdates)(void *updater);
  void (*setAutomaticallyChecks)(void *updater, int on);
  int (*automaticallyChecks)(void *updater);
  void (*setCheckInterval)(void *updater, double seconds);
  double (*checkInterval)(void *updater);
  void *(*bestValidUpdate)(void *updater, void *feed);
} HX3DUpdatePrincipal;

/* The symbol the library exports: the framework's principal, never null. */
typedef const HX3DUpdatePrincipal *(*HX3DUpdatePrincipalFunction)(void);

#ifdef __cplusplus
}
#endif

#endif
