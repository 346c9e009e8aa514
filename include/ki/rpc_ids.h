/* The RPC module's numbers (module 147, never installed in this system):
   the call-back the RPC-object entities bind while it is initialised. */
#ifndef KI_RPC_IDS_H
#define KI_RPC_IDS_H

/* () -> a new primitive (KtPrim) whose interface shader can be set, or null. */
#define KI_CALL_BACK_RPC_CREATE_PRIMITIVE 0x930001u

#endif
