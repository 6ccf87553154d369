/*
 * ZEDED4ED32.dll (32-bit hosts) and ZEDED4ED64.dll (64-bit hosts): the bridge between a
 * mail client's add-in and the document-protection agent on the same machine. Both export
 * the same five functions under the same names and ordinals.
 *
 * All five functions use the standard Windows calling convention, take zero-terminated
 * UTF-16 paths and return 1 or 0. Where a function has a status pointer, it may be null;
 * otherwise the reason for the result is written through it as one of the codes below
 * (IFERR_SUCCESS only by zmrIFF02 and zmrIFF05). Only one call runs at a time in a process:
 * the library serialises them, also across threads.
 *
 * Linking: with an import library (libZEDED4ED32.dll.a, ZEDED4ED32.lib and their 64-bit
 * siblings) the prototypes are declared __declspec(dllimport), so the compiler calls
 * through the import table directly. A caller that loads the DLL itself with LoadLibraryW
 * and GetProcAddress, and the library's own sources, define ZEDED4ED_DYNAMIC before they
 * include this header: the prototypes then only give the function types.
 *
 * The header is plain C89 and C++.
 */
#ifndef ZEDED4ED_H
#define ZEDED4ED_H

#include <windows.h>

/* The version of the library that this header describes: the DLLs' version resources and
 * the package's name carry the same numbers. */
#define ZEDED4ED_VERSION_MAJOR 1
#define ZEDED4ED_VERSION_MINOR 0
#define ZEDED4ED_VERSION_PATCH 0
#define ZEDED4ED_VERSION_TEXT "1.0.0"
/* One number to compare: 10000 * major + 100 * minor + patch. */
#define ZEDED4ED_VERSION (ZEDED4ED_VERSION_MAJOR * 10000 + ZEDED4ED_VERSION_MINOR * 100 + ZEDED4ED_VERSION_PATCH)

/* How the five functions are declared: imported from the DLL, unless the caller links
 * dynamically (see above). */
#if defined(ZEDED4ED_DYNAMIC)
#define ZEDED4ED_API
#else
#define ZEDED4ED_API __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes written through the status pointer. */
#define IFERR_SUCCESS 0
#define IFERR_AGENT_MISSING 4098  /* the agent's files are not in the DE-RUZ directory */
#define IFERR_FAILED 4099         /* the copy or an agent object failed; no marker was created or none is open */
#define IFERR_ENCRYPT_FAILED 4100 /* the request was not placed, or the agent did not confirm it in time */
#define IFERR_FILE_NOT_FOUND 4101 /* the source file does not exist */
#define IFERR_INVALID_PARAM 4102  /* a path is missing, empty or too long, or source and destination are the same */
#define IFERR_EXPIRED 4103        /* more than 3000 ms have passed since the caller's tick */
#define IFERR_NO_EXTENSION 4104   /* the source path has no extension, or no folder and no base name */
#define IFERR_NOT_TARGET 4105     /* the extension is not in the automatic-encryption list */
/* The agent's policy exists but cannot be loaded, so zmrIFF05 cannot tell whether the file
 * is a target; nothing was copied. Do not send the file as it is (zmrIFF02 encrypts it). */
#define IFERR_POLICY_UNAVAILABLE 4106

/* 1 when the file starts with a recognised DRM header, else 0. */
ZEDED4ED_API int WINAPI zmrIFF01(const wchar_t* pszPath);

/* Copies the source to the destination and has the agent encrypt the copy; waits up to
 * 30 seconds to place the request and up to 300 seconds more for the agent's answer. 1 on
 * success. A destination longer than 518 characters is refused with IFERR_INVALID_PARAM
 * before anything is copied. After IFERR_FAILED or
 * IFERR_ENCRYPT_FAILED the destination may hold the plain, unencrypted copy: it must not
 * be sent. */
ZEDED4ED_API int WINAPI zmrIFF02(const wchar_t* pszSource, const wchar_t* pszDestination, DWORD* pdwStatus);

/* Opens the file-in-use marker for a file; dwTick is a GetTickCount value taken by the
 * caller no more than 3000 ms before. 1 when the marker is open. It stays open until
 * zmrIFF04, the next zmrIFF03, or until the library is unloaded. */
ZEDED4ED_API int WINAPI zmrIFF03(DWORD dwTick, const wchar_t* pszPath, DWORD* pdwStatus);

/* Closes the marker that zmrIFF03 opened, within 3000 ms of dwTick. 1 when it was closed. */
ZEDED4ED_API int WINAPI zmrIFF04(DWORD dwTick, DWORD* pdwStatus);

/* As zmrIFF02, but only for files whose extension the automatic-encryption policy lists.
 * 1 on success; 0 on failure or when the file is not a target. As with zmrIFF02, after
 * IFERR_FAILED or IFERR_ENCRYPT_FAILED the destination may hold the plain copy: do not send it.
 * IFERR_POLICY_UNAVAILABLE: the policy could not be loaded, so the library cannot tell whether
 * the file is a target; do not send it, or send it through zmrIFF02. The library tries to load
 * the policy again at most once a minute. */
ZEDED4ED_API int WINAPI zmrIFF05(const wchar_t* pszSource, const wchar_t* pszDestination, DWORD* pdwStatus);

#ifdef __cplusplus
}
#endif

#endif /* ZEDED4ED_H */
