/*
** Record sequences the run loop takes as one: index, then the opcodes of
** the sequence in order. After loading, the first record of each such
** sequence gets the opcode KV_VM_OPCODE_SENTINEL + 1 + index and keeps its
** own handler; the records after it stay as they are (a jump may land on
** them). Every record but the last moves pc on by one when it does not
** trap, and only the last may make another frame current. A consumer
** defines KV_VM_FUSED(index, ...) and includes this file; no include guard.
*/
KV_VM_FUSED(0, 504, 150)       // ldargs, ldi_i4: a word of the frame's block
KV_VM_FUSED(1, 453, 465, 474)  // preplocall, pusharg_si4, locall: a call with one popped word
KV_VM_FUSED(2, 453, 474)       // preplocall, locall: a call without arguments
