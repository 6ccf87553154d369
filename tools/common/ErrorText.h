// The system's text of an error code, as the tools print it: "error 5: Access is denied".
#pragma once

#include <windows.h>

#include <string>

std::wstring ErrorText(DWORD dwError);
