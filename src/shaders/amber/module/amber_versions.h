// C++ only.
/*
** The release words the Amber shaders' definitions carry (version words
** of stored forms, not ids), named once for the library's newer files.
** Included by the library's shader files.
*/
#ifndef KV_AB_AMBER_VERSIONS_H
#define KV_AB_AMBER_VERSIONS_H

#include "ki/version.h"

constexpr KtVersion kv_ab_v50603 = 0x5060300u;  // the first release
constexpr KtVersion kv_ab_v60003 = 0x6000300u;  // the standard-parameter roles
constexpr KtVersion kv_ab_v60503 = 0x6050300u;
constexpr KtVersion kv_ab_v60603 = 0x6060300u;
constexpr KtVersion kv_ab_v70003 = 0x7000300u;
constexpr KtVersion kv_ab_v70103 = 0x7010300u;
constexpr KtVersion kv_ab_v70203 = 0x7020300u;
constexpr KtVersion kv_ab_v70503 = 0x7050300u;
constexpr KtVersion kv_ab_v70603 = 0x7060300u;
constexpr KtVersion kv_ab_v70803 = 0x7080300u;
constexpr KtVersion kv_ab_v70903 = 0x7090300u;

#endif
