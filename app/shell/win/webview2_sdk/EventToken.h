#pragma once
// The SDK header names the Windows SDK's EventToken.h; mingw-w64 has it in lower case.
#include <eventtoken.h>
