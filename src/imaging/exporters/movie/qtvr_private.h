/*
** Private to the panorama-movie module (80, "kiqtvr"): its one record of
** settings and run state (KtQTVRVars, made at initialise, freed at
** terminate), reached through kv_qt_vars(), and what the module's files
** share: the sample table of a run, the stream's size check, the tracks'
** shared atoms and the renderer's call.
**
** The record is process-wide and unguarded: one movie at a time, on the
** calling thread, which has the current view, driver and light list to
** itself meanwhile. C++ only.
*/
#ifndef KV_QT_QTVR_PRIVATE_H
#define KV_QT_QTVR_PRIVATE_H

#include <sys/types.h>

#include <cstdint>
#include <cstdio>

#include "ki/advanced_renderer_ids.h"
#include "ki/handles.h"
#include "ki/qtvr.h"
#include "ki/types.h"

struct KtQTVRVars {
  int lights_follow = 0;
  KtFloat pan_start = 0, pan_end = 360, pan_initial = 180;
  KtNat32 pan_columns = 36;
  KtFloat tilt_start = -90, tilt_end = 90, tilt_initial = 0;
  KtNat32 tilt_rows = 19;
  char *info = nullptr, *copyright = nullptr, *credits = nullptr;  // module copies
  KtEnum execute = KI_EXECUTE_ADVANCED_PREVIEW;
  KtShader render_style = nullptr;
  int reset_bounds = 0;
  KtNat32 panorama_size = 2496;
  KtNat32 panorama_width = 768;
  KtNat32 tiles = 24;
  KtNat32 initial_zoom = 0;
  KtFloat panorama_tilt = 0;
  KtView saved_view = nullptr, working_view = nullptr;
  KtNat32 sample_count = 0, total_frames = 0;
  KtNat32 *sample_sizes = nullptr;  // engine heap, one entry per sample
  KtNat32 sample_capacity = 0;
  uint64_t sample_total = 0;
  KtFloat track_width = 0, track_height = 0;
  KtNat32 track_id = 0;
  KtNat8 track_flags = 0;
  KtNat32 window_width = 440, window_height = 220;
  KtNat32 strips = 32;
  KtDouble field_of_view = 0;
  KtQTVRFrameRenderer frame_renderer = nullptr;
  FILE *output = stdout;
  int vm_bound = 0;
  // Lights that follow the camera, during an object movie: the caller's
  // list, its copy (current meanwhile) and the camera frame at the start.
  KtShaderRef light_source = nullptr, light_copy = nullptr;
  KtTransform light_frame = nullptr;
  // A size or offset of the run past what its 32-bit field holds: the run
  // refuses the movie instead of writing a wrapped one.
  bool too_large = false;
  // A write, tell or seek of the stream failed (an unseekable stream among
  // them): the movie is incomplete and the run says so.
  bool stream_failed = false;
};

KtQTVRVars *kv_qt_vars() noexcept;

// The largest size or offset a movie's 32-bit fields hold.
constexpr uint64_t kQtMaxField = 0xFFFFFFFFu;

// Appends a sample's size; false (status 4 for the run) when the table
// cannot grow. A size past kQtMaxField, or a total that would make an
// offset past it, marks the run too large.
bool kv_qt_add_sample(KtQTVRVars &v, uint64_t size) noexcept;
// Frees the sample table and zeroes the counters.
void kv_qt_reset_samples(KtQTVRVars &v) noexcept;
// Cuts a regular file at its current position (a stale tail of an older,
// longer file goes); nothing for pipes and other streams.
void kv_qt_truncate_here(FILE *stream) noexcept;

// The shared track atoms, from the track parameters of the record:
// "tkhd", "edts" (with "elst") of the duration, and "mdhd" with its
// time scale 600 and the language fields.
void kv_qt_write_track_header(FILE *stream, const KtQTVRVars &v, KtNat32 now, KtNat32 duration) noexcept;
void kv_qt_write_edit_list(FILE *stream, KtNat32 duration) noexcept;
void kv_qt_write_media_header(FILE *stream, KtNat32 now, KtNat32 duration, KtNat32 quality_field) noexcept;
// "vmhd", "hdlr" (dhlr, alis) and "dinf" of a video track, and the
// "jpeg" sample entry of a track of frames of width x height.
void kv_qt_write_video_media_header(FILE *stream) noexcept;
void kv_qt_write_media_handler(FILE *stream, bool manufacturer) noexcept;
void kv_qt_write_data_handler(FILE *stream, bool manufacturer) noexcept;
void kv_qt_write_data_information(FILE *stream) noexcept;
void kv_qt_write_jpeg_entry(FILE *stream, KtNat32 width, KtNat32 height) noexcept;
// "stsz" and "stco" of the sample table; `gap` bytes lie between the
// first sample and the second (a panorama's "pHdr").
void kv_qt_write_sample_sizes(FILE *stream, const KtQTVRVars &v) noexcept;
void kv_qt_write_chunk_offsets(FILE *stream, KtQTVRVars &v, KtNat32 gap) noexcept;
// Version 0 and three zero flag bytes.
void kv_qt_write_version_flags(FILE *stream) noexcept;
// The "stbl" of a track of n jpeg frames of width x height, each lasting
// `duration`, all in one chunk: sample entry, times, chunks, sizes and
// offsets (`gap` as for kv_qt_write_chunk_offsets).
void kv_qt_write_jpeg_sample_table(FILE *stream, KtQTVRVars &v, KtNat32 width, KtNat32 height, KtNat32 n,
                                   KtNat32 duration, KtNat32 gap) noexcept;

// The JPEG driver's output stream set to the movie's (null: back to its
// default, so that it keeps no stream the movie closes).
KtStatus kv_qt_jpeg_stream(KtDriver jpeg, FILE *stream) noexcept;

// The interrupt of a run: bit 0x40 of the engine's global status word,
// cleared when a run starts and set when the current driver's
// check-interrupt answers; kQtInterrupted while it is set.
constexpr KtStatus kQtInterrupted = 0x40;
void kv_qt_clear_interrupt() noexcept;
KtStatus kv_qt_check_interrupt() noexcept;

// Renders one frame: the frame renderer with the image, else the render
// style, else the execute id.
KtStatus kv_qt_render(KtQTVRVars &v, KtImage *image) noexcept;
// The end of a movie after its first checks: the sample table freed, the
// run's stream faults OR-ed in, the stream cut behind the last atom and
// closed (no longer the module's output), the caller's view current again.
KtStatus kv_qt_finish(KtQTVRVars &v, FILE *stream, KtStatus status) noexcept;

// Lights that follow the camera: the copies made current, moved after
// each orbit, and the caller's list back.
KtStatus kv_qt_lights_prepare(KtQTVRVars &v) noexcept;
KtStatus kv_qt_lights_move(KtQTVRVars &v) noexcept;
KtStatus kv_qt_lights_restore(KtQTVRVars &v) noexcept;

// The view-parameter kind of the world-to-screen and screen-to-world matrices.
constexpr KtNat32 kQtViewMatrices = 6;

#endif
