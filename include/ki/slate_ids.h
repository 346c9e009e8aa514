/*
** The Slate shader library's (module 74) constants that other modules use:
** the user and argument names by which they create and set its shaders.
** Constants only; compiles alone as C.
*/
#ifndef KI_SLATE_IDS_H
#define KI_SLATE_IDS_H

/* Names other parts of the engine create and set these shaders by: the
   "solid clouds" colour (sketch colour wash), the "clouds" background
   (archive materials, the real-time backgrounds) and the "eroded"
   transparency (sketch pencils and line fills), with their arguments. */
#define KI_SLATE_SOLID_CLOUDS "solid clouds"
#define KI_SLATE_CLOUDS "clouds"
#define KI_SLATE_ERODED "eroded"
#define KI_SLATE_ARG_SCALE "scale"
#define KI_SLATE_ARG_DETAIL "detail"
#define KI_SLATE_ARG_BACKGROUND_COLOUR "background colour"
#define KI_SLATE_ARG_CLOUDS_COLOUR "clouds colour"
#define KI_SLATE_ARG_COVERAGE "coverage"
#define KI_SLATE_ARG_FUZZ "fuzz"

#endif
