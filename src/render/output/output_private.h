/*
** The output renderer's private header: the module's context record, the
** kind table, and the pieces the module's files share. Included by
** src/render/output/ only.
**
** The main context is made at initialise; each thread that asks gets a
** copy sharing the pools, the tree and the channel lists by pointer. The
** pools, the tree and the lists are not locked: channels are made,
** registered and destroyed from the thread that drives rendering, never
** while an execute runs.
*/
#ifndef KV_OU_OUTPUT_PRIVATE_H
#define KV_OU_OUTPUT_PRIVATE_H

#include "ki/containers.h"
#include "ki/free_list.h"
#include "ki/output_renderer.h"
#include "ki/shading_events.h"

// Diagnostics of the module.
#define KV_OU_MSG_DEPTH_RANGE 1  // near and far distances are equal: no depth scale

constexpr const char *kKvOuLayeredDriver = "kidrvepx";  // the layered-image driver
constexpr KtNat32 kKvOuMaxMaterials = 65535;              // numbers a two-byte layer holds
constexpr KtNat32 kKvOuMaterialBuckets = 1000;

// The module context (one a thread).
struct KtOutputRendererVars {
  KtInt32 x, y;                       // the pixel last handed to the channels
  KtInt32 x_min, x_max, y_min, y_max; // the current view's sub-image
  KtEventHandler handler;             // the second pass's
  void *saved_empty_pixel;            // the shading core's hook, put back after the second pass
  void *saved_scan_out;               // the scan-line framework's
  KtFunc layered_scan;                // the layered driver's row operation the colour pass feeds
  KtNat32 layered_op;                 // its driver operation (bytes or floats)
  KtFreeList buffers, channels;
  KtBinaryTree tree;
  KtOutputChannel *registered, *active;
  KtNat32 image_open;                 // a driver image begun and not ended yet
  KtStatus refused;                   // layers a pass refused alone (their status kept for the result)
};

// The depth kind's channel data.
struct KvOuDepthHolder {
  KtOutputDepthCamera *camera;
  KtDouble scale;  // 4294967294 / (far - near)
};

// One row of the kind table.
struct KvOuKind {
  KtNat32 element_size;
  KtNat32 listed_channel;
  KtOutputPixelDataFunc pixel_data;
  KtOutputScanLineBeginFunc scan_line_begin;
  KtOutputScanLineEndFunc scan_line_end;
  KtOutputInfoFunc constant_info;
  KtOutputInfoFunc release_info;
};
extern const KvOuKind kKvOuKinds[KI_OUTPUT_KIND_COUNT];
// The kinds made and registered at initialise, in this order (the
// registered list's front is the last: depth, material, colour).
constexpr KtNat32 kKvOuInitialChannels[] = {KI_OUTPUT_KIND_RGB, KI_OUTPUT_KIND_MATERIAL, KI_OUTPUT_KIND_DEPTH};

// The calling thread's context, or null outside the module's life.
KI_API KtOutputRendererVars *kv_ou_vars() noexcept;

KtStatus kv_ou_buffer_create(KtOutputRendererVars *v, KtOutputBuffer **buffer) noexcept;
void kv_ou_buffer_destroy(KtOutputRendererVars *v, KtOutputBuffer *buffer) noexcept;

KtStatus kv_ou_channel_init(KtOutputRendererVars *v) noexcept;
KtStatus kv_ou_channel_term(KtOutputRendererVars *v) noexcept;

// The render: both passes, then every channel deactivated.
KtStatus kv_ou_execute() noexcept;
// Hands one pixel's globals to the active channels of the calling
// thread's context (what the second pass's hooks do).
KI_API KtStatus kv_ou_execute_farm_pixel(KtShaderGlobals *globals) noexcept;

#endif
