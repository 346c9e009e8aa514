/*
** Ids of the output renderer (module 132, "kirenout"): its execute, free
** lists, channel statuses, operation and argument selectors and call-backs.
** Constants only; compiles alone as C.
*/
#ifndef KI_OUTPUT_RENDERER_IDS_H
#define KI_OUTPUT_RENDERER_IDS_H

#include "ki/ids.h"

/* Execute (KiExecute): the current view as a layered image. */
#define KI_EXECUTE_OUTPUT_RENDERER 0x840001u

/* Free lists: output buffers and channels. */
#define KI_FREE_LIST_OUTPUT_BUFFERS 0x840001u
#define KI_FREE_LIST_OUTPUT_CHANNELS 0x840002u

/* A channel's status: "off" keeps it out of every render; "new" is the
   status at creation. Any other value lets it take part. */
#define KI_OUTPUT_CHANNEL_OFF 0x840002u
#define KI_OUTPUT_CHANNEL_NEW 0x840003u

/* Operations of a channel (KiOutputChannelCallBackGet/Set). */
#define KI_OUTPUT_CHANNEL_SCAN_LINE_BEGIN 0x840001u
#define KI_OUTPUT_CHANNEL_SCAN_LINE_END 0x840002u
#define KI_OUTPUT_CHANNEL_PIXEL_DATA 0x840003u
#define KI_OUTPUT_CHANNEL_CONSTANT_INFO 0x840004u
#define KI_OUTPUT_CHANNEL_RELEASE_INFO 0x840005u

/* Arguments of a channel (KiOutputChannelGetArg/SetArg). */
#define KI_OUTPUT_CHANNEL_ARG_ELEMENT_SIZE 0x840001u /* KtNat32 */
#define KI_OUTPUT_CHANNEL_ARG_IMAGE_HANDLE 0x840002u /* pointer */
#define KI_OUTPUT_CHANNEL_ARG_DATA 0x840003u         /* pointer */

/* The built-in channel kinds, by channel id. */
#define KI_OUTPUT_KIND_NONE 0u
#define KI_OUTPUT_KIND_RGB 1u
#define KI_OUTPUT_KIND_RGBA 2u
#define KI_OUTPUT_KIND_DEPTH 3u
#define KI_OUTPUT_KIND_MATERIAL 4u
#define KI_OUTPUT_KIND_COUNT 5u

/* The layer a driver writes (a channel image's channel). */
#define KI_OUTPUT_LAYER_COLOUR 0u
#define KI_OUTPUT_LAYER_DEPTH 1u
#define KI_OUTPUT_LAYER_MATERIAL 2u
#define KI_OUTPUT_LAYER_NONE 0xFFFFFFFu

/* The depth of a pixel without surface. */
#define KI_OUTPUT_DEPTH_BACKGROUND 0xFFFFFFFFu

/* Call-backs (KiCallBackGet), get only. */
#define KI_CALL_BACK_OUTPUT_BUFFER_RESET 0x840400u
#define KI_CALL_BACK_OUTPUT_BUFFER_INSERT 0x840401u
#define KI_CALL_BACK_OUTPUT_BUFFER_GET_DATA_PTR 0x840402u
#define KI_CALL_BACK_OUTPUT_BUFFER_GET_SIZE 0x840403u
#define KI_CALL_BACK_OUTPUT_BUFFER_SET_SIZE 0x840404u
#define KI_CALL_BACK_OUTPUT_CHANNEL_DATA_SET 0x840405u
#define KI_CALL_BACK_OUTPUT_CHANNEL_DATA_GET 0x840406u
#define KI_CALL_BACK_OUTPUT_CHANNEL_GET_ARG 0x840407u
#define KI_CALL_BACK_OUTPUT_CHANNEL_SET_ARG 0x840408u
#define KI_CALL_BACK_OUTPUT_CHANNEL_STATUS_SET 0x840409u
#define KI_CALL_BACK_OUTPUT_CHANNEL_STATUS_GET 0x84040Au
#define KI_CALL_BACK_OUTPUT_CHANNEL_BUFFER_GET 0x84040Bu
#define KI_CALL_BACK_OUTPUT_CHANNEL_CALL_BACK_SET 0x84040Cu
#define KI_CALL_BACK_OUTPUT_CHANNEL_CALL_BACK_GET 0x84040Du
#define KI_CALL_BACK_OUTPUT_CHANNEL_FIND_BY_ID 0x84040Eu
#define KI_CALL_BACK_OUTPUT_CHANNEL_UNREGISTER 0x84040Fu
#define KI_CALL_BACK_OUTPUT_CHANNEL_REGISTER 0x840410u
#define KI_CALL_BACK_OUTPUT_CHANNEL_DESTROY 0x840411u
#define KI_CALL_BACK_OUTPUT_CHANNEL_CREATE 0x840412u

#ifdef __cplusplus
static_assert(KI_ID_MODULE(KI_EXECUTE_OUTPUT_RENDERER) == KI_MODULE_OUTPUT_RENDERER, "output renderer ids");
#endif

#endif
