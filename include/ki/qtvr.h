/*
** The panorama-movie module (80, "kiqtvr"): object movies (the camera
** orbits the scene on a grid of pan and tilt angles, one JPEG frame per
** position) and panoramic movies (the camera turns about its eye; the
** strips are joined into one cylindrical panorama stored as 24 JPEG
** tiles), written with the movie file's atom structure, every number
** big-endian. Controls, call-backs and executes in ki/panorama_ids.h.
** The atom and field writers are exported for the movie writers and
** take the stream first; they report no status (see KiQuickTimeVR*Movie
** for what a run answers when a size would not fit its field).
*/
#ifndef KI_QTVR_H
#define KI_QTVR_H

#include <stdio.h>
#include <sys/types.h>

#include "ki/api.h"
#include "ki/handles.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* A frame renderer: (image, frame number from 1, total frames); 0 goes on,
   anything else stops the movie with that status. */
typedef KtStatus (*KtQTVRFrameRenderer)(KtImage *image, KtNat32 frame, KtNat32 total);

/* The module entry: answers the numbered queries of the module protocol. */
KI_API KtStatus KiEntryQuickTimeVR(KtNat32 query, KtData *answer) KI_NOEXCEPT;

/* Renders the object movie of the controls into the stream, open for
   writing and seekable, and closes it; 2 for a null stream (left alone),
   128 without the JPEG driver, KI_STATUS_BAD_ARGUMENT when the movie would
   pass what its 32-bit sizes and offsets hold. */
KI_API KtStatus KiQuickTimeVRObjectMovie(FILE *stream) KI_NOEXCEPT;
/* Renders the panoramic movie of the current view into the stream and
   closes it; 2 for a null stream or an orthographic view (diagnostic 971),
   both left open. */
KI_API KtStatus KiQuickTimeVRPanoramicMovie(FILE *stream) KI_NOEXCEPT;
/* The strip size of a panorama for a view width and field of view
   (degrees): the strip height S / s and the width a tan(h) / tan(e);
   2 for a null output. The height is accepted and not read. */
KI_API KtStatus KiQuickTimeVRCalcPanoramicMovieStripSize(KtNat32 width, KtNat32 height, KtDouble field_of_view,
                                                         int adjust, KtNat32 *strip_width,
                                                         KtNat32 *strip_height) KI_NOEXCEPT;

/* Field writers, big-endian. */
KI_API void kv_qt_write_nat8(FILE *stream, KtNat32 value) KI_NOEXCEPT;
KI_API void kv_qt_write_nat16(FILE *stream, KtNat32 value) KI_NOEXCEPT;
KI_API void kv_qt_write_nat32(FILE *stream, KtNat32 value) KI_NOEXCEPT;
KI_API void kv_qt_write_reserved(FILE *stream, KtNat32 count) KI_NOEXCEPT;
/* Fixed 8.8 and 16.16 (the fraction truncated). */
KI_API void kv_qt_write_fixed16(FILE *stream, KtDouble value) KI_NOEXCEPT;
KI_API void kv_qt_write_fixed32(FILE *stream, KtDouble value) KI_NOEXCEPT;
KI_API void kv_qt_write_fixed_identity_matrix(FILE *stream) KI_NOEXCEPT;
/* Four bytes as given. */
KI_API void kv_qt_write_ostype(FILE *stream, const char *type) KI_NOEXCEPT;
/* A length byte, the text and zeros up to field bytes (0: no field). */
KI_API void kv_qt_write_pstring(FILE *stream, const char *text, KtNat32 field) KI_NOEXCEPT;
/* nat16 length, nat16 language, the text. */
KI_API void kv_qt_write_inat_pstring(FILE *stream, const char *text, KtNat32 language) KI_NOEXCEPT;
/* An atom's header with a placeholder size; its start. */
KI_API off_t kv_qt_atom_begin(FILE *stream, const char *type) KI_NOEXCEPT;
/* The atom's size patched over its placeholder. */
KI_API void kv_qt_atom_end(FILE *stream, off_t start) KI_NOEXCEPT;
/* Seconds since midnight, 1 January 1904, local time. */
KI_API KtNat32 kv_qt_get_time(void) KI_NOEXCEPT;
/* The current view's sub-image width and height; 0 without a view. */
KI_API KtNat32 kv_qt_get_movie_width(void) KI_NOEXCEPT;
KI_API KtNat32 kv_qt_get_movie_height(void) KI_NOEXCEPT;
/* The user-data text atoms, each only when its text is set. */
KI_API void kv_qt_write_copyright(FILE *stream) KI_NOEXCEPT;
KI_API void kv_qt_write_info(FILE *stream) KI_NOEXCEPT;
KI_API void kv_qt_write_credits(FILE *stream) KI_NOEXCEPT;
/* A working copy of the current view made current (its up vector made
   perpendicular to the line of sight), and the caller's view back. */
KI_API KtStatus kv_qt_setup_state(void) KI_NOEXCEPT;
KI_API KtStatus kv_qt_restore_state(void) KI_NOEXCEPT;

KI_END_DECLS

#endif
