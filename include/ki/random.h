/*
** The engine's random numbers: one process-wide 48-bit linear congruential
** generator (the drand48 step) with a stack of saved states, independent
** generator objects, and a cyclic table of precomputed floats.
**
** Every draw yields the top 31 bits of the 48-bit state. The shared
** generator takes the random lock while threads are active; generator
** objects and the table belong to one thread at a time.
*/
#ifndef KI_RANDOM_H
#define KI_RANDOM_H

#include "ki/types.h"

KI_BEGIN_DECLS

typedef struct _KtRandomGenerator *KtRandomGenerator;

/* Seed the shared generator: x0 = 0x330E, x1 = low, x2 = high 16 bits of seed. */
KI_API KtStatus KiRandomInitialise(KtInt32 seed) KI_NOEXCEPT;
/* Seed the shared generator and advance it past draws values, in one
   hold of the random lock: where a table drawn from that seed leaves it,
   for code that draws the table from a generator of its own. */
KI_API KtStatus KvRandomInitialiseAndSkip(KtInt32 seed, KtInt32 draws) KI_NOEXCEPT;
/* Puts the shared generator's state into generator and advances the
   shared one past draws values, in one hold of the random lock: the
   generator then gives the values the shared one would have, whatever
   other threads draw meanwhile. */
KI_API KtStatus KvRandomGeneratorTakeShared(KtRandomGenerator generator, KtInt32 draws) KI_NOEXCEPT;
/* Next 31-bit value, 0 .. 2^31 - 1. */
KI_API KtInt32 KiRandomInt32(void) KI_NOEXCEPT;
/* Next value times 2^-31 in single precision, in [0, 1] (the largest round to 1). */
KI_API KtFloat KiRandomFloat(void) KI_NOEXCEPT;
/* Next value times 4.656612873e-10, in [0, 1). */
KI_API KtDouble KiRandomDouble(void) KI_NOEXCEPT;
/* Save the shared state: later draws advance a copy until KiRandomPop. */
KI_API KtStatus KiRandomPush(void) KI_NOEXCEPT;
/* Restore the state saved by the matching push; KI_STATUS_BAD_ARGUMENT for the last state. */
KI_API KtStatus KiRandomPop(void) KI_NOEXCEPT;

/* A generator object with an all-zero state; null when memory runs out. */
KI_API KtRandomGenerator KiRandomGeneratorCreate(void) KI_NOEXCEPT;
/* Seed a generator object as KiRandomInitialise seeds the shared one. */
KI_API KtStatus KiRandomGeneratorInitialise(KtInt32 seed, KtRandomGenerator generator) KI_NOEXCEPT;
KI_API KtFloat KiRandomGeneratorFloat(KtRandomGenerator generator) KI_NOEXCEPT;
KI_API KtDouble KiRandomGeneratorDouble(KtRandomGenerator generator) KI_NOEXCEPT;
/* A new object in the same state (its next values are the same). */
KI_API KtRandomGenerator KiRandomGeneratorCopy(KtRandomGenerator generator) KI_NOEXCEPT;
/* Free a generator object; null is allowed. */
KI_API void KiRandomGeneratorDestroy(KtRandomGenerator generator) KI_NOEXCEPT;

/* Refill the table with n draws of KiRandomFloat (n <= 0 does nothing). */
KI_API KtStatus KiSimpleRandomFloatInitialise(KtInt32 n) KI_NOEXCEPT;
/* The next table entry; after the last the table starts again. */
KI_API KtFloat KiSimpleRandomFloat(void) KI_NOEXCEPT;
/* Move to a random table position drawn with KiRandomFloat. */
KI_API void KiSimpleRandomFloatReset(void) KI_NOEXCEPT;
/* Nothing to do: the table lives until the system ends. */
KI_API void KiSimpleRandomFloatTerminate(void) KI_NOEXCEPT;

KI_END_DECLS

#endif
