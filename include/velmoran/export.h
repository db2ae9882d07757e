// Symbol visibility for shared builds. Static builds (the default) define VELMORAN_STATIC.
#pragma once

#if defined(VELMORAN_STATIC)
#define VELMORAN_API
#elif defined(_WIN32) || defined(__CYGWIN__)
#if defined(VELMORAN_BUILDING)
#define VELMORAN_API __declspec(dllexport)
#else
#define VELMORAN_API __declspec(dllimport)
#endif
#else
#define VELMORAN_API __attribute__((visibility("default")))
#endif
