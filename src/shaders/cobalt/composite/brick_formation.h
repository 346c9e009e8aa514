// C++ only.
/*
** The record of "wrapped brick formation": the bond's sizes and their
** inverses, derived by the uniforms entry, and the instance's own copies of
** its side and end shaders. Render threads only read it. For the shader's
** own file and the tests.
*/
#ifndef KV_CO_BRICK_FORMATION_H
#define KV_CO_BRICK_FORMATION_H

#include <cstddef>

#include "ki/handles.h"
#include "ki/types.h"

// w, h, d: brick width, height and depth; m = min(w, h).
struct KtBrickFormation {
  KtFloat inverse_width;          // 1 / w
  KtFloat inverse_depth;          // 1 / d
  KtFloat short_side;             // m
  KtFloat width;                  // w
  KtFloat depth;                  // d
  KtInt32 header_period;          // 5 for bond 2, 2 for bond 4, else 0
  KtFloat course_height;          // d for bond 6, else m
  KtFloat inverse_course_height;
  KtFloat inverse_pair_length;    // 1 / (w + d), bond 6 1 / (w + m)
  KtFloat side_fraction;          // c = w / (w + d), bond 6 w / (w + m); 1 at or below 1e-6
  KtFloat inverse_side_fraction;  // 1 / c
  KtFloat inverse_end_fraction;   // 1 / (1 - c), or 1 when c is 1
  KtInt32 course_parameter;       // bond 1: 2; bonds 2, 4 and 5: 1; else 0
  KtInt32 side_has_selector;
  KtInt32 end_has_selector;
  KtShader side_shader;           // uniform slot 3
  KtShader end_shader;            // uniform slot 4
  KtInt32 bond;
};
static_assert(offsetof(KtBrickFormation, course_parameter) == 12 * sizeof(KtFloat) &&
                  offsetof(KtBrickFormation, end_has_selector) == 14 * sizeof(KtFloat),
              "fields 0-14 are 32-bit words in order");
static_assert(offsetof(KtBrickFormation, side_shader) == 16 * sizeof(KtFloat) &&
                  offsetof(KtBrickFormation, end_shader) == offsetof(KtBrickFormation, side_shader) + sizeof(KtShader) &&
                  offsetof(KtBrickFormation, bond) == offsetof(KtBrickFormation, end_shader) + sizeof(KtShader),
              "the two shaders are host pointers, then the bond");

#endif
