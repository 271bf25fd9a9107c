// The libntfs-3g headers expect the configuration macros of the library's own
// build; these are the ones a Linux build with glibc defines.
#pragma once

#ifndef HAVE_STDINT_H
#define HAVE_STDINT_H 1
#endif
#define HAVE_SYS_TYPES_H 1
#define HAVE_ENDIAN_H 1
#define HAVE_BYTESWAP_H 1
#define HAVE_TIME_H 1
#define HAVE_SYS_STAT_H 1
#define HAVE_CLOCK_GETTIME 1
#define HAVE_STDIO_H 1
#define HAVE_STDARG_H 1
#define HAVE_STDDEF_H 1
#define HAVE_STRING_H 1
#define HAVE_ERRNO_H 1
#define HAVE_STDLIB_H 1

extern "C" {
#include <ntfs-3g/types.h>
#include <ntfs-3g/layout.h>
#include <ntfs-3g/volume.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/runlist.h>
#include <ntfs-3g/logging.h>
}

// support.h defines these as macros, which breaks <algorithm> and friends.
#undef min
#undef max
