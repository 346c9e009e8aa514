/*
** The IIR sample record and the table of sample planes. A sample is the
** 36 words a layer keeps per pixel to shade it again: positions, normals,
** texture coordinates and their derivatives, curvatures, the shaded
** colour and three flags. It holds no pointer, so it can be stored in
** screen-buffer planes as it is. Each plane carries a run of words of the
** record (the position plane two runs) and is kept by a layer only when
** its plane mask has the plane's bit. C++ only; included by the layer
** buffer and its tests.
*/
#ifndef KV_IR_SAMPLE_H
#define KV_IR_SAMPLE_H

#include <cstddef>

#include "ki/types.h"

struct KvIrSample {
  KtFloat Pw[3];
  KtFloat P[3];
  KtFloat N[3];
  KtFloat Ng[3];
  KtFloat st[2];       // s, t (mask bit 0x20) or u, v (0x80)
  KtFloat dst[2];      // ds, dt or du, dv
  KtFloat dPds[3], dPdt[3];  // or dPdu, dPdv
  KtFloat Ci[3];
  KtFloat kgauss, kmean, kabs, kmin, kmax;
  KtFloat colour[3];   // what the eye or secondary ray received here
  KtFloat modI;
  KtNat32 reverse;     // one byte used
  KtNat32 inside_solid;  // one byte used
};
static_assert(sizeof(KvIrSample) == 144, "a sample is 36 words");
static_assert(offsetof(KvIrSample, Ci) == 22 * 4 && offsetof(KvIrSample, colour) == 30 * 4 &&
                  offsetof(KvIrSample, inside_solid) == 35 * 4,
              "words in the record's order");

constexpr KtNat32 KV_IR_SAMPLE_PLANES = 17;  // planes 0-16; 17 is the reflectance
constexpr KtNat32 KV_IR_PLANE_END = 20;      // the table's end mark
constexpr KtNat32 KV_IR_MASK_ALWAYS = 0x20000u;  // every layer keeps the shaded colour

// A plane: its name, the layer-mask bit, its element (engine type ×
// count) and the runs of sample words it carries (first, count; a second
// run of count 0 when there is none). A byte plane carries the first byte
// of its one word (a one-byte element).
struct KvIrPlane {
  KtNat32 name, mask, type, count;
  KtNat32 first, words, first2, words2;
};

inline constexpr KvIrPlane kKvIrPlanes[] = {
    {0, 0x20u, KI_TYPE_FLOAT, 2, 12, 2, 0, 0},      {1, 0x40u, KI_TYPE_FLOAT, 8, 14, 8, 0, 0},
    {2, 0x80u, KI_TYPE_FLOAT, 2, 12, 2, 0, 0},      {3, 0x100u, KI_TYPE_FLOAT, 8, 14, 8, 0, 0},
    {4, 0x4u, KI_TYPE_VECTOR, 2, 0, 3, 9, 3},       {5, 0x8u, KI_TYPE_VECTOR, 1, 6, 3, 0, 0},
    {6, 0x2u, KI_TYPE_VECTOR, 1, 3, 3, 0, 0},       {7, 0x4000u, KI_TYPE_COLOUR, 1, 22, 3, 0, 0},
    {8, 0x20000u, KI_TYPE_COLOUR, 1, 30, 3, 0, 0},  {9, 0x400u, KI_TYPE_FLOAT, 1, 25, 1, 0, 0},
    {10, 0x800u, KI_TYPE_FLOAT, 1, 26, 1, 0, 0},    {11, 0x200u, KI_TYPE_FLOAT, 1, 27, 1, 0, 0},
    {12, 0x1000u, KI_TYPE_FLOAT, 1, 28, 1, 0, 0},   {13, 0x2000u, KI_TYPE_FLOAT, 1, 29, 1, 0, 0},
    {14, 0x8000u, KI_TYPE_FLOAT, 1, 33, 1, 0, 0},   {15, 0x40000u, KI_TYPE_NAT8, 1, 34, 1, 0, 0},
    {16, 0x80000u, KI_TYPE_NAT8, 1, 35, 1, 0, 0},
};
static_assert(sizeof kKvIrPlanes / sizeof kKvIrPlanes[0] == KV_IR_SAMPLE_PLANES, "one row per sample plane");

// Run buffers: a 1440-byte block holds ten samples.
constexpr KtNat32 KV_IR_RUN_BYTES = 1440;
constexpr KtNat32 KV_IR_RUN_SAMPLES = KV_IR_RUN_BYTES / sizeof(KvIrSample);
static_assert(KV_IR_RUN_SAMPLES == 10, "ten samples a run buffer");

#endif
