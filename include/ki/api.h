/*
** Linkage of the engine's flat interface. Every Ki/Kv function is declared
** between KI_BEGIN_DECLS and KI_END_DECLS, exported with KI_API and never
** lets a C++ exception out: names are bound by text (plug-ins, bytecode,
** call-backs), so C linkage is part of the contract.
*/
#ifndef KI_API_H
#define KI_API_H

#if defined(__GNUC__)
#define KI_API __attribute__((visibility("default")))
#else
#define KI_API
#endif

#ifdef __cplusplus
#define KI_BEGIN_DECLS extern "C" {
#define KI_END_DECLS }
#define KI_NOEXCEPT noexcept
#else
#define KI_BEGIN_DECLS
#define KI_END_DECLS
#define KI_NOEXCEPT
#endif

#endif
