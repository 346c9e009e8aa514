// C++ only. The studio libraries' diagnostic sink and version texts. The
// sink discards every message (no studio message reaches a user or a
// file), and nothing calls the handler it stores: callers never rely on a
// diagnostic being seen. Texts returned live in the calling thread's
// buffer until its next pel_path or pel_version.
#ifndef PEL_PEL_DIAGNOSTIC_H
#define PEL_PEL_DIAGNOSTIC_H

#define PEL_API __attribute__((visibility("default")))

namespace pelorin {

using DiagnosticHandler = unsigned (*)(void *);

// Severity or code (0 information, 2 error) and a wide text; discarded.
PEL_API void pel_diagnostic(int code, void *text);
// Stores the handler (null allowed), replacing the previous one.
PEL_API void pel_set_diagnostic_handler(DiagnosticHandler handler);
// The handler stored last (for the studio's own checks; never called here).
PEL_API DiagnosticHandler pel_get_diagnostic_handler();

}  // namespace pelorin

// The third "/"-separated token of the library's identification text.
PEL_API const char *pel_path();
// The engine kit's version text (which != 0) or the studio's (which == 0).
PEL_API const char *pel_version(int which);

#endif
