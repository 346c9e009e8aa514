/* The remote-call module's numbers (module 147): the call-back the
   RPC-object entities bind while a module answering it is initialised
   (the engine's own module answers none). */
#ifndef KI_RPC_IDS_H
#define KI_RPC_IDS_H

/* () -> a new primitive (KtPrim) whose interface shader can be set, or null. */
#define KI_CALL_BACK_RPC_CREATE_PRIMITIVE 0x930001u

#endif
