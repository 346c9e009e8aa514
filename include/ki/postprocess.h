/*
** The post-process module (68, "kishpost"): the calling thread's list of
** post-process shaders (class 0x440001) and the services every such shader
** uses while a list run works on it: the execution status it reports
** through, progress of the run's phase, the interrupt test and the batch
** mode. Modules below the render area reach the list through the
** module's call-backs (ki/postprocess_ids.h), never by linking to it.
*/
#ifndef KI_POSTPROCESS_H
#define KI_POSTPROCESS_H

#include "ki/handles.h"
#include "ki/postprocess_ids.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* The families of the module's numbers (ki/postprocess_ids.h): its
   controls, call-backs and execute ids, and a shader's mode word. */
typedef KtNat32 KiPostprocessControl;
typedef KtNat32 KiPostprocessCallBack;
typedef KtNat32 KiPostprocessExecute;
typedef KtNat32 KiPostprocessMode;

/* The weights a "matrix" post-process convolves with: rows x columns
   floats, row by row. Its "matrix" argument points at one of these, whose
   sizes must be its "rows" and "columns"; the caller keeps it alive. */
typedef struct KtPostprocessMatrix {
  KtNat32 rows;
  KtNat32 columns;
  const KtFloat *weights;
} KtPostprocessMatrix;

/* The module's entry. */
KI_API KtStatus KiEntryPostprocess(KtNat32 query, KtData *answer) KI_NOEXCEPT;

/* Makes the list (or none) current on the calling thread after testing
   every node: a null shader, one that cannot be described or one of another
   class is refused with KI_STATUS_BAD_ARGUMENT and the old list stays. The
   caller keeps the list. */
KI_API KtStatus KiPostprocessListSet(KtShaderRef list) KI_NOEXCEPT;
/* The calling thread's list, or null. */
KI_API KtShaderRef KiPostprocessListGet(void) KI_NOEXCEPT;

/* The running shader's execution status on the calling thread. */
KI_API KtStatus kv_sp_get_exec_status(void) KI_NOEXCEPT;
KI_API void kv_sp_set_exec_status(KtStatus status) KI_NOEXCEPT;
/* Progress of the current phase, 0 to 100 (a worker counts, the running
   thread reports). */
KI_API void kv_sp_progress(KtDouble percent) KI_NOEXCEPT;
/* 64 when the user interrupted (the global status then carries 0x40), else 0. */
KI_API KtNat32 kv_sp_check_interrupt(void) KI_NOEXCEPT;
/* The batch-mode value a run puts into the screen buffers' output switch. */
KI_API KtBoolean kv_sp_is_batch_mode(void) KI_NOEXCEPT;
/* Sets the output switch to value and answers its old value in *old. */
KI_API KtStatus kv_sp_switch_batch_mode(KtBoolean value, KtBoolean *old) KI_NOEXCEPT;
/* The calling thread's stored sub-image, width and height of the buffer the
   running shader works on. */
KI_API KtStatus kv_sp_running_area(KtNat32 sub_image[4], KtNat32 *width, KtNat32 *height) KI_NOEXCEPT;

/* Averages the source into the current screen buffer as frame n + 1
   (accumulated = n), plainly or weighted by the dither table (the weight
   kept in alpha), showing the target every feedback_rate rows when
   update_rgb is set and batch is not. */
KI_API KtStatus kv_sp_mblur_image(KtScreenBuffer source, KtNat32 accumulated, KtBoolean dither, KtBoolean update_rgb,
                                  KtBoolean batch, KtNat32 feedback_rate) KI_NOEXCEPT;
/* The dither weights of a count: 8 rows of 8 floats. */
KI_API void kv_sp_mblur_dither_table(KtNat32 accumulated, KtBoolean dither, KtFloat table[64]) KI_NOEXCEPT;
/* Three bytes of a float colour (0 at or below 0 and NaN, 255 from 1,
   else v * 255 + 0.5 truncated, in double); answers the byte after them. */
KI_API KtNat8 *pixel_to_KvNat8(KtNat8 *out, const KtFloat *colour) KI_NOEXCEPT;

KI_END_DECLS

#endif
