/*
** Module ids. A module's id is its context slot and the top 16 bits of every
** control, call-back, execute, archive-tag and free-list id it owns.
*/
#ifndef KI_IDS_H
#define KI_IDS_H

#define KI_MODULE_SYSTEM 1u          /* "kisystem" */
#define KI_MODULE_GEOMETRY 2u
#define KI_MODULE_POLYGONS 3u        /* "kipoly" */
#define KI_MODULE_SHADING 5u         /* shading core */
#define KI_MODULE_RADIOSITY 6u       /* "kiradios": radiosity solutions */
#define KI_MODULE_RENRAY 7u          /* never installed: "kirenray" */
#define KI_MODULE_VIEW 9u            /* "kiview" */
#define KI_MODULE_WIREFRAME 10u     /* "kirenwir": the wireframe renderer */
#define KI_MODULE_STANDARD_RENDERER 12u /* "kirenstd": the scan-line framework and standard renderer */
#define KI_MODULE_FACETER 13u        /* faceter */
#define KI_MODULE_SURFACES 14u       /* "kisurf": surface classes, surface primitives, topology */
#define KI_MODULE_TRANSFORM 15u      /* "kixform" */
#define KI_MODULE_SELECT 16u          /* "kiselect": geometry selection (picks) */
#define KI_MODULE_MEMORY 17u         /* "kimemman" */
#define KI_MODULE_IMPLICIT 19u       /* "kiimp": analytic surface primitives */
#define KI_MODULE_GEOMOPS 22u         /* "kigeops": geometric operations */
#define KI_MODULE_SESMAN 23u         /* session manager */
#define KI_MODULE_PATCH 24u          /* "kipatch": parametric patches and trimming curves */
#define KI_MODULE_VECTOR 25u         /* the hidden-line vector renderer */
#define KI_MODULE_DRIVER 26u         /* image drivers */
#define KI_MODULE_ADVANCED_RENDERER 32u      /* scan-line renderer, not built */
#define KI_MODULE_KVI 28u           /* "kidrvkvi": the engine's own image format driver */
#define KI_MODULE_DRIVER_DUMMY 37u   /* "kidrvdum": the null file driver */
#define KI_MODULE_BMP 38u            /* "kidrvbmp": the BMP image file driver */
#define KI_MODULE_TGA 39u            /* "kidrvtga": the Targa image file driver */
#define KI_MODULE_TIFF 40u           /* "kidrvtif": the TIFF image file driver */
#define KI_MODULE_PS 41u             /* "kidrvps": the PostScript driver */
#define KI_MODULE_SIMPLE_TREE 47u    /* "kitree": procedural simple trees */
#define KI_MODULE_GEOMETRY_OUTPUT 59u /* "kigeoout": the scene written as a script of interface calls */
#define KI_MODULE_PHOTO 66u          /* "kiphoto": photometry and tone maps */
#define KI_MODULE_VRML 67u           /* "kivrml": VRML 1.0 and 2.0 files */
#define KI_MODULE_POSTPROCESS 68u    /* post-process shader lists */
#define KI_MODULE_SCREEN_BUFFER 69u  /* "kiscrbuf": screen buffers */
#define KI_MODULE_MESHIO 70u         /* "kimeshio" */
#define KI_MODULE_PIPE 71u           /* "kipipe": pipes */
#define KI_MODULE_JPEG 79u           /* JPEG image file driver */
#define KI_MODULE_COLOUR 81u          /* "kicolour": colour utilities */
#define KI_MODULE_QUARTZ 73u         /* "kishqrtz": the Quartz shader library */
#define KI_MODULE_SLATE 74u          /* "kishslat": the Slate shader library */
#define KI_MODULE_AMBER 75u          /* "kishambr": the Amber shader library */
#define KI_MODULE_COBALT 76u         /* Cobalt library support (emission sets) */
#define KI_MODULE_PANORAMA 80u       /* panorama and object movies */
#define KI_MODULE_MULTI_THREAD 82u   /* "kimultit": the render farm */
#define KI_MODULE_NPR 96u           /* "kinpr": NPR edges and strokes */
#define KI_MODULE_FILTER 98u         /* "kifilter" */
#define KI_MODULE_REALTIME 111u      /* "kiopengl": the real-time (OpenGL) renderer */
#define KI_MODULE_OBJECT 112u        /* "kiobject" */
#define KI_MODULE_INCREMENTAL 114u   /* incremental re-shading */
#define KI_MODULE_INTERACTIVE 116u   /* "kiogldrv": the OpenGL device layer */
#define KI_MODULE_SKETCH 130u        /* sketch styles */
#define KI_MODULE_SCENE_GRAPH 133u   /* "kirtplus": the spatial scene graph and its traversables */
#define KI_MODULE_RAY_CORE 136u      /* ray-trace core */
#define KI_MODULE_FULL_TRACER 137u   /* full ray tracer */
#define KI_MODULE_RAY_SHADOWS 138u   /* ray-traced shadows */
#define KI_MODULE_RAY_SHADERS 139u   /* "kishray": the mirror and glass reflectance shaders */
#define KI_MODULE_INTERFACES 140u    /* "kiitface": interface shaders and render styles */
#define KI_MODULE_OVERLAY 142u       /* OpenGL overlays and annotations */
#define KI_MODULE_TEXGEN 102u        /* "kitexgen": texture baking */
#define KI_MODULE_OUTPUT_RENDERER 132u /* "kirenout": layered images of colour, depth and material */
#define KI_MODULE_EPX 131u           /* "kidrvepx": the layered TIFF container of colour, depth and material */
#define KI_MODULE_RPC 147u           /* "kirpc": remote calls, no behaviour */
#define KI_MODULE_PLUGIN 148u        /* "kiplugin": plug-in objects and class handlers */
#define KI_MODULE_IOMGR 149u         /* "kiiomgr" */
#define KI_MODULE_KVAIO 150u         /* "kikvaio" */
#define KI_MODULE_CRYPTO 152u        /* "kicrypto" */
#define KI_MODULE_VM 154u            /* bytecode machine */
#define KI_MODULE_SHADERDB 155u      /* shader database */
#define KI_MODULE_OPENEXR 157u       /* "kidrvexr": the OpenEXR image file driver */
#define KI_MODULE_PLGDB 158u         /* "kiplgdb": the plug-in database */
#define KI_MODULE_HDR 160u           /* "kidrvhdr": the Radiance picture file driver */
#define KI_MODULE_POINT_STORAGE 161u /* "kiptstor": point storage */
#define KI_MODULE_FINAL_GATHER 163u  /* irradiance cache and final gather */
#define KI_MODULE_PLGMAN 164u        /* "kiplgman": the plug-ins manager */
#define KI_MODULE_SYSUTIL 167u       /* system utilities */
#define KI_MODULE_PNG 168u           /* "kidrvpng": the PNG image file driver */
#define KI_MODULE_KISMIFAC 169u      /* "kismifac": the session manager's GI and tone-map interfaces */
#define KI_MODULE_PROGRESSIVE 170u   /* progressive renderer */
#define KI_MODULE_DISPLAY 171u       /* "kidrvcca": the display driver */

/* (module << 16) | n */
#define KI_ID(module, n) ((((unsigned)(module)) << 16) | (unsigned)(n))
#define KI_ID_MODULE(id) (((unsigned)(id)) >> 16)

#endif
