/*
** A stand-in for the Cg runtime: a shared library exporting every function
** of the GL context record's Cg table, so the engine finds it by path
** (KvOGLDrvCgSetLibrary(VELUM_FAKE_CG_RUNTIME)) exactly as it would find a
** real one. It compiles nothing: it records every call as a line of text
** and keeps the last value set on each parameter, and it makes effects
** from a small description (below) instead of effect source.
**
** Call lines: the function's name and its arguments, one space apart.
** Handles are shown by name: a program by its entry ("mainVertexShader"),
** a program's parameter as "<entry>.<name>", an effect's parameter as
** "effect.<name>", a pass as "<technique>.<index>", a context as
** "context<n>" (n from 1 in creation order), a null handle as "null".
** Integers in decimal, floats and doubles with %g, texts as they stand,
** a source text as "<source>", an argument list as its words, "-" when
** there is none. Examples:
**   cgCreateProgram context1 4112 <source> 6150 mainVertexShader -posinv
**   cgGLSetParameter3fv mainVertexShader.eyePosition 1 2 3
**   cgGLSetMatrixParameterdc effect.World 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1
**   cgGLSetStateMatrixParameter effect.WorldViewProj 7 0
**   cgGLSetupSampler effect.diffuseSampler 3
**   cgSetPassState Main.1
** Calls that only ask (cgGetError, cgGetNamedParameter, the walks of
** techniques, passes and parameters, annotations, types, names) are not
** recorded; every call that sets, binds, enables, creates or destroys is.
**
** Effect description, the text of cgCreateEffect or the contents of the
** file of cgCreateEffectFromFile, one statement a line, '#' comments:
**   technique <name> <passes> [invalid]
**   parameter <name> <type code> [semantic <text>] [texture <parameter>]
**   annotation <name> string <text to the end of the line>
**   annotation <name> int <n>
**   fail
** "invalid" makes cgValidateTechnique answer 0; "texture" gives a sampler
** parameter a "Texture" state naming another parameter; an annotation
** belongs to the parameter above it; "fail" makes the creation fail
** (null effect, error 1). A missing file fails likewise.
**
** Programs: every cgCreateProgram succeeds unless its entry was named by
** fake_cg_fail_entry (then null, error 1, listing "listing of <entry>",
** error string "fake compile error"). cgGetNamedParameter answers a
** parameter for any name but those hidden by fake_cg_hide_parameter.
** cgGLIsProfileSupported answers 1 for 6150, 6149 and 6151;
** cgGLGetLatestProfile(9) answers the profile set by
** fake_cg_set_latest_profile (6151 by default). cgGetError answers the
** last error and clears it. cgGetProgramString answers "compiled <entry>".
**
** Everything lives until fake_cg_reset; one thread.
*/
#ifndef VELUM_FAKE_CG_RUNTIME_H
#define VELUM_FAKE_CG_RUNTIME_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Forgets every call, program, effect, value and setting. */
void fake_cg_reset(void);
/* cgCreateProgram with this entry fails from now on; null: none fails. */
void fake_cg_fail_entry(const char *entry);
/* cgGetNamedParameter answers null for this name (any program). */
void fake_cg_hide_parameter(const char *name);
void fake_cg_set_latest_profile(int profile);

size_t fake_cg_call_count(void);
/* The i-th call line; null past the end. */
const char *fake_cg_call(size_t i);
/* How many recorded lines begin with the prefix. */
size_t fake_cg_count_calls(const char *prefix);

/* The values last set on a parameter ("mainVertexShader.eyePosition",
   "effect.World"), as doubles; their count, 0 when none was set. A
   texture or sampler set stores the GL texture name as one value. */
int fake_cg_value(const char *parameter, double out[16]);
/* The source text and argument words ("-posinv", "" for none) of the last
   program created with the entry; null when none was. */
const char *fake_cg_program_source(const char *entry);
const char *fake_cg_program_arguments(const char *entry);
/* Programs and effects alive (made and not yet destroyed). */
int fake_cg_live_programs(void);
int fake_cg_live_effects(void);
int fake_cg_live_contexts(void);

#ifdef __cplusplus
}
#endif

#endif
