// C++ only. The foundation: one process-wide object that settles the data
// folder, the options and the interface locale, starts the engine and its
// session layer on <root>/vldata with the content packs, and shuts them
// down again; and the narrow/wide text functions that follow the character
// type given to Initialise (0 wide 4-byte wchar_t, 1 narrow). Driven from
// the front end's main thread. Returned texts are the foundation's.
#ifndef PEL_PELORIN_H
#define PEL_PELORIN_H

#include "pelorin/pel_diagnostic.h"

namespace pelorin {

class PEL_API Pelorin {
 public:
  enum charType { kWide = 0, kNarrow = 1 };
  // 0, or KI_STATUS_BAD_ARGUMENT for a missing root, an unusable locale or
  // options that cannot be read; else the engine's or the content manager's
  // failing status. A second call while initialised answers 0 and does nothing.
  virtual unsigned Initialise(void *root, char *locale, charType type, unsigned units, void *arguments) = 0;
  // 0, or KI_STATUS_BAD_ARGUMENT when not initialised.
  virtual unsigned Terminate() = 0;
  virtual const char *GetRoot() = 0;    // UTF-8
  virtual const char *GetVLRoot() = 0;  // UTF-8, root + "/vldata"
  virtual const char *GetLocale() = 0;
  virtual const char *GetDefaultLocale() = 0;
  virtual const char *GetSystemLocale() = 0;
  virtual int GetUnits() = 0;
  virtual void Diagnostic(int severity, void *text) = 0;
  virtual void SetDiagnosticHandler(DiagnosticHandler handler) = 0;

 protected:
  ~Pelorin() = default;  // never deleted through the interface
};

// The process's foundation; never null, never deleted by the caller.
PEL_API Pelorin *GetPelorin();

}  // namespace pelorin

// By the character type last given to Initialise; other types answer 0, -1 or null.
PEL_API int pel_strcmp(const void *a, const void *b);  // 1 when equal
PEL_API int pel_strlen(const void *s);
PEL_API void *pel_strcat(const void *a, const void *b);  // malloc'd; free()
PEL_API void *pel_strcpy(const void *s);                 // malloc'd; free()
// The calling thread's buffer, overwritten by its next call; null for null
// or for text that does not convert or fit 1023 characters.
PEL_API wchar_t *pel_mbstowcs(const char *s);
PEL_API char *pel_wcstombs(const wchar_t *s);
PEL_API void KVLog_OutputTextLineAndData(wchar_t *text, unsigned long data);

#endif
