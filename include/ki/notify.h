/*
** Notifications of the session manager to the application: the handler
** type, the classes and the answers. A handler is called on the thread that
** sent the notification. KiSessionNotify itself is declared in ki/session.h.
*/
#ifndef KI_NOTIFY_H
#define KI_NOTIFY_H

#include <stdarg.h>
#include "ki/types.h"

KI_BEGIN_DECLS

/* (entity, class, message id, text, reply or null, the sender's arguments) -> answer */
typedef KtNat32 (*KtNotifyHandler)(void *entity, KtNat32 notification_class, KtNat32 message, const char *text,
                                   KtData *reply, va_list args);

/* Notification classes. */
#define KI_NOTIFY_INFORMATION 0u
#define KI_NOTIFY_EVENT 1u
#define KI_NOTIFY_WARNING 2u
#define KI_NOTIFY_ERROR 3u
#define KI_NOTIFY_YES_NO 4u
#define KI_NOTIFY_YES_NO_CANCEL 5u
#define KI_NOTIFY_CHOOSE_FILE 6u
#define KI_NOTIFY_ENTER_POINT 7u
#define KI_NOTIFY_ENTER_VECTOR 8u
#define KI_NOTIFY_ENTER_TEXT 9u
#define KI_NOTIFY_INTERRUPT_POLL 10u
#define KI_NOTIFY_SHADER_ARGUMENTS 11u
#define KI_NOTIFY_PROGRESS 12u
#define KI_NOTIFY_PLUGIN_INSTALL 13u
#define KI_NOTIFY_NO_SENDER 14u
#define KI_NOTIFY_ENTER_FILE_NAME 15u
#define KI_NOTIFY_NO_HANDLER 0x2000000u /* class bit: only the session listener sees it */

/* Answers. */
#define KI_NOTIFY_NOTED 0u
#define KI_NOTIFY_REPLIED 1u
#define KI_NOTIFY_YES 2u
#define KI_NOTIFY_NO 3u
#define KI_NOTIFY_CANCEL 4u
#define KI_NOTIFY_NO_ANSWER 5u
#define KI_NOTIFY_INTERRUPT 6u
#define KI_NOTIFY_UNKNOWN_PLUGIN_MESSAGE 7u
#define KI_NOTIFY_STOP_ASKING 8u

KI_END_DECLS

#endif
