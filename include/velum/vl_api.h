// C++ only. The session layer's export macro: its functions and classes are
// ordinary C++, exported from the engine library with default visibility.
#ifndef VELUM_VL_API_H
#define VELUM_VL_API_H

#if defined(__GNUC__)
#define VL_API __attribute__((visibility("default")))
// A member of an exported class that is no part of the interface.
#define VL_LOCAL __attribute__((visibility("hidden")))
#else
#define VL_API
#define VL_LOCAL
#endif

#endif
