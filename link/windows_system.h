// <windows.h> as every Windows source file of the tool wants it: without the
// rarely used parts (which would also drag in the old winsock.h beside
// winsock2.h) and without the min and max macros, which break std::min and
// std::max. Include it before any other system header that pulls in
// <windows.h>, so that the two settings hold for that one too.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
