// Taking a path apart into drive, folder, base name and extension.
#pragma once

#include <windows.h>

const size_t PATH_DRIVE_CCH = 3;
const size_t PATH_PART_CCH = 256;

struct SPathParts {
    wchar_t szDrive[PATH_DRIVE_CCH];
    wchar_t szDir[PATH_PART_CCH];   // up to and including the last "\" or "/"
    wchar_t szName[PATH_PART_CCH];  // base name, without the extension
    wchar_t szExt[PATH_PART_CCH];   // from the last dot of the final component, dot included
};

// Splits a path; when any part does not fit its buffer, all four come back empty.
// A null path gives four empty parts.
void SplitPathParts(const wchar_t* pszPath, SPathParts* pParts);

// The length of a path up to the end of its final component as Windows resolves it: the
// part from the component's first ':' on (a stream name, as in "name::$DATA") is dropped,
// then the component's trailing blanks and dots, which Windows drops from every path but
// one in the "\\?\" form. 0 for a null path.
size_t ResolvedPathLength(const wchar_t* pszPath);

// Whether the final component of the first cch characters of a path may be an 8.3 short
// name that the system made for a longer one: every name it makes holds a "~".
bool MayBeGeneratedShortName(const wchar_t* pszPath, size_t cch);

// The extension of the final component of a path of any length, as Windows resolves it
// (ResolvedPathLength): from its last dot (dot included) to the end of the resolved
// component, a pointer into the path and its length in *pcchExt, 0 when the component has
// no dot. Null for a null path and for one with neither folder nor base name (".doc",
// "C:\\.doc"), which has no extension either.
const wchar_t* FindFinalExtension(const wchar_t* pszPath, size_t* pcchExt);

// Base name with extension, cut to 31 characters, into a 32-character buffer (may be null).
const size_t FILE_NAME_WITH_EXT_CCH = 32;
wchar_t* GetFileNameWithExt(wchar_t* pszOut, const wchar_t* pszPath);
