/*
** Ids of the render-farm module (82, "kimultit"): its controls, its
** call-backs (get only), the execute it answers, its free lists, its
** progress ids, the queries of a task entry and the message codes between
** the farmer and its workers. Constants only; compiles alone as C. Stable
** numbers: other modules, plug-ins and bytecode address them by value.
*/
#ifndef KI_MULTI_THREAD_IDS_H
#define KI_MULTI_THREAD_IDS_H

#include "ki/ids.h"

/* Controls (KiControlGet/KiControlSet). */
#define KI_CONTROL_MULTI_THREAD_THREADS 0x520001u        /* KtInt32, -1: one per processor, -2 off, n, 0 none */
#define KI_CONTROL_MULTI_THREAD_STRIPE_HEIGHT 0x520002u  /* KtNat32, 16 rows; 0 is kept as 1 */
#define KI_CONTROL_MULTI_THREAD_MIN_STRIPE 0x520003u     /* KtNat32, 4: smallest stripe worth farming */
#define KI_CONTROL_MULTI_THREAD_METHOD 0x520004u         /* KtEnum, 0 stripes, 1 split */
#define KI_CONTROL_MULTI_THREAD_CHECK_PERIOD 0x520005u   /* KtNat32, 16 checks per request; 0 is kept as 1 */
#define KI_CONTROL_MULTI_THREAD_CHANNEL_IMAGE 0x520006u  /* KtBoolean, true */
#define KI_CONTROL_MULTI_THREAD_PROGRESS_PER_MESSAGE 0x520080u /* KtBoolean, true */
#define KI_CONTROL_MULTI_THREAD_FARM_INTERRUPT_PERIOD 0x520081u /* KtNat32, 10; 0 is kept as 1 */

/* Farming methods (KI_CONTROL_MULTI_THREAD_METHOD). */
#define KI_MULTI_THREAD_METHOD_STRIPES 0u
#define KI_MULTI_THREAD_METHOD_SPLIT 1u

/* Call-backs (KiCallBackGet), named by the function each answers. */
#define KI_CALL_BACK_MULTI_THREAD_ONCE_CREATE 0x520001u   /* KiMultiThreadOnceCreate */
#define KI_CALL_BACK_MULTI_THREAD_ONCE 0x520002u          /* KiMultiThreadOnce */
#define KI_CALL_BACK_MULTI_THREAD_ONCE_DESTROY 0x520003u  /* KiMultiThreadOnceDestroy */
#define KI_CALL_BACK_MULTI_THREAD_IMAGE_READ 0x52000Au    /* KiMultiThreadImageRead */
#define KI_CALL_BACK_MULTI_THREAD_FARMING 0x52000Bu       /* KiMultiThreadIsFarming */
#define KI_CALL_BACK_MULTI_THREAD_SCANLINE_OUTPUT 0x52000Cu /* KiMultiThreadScanlineOutput */
#define KI_CALL_BACK_MULTI_THREAD_MULTITHREADING 0x52000Du  /* KiMultiThreadIsMultiThreading */
#define KI_CALL_BACK_MULTI_THREAD_IMAGE_DESTROY 0x52000Eu   /* KiMultiThreadImageDestroy */
/* The table of every function: KI_CALL_BACK_MULTI_THREAD_TABLE + n, n = 0 to 0x38;
   n = 0x37 answers null. */
#define KI_CALL_BACK_MULTI_THREAD_TABLE 0x520400u        /* KiMultiThreadWorkerOnce */
#define KI_CALL_BACK_MULTI_THREAD_TABLE_COUNT 0x39u
#define KI_CALL_BACK_MULTI_THREAD_TABLE_NONE 0x520437u
#define KI_CALL_BACK_MULTI_THREAD_IS_WORKER 0x520420u    /* KiMultiThreadIsWorker */
#define KI_CALL_BACK_MULTI_THREAD_RESTARTING 0x520438u   /* KvMultiThreadWorkersRestarting */

