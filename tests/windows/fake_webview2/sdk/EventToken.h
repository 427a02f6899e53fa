#pragma once
// WebView2.h names this header with a capital E; mingw-w64 ships it in lower case.
#include <eventtoken.h>
