/*
** Ids of the session manager's shader-holding entity types (material,
** shader, foreground, background, decal): their type-data free lists. Constants
** only; compiles alone as C.
*/
#ifndef KI_SESMAN_SHADER_TYPES_IDS_H
#define KI_SESMAN_SHADER_TYPES_IDS_H

#define KI_FREE_LIST_SESMAN_MATERIALS 0x170021u       /* material entities' records */
#define KI_FREE_LIST_SESMAN_SHADER_ENTITIES 0x17002Au /* shader entities' records */
#define KI_FREE_LIST_SESMAN_DECALS 0x17002Cu          /* decal entities' records */
#define KI_FREE_LIST_SESMAN_FOREGROUNDS 0x17002Fu     /* foreground entities' records */
#define KI_FREE_LIST_SESMAN_BACKGROUNDS 0x170030u     /* background entities' records */

#endif
