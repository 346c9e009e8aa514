// Visibility of the scene-description library's public classes: the library
// is built with hidden symbols, and TSR_API marks what it exports.
#ifndef TESSERA_EXPORT_H
#define TESSERA_EXPORT_H

#if defined(TSR_BUILDING_LIBRARY)
#define TSR_API __attribute__((visibility("default")))
#else
#define TSR_API
#endif

#endif
