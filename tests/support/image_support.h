// Images for tests that store and read them back: a small RGB picture with
// a pattern every pixel of which differs from its neighbours, and two
// attributes, and the comparison of what came back with it.
#ifndef VELUM_TEST_IMAGE_SUPPORT_H
#define VELUM_TEST_IMAGE_SUPPORT_H

#include "ki/image.h"

namespace velum_test {

// A width x height, depth-24 image with a pattern and the attributes
// "label" (a string) and "weight" (a float); null without memory.
KtImage *PatternImage(KtNat32 width, KtNat32 height);
// Whether b has a's size, depth and pixel bytes; b's pixels are decoded
// first when it holds them still encoded.
bool SamePixels(const KtImage *a, KtImage *b);

}  // namespace velum_test

#endif
