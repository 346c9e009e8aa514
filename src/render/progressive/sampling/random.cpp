/*
** KcRng: the published MT19937 reference generator, seeded from a pixel
** rectangle so that a rectangle rendered again draws the same numbers.
**
** One generator belongs to one sampler, strip or buffer region at a time;
** nothing here locks.
*/
#include "render/progressive/sampling/progressive_random.h"

namespace {

constexpr unsigned kM = 397;
constexpr KtNat32 kMatrixA = 0x9908b0dfu;
constexpr KtNat32 kUpperMask = 0x80000000u;
constexpr KtNat32 kLowerMask = 0x7fffffffu;
constexpr KtNat32 kDefaultSeed = 5489u;

}  // namespace

KcRng::KcRng(const KcRect2d &rect, unsigned discard) {
  Seed((static_cast<KtNat32>(rect.y1) << 16) | static_cast<KtNat32>(rect.x1));
  for (unsigned i = 0; i < discard; ++i) genrand_int32();
}

void KcRng::init_genrand(KtNat32 seed) {
  m_state[0] = seed;
  for (m_index = 1; m_index < kN; ++m_index)
    m_state[m_index] = 1812433253u * (m_state[m_index - 1] ^ (m_state[m_index - 1] >> 30)) + m_index;
}

// The reference's twist, with its two-entry table as a mask so that the
// loops vectorise: the state is the same word for word.
void KcRng::Twist() {
  if (m_index == kUnseeded) init_genrand(kDefaultSeed);
  auto next = [](KtNat32 upper, KtNat32 lower, KtNat32 far) {
    const KtNat32 y = (upper & kUpperMask) | (lower & kLowerMask);
    return far ^ (y >> 1) ^ ((0u - (y & 1u)) & kMatrixA);
  };
  unsigned k = 0;
  for (; k < kN - kM; ++k) m_state[k] = next(m_state[k], m_state[k + 1], m_state[k + kM]);
  for (; k < kN - 1; ++k) m_state[k] = next(m_state[k], m_state[k + 1], m_state[k + kM - kN]);
  m_state[kN - 1] = next(m_state[kN - 1], m_state[0], m_state[kM - 1]);
  m_index = 0;
}