/* Execute (KiExecute): answers 2 and does nothing. */
#define KI_EXECUTE_MULTI_THREAD 0x520001u

/* Free lists. */
#define KI_FREE_LIST_MULTI_THREAD_MESSAGES 0x520001u     /* channel messages, module-wide */
#define KI_FREE_LIST_MULTI_THREAD_QUEUE_NODES 0x520002u  /* one per queue */

/* Progress (process 1, "General"). */
#define KI_PROGRESS_MULTI_THREAD_BEGIN 0x520103u         /* farming begins, no value */
#define KI_PROGRESS_MULTI_THREAD_VALUE 0x520104u         /* KtDouble percent */
#define KI_PROGRESS_MULTI_THREAD_MESSAGE 0x520105u       /* KtDouble percent, per handled message */
#define KI_PROGRESS_MULTI_THREAD_END 0x520109u           /* farming ends, no value */
#define KI_MULTI_THREAD_PROCESS_GENERAL 1u

/* Queries of a task entry: each answers one function of the task, or null. */
#define KI_MULTI_THREAD_TASK_CREATE 0x520004u
#define KI_MULTI_THREAD_TASK_DESTROY 0x520005u
#define KI_MULTI_THREAD_TASK_FINISHED 0x520006u
#define KI_MULTI_THREAD_TASK_NEXT 0x520007u
#define KI_MULTI_THREAD_TASK_RESET 0x520008u
#define KI_MULTI_THREAD_TASK_VIABLE 0x520009u
#define KI_MULTI_THREAD_TASK_RETURN 0x520437u
#define KI_MULTI_THREAD_PACKET_MAX 32u                   /* bytes of one work packet */

/* Message codes between the farmer (F) and its workers (W); 0 and above
   are scan-line rows (W to F). The module never sends -1, -7 or -8. */
typedef enum KiMultiThreadMessage {
  KI_MT_MSG_PACKET_DONE = -2,    /* W to F: 32-bit integer, 1 when another pass is wanted */
  KI_MT_MSG_ABORT = -3,          /* W to F: the worker failed or saw an interrupt */
  KI_MT_MSG_TERMINATE = -4,      /* F to W: leave the loop; W to F: the worker ended */
  KI_MT_MSG_PACKET = -5,         /* F to W: one work packet */
  KI_MT_MSG_TEXT = -6,           /* W to F: at most 254 characters and their zero */
  KI_MT_MSG_UNUSED = -8,         /* ignored */
  KI_MT_MSG_CHECK_INTERRUPT = -9,/* W to F: ask the farmer's driver */
  KI_MT_MSG_READY = -10,         /* W to F: the worker started */
  KI_MT_MSG_IMAGE_READ = -11,    /* W to F: image name and its zero */
  KI_MT_MSG_REPLY = -12,         /* F to W: one pointer-sized word */
  KI_MT_MSG_IMAGE_DESTROY = -13, /* W to F: the image, one pointer-sized word */
  KI_MT_MSG_HALT = -14,          /* F to W: process no more packets */
  KI_MT_MSG_HALTED = -15,        /* W to F: halt acknowledged */
  KI_MT_MSG_POST_PROCESS = -16,  /* W to F: one post-processing step */
  KI_MT_MSG_PROGRESS = -17       /* W to F: 32-bit progress id and 32-bit float */
} KiMultiThreadMessage;

#ifdef __cplusplus
static_assert(KI_ID_MODULE(KI_CALL_BACK_MULTI_THREAD_FARMING) == KI_MODULE_MULTI_THREAD, "multi-thread ids");
static_assert(KI_CALL_BACK_MULTI_THREAD_TABLE + KI_CALL_BACK_MULTI_THREAD_TABLE_COUNT - 1 ==
                  KI_CALL_BACK_MULTI_THREAD_RESTARTING,
              "the restarting call-back closes the table");
static_assert(KI_CALL_BACK_MULTI_THREAD_TABLE + 0x37 == KI_CALL_BACK_MULTI_THREAD_TABLE_NONE, "the table's gap");
#endif

#endif
