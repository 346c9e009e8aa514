/*
** The remote-call module (147, "kirpc"): it holds its id among the
** installed modules and answers the module protocol, but has no record,
** no controls, no call-backs and no bytecode bindings. Every control and
** call-back query is refused with KI_STATUS_FAIL.
*/
#include "ki/rpc.h"
#include "ki/status.h"
#include "system/kit/module_descriptor.h"

namespace {

KtStatus rpc_control(KtNat32, KtData *) noexcept { return KI_STATUS_FAIL; }
KtStatus rpc_call_back(KtNat32, KtNat32, KtData *) noexcept { return KI_STATUS_FAIL; }
KtStatus rpc_nothing() noexcept { return KI_STATUS_OK; }

const KtModuleDescriptor kRpcModule = {
    .id = KI_MODULE_RPC, .name = "kirpc", .version = KV_SS_VERSION_8_3_8_1, .build_time = 0x4F26DC7Au,
    .control_set = rpc_control, .control_get = rpc_control, .initialise = rpc_nothing,
    .terminate = rpc_nothing, .update = rpc_nothing, .call_back = rpc_call_back,
};

}  // namespace

extern "C" KtStatus KiEntryRPC(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kRpcModule, query, answer);
}
