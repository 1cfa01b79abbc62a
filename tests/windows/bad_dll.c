/*
** bad_dll: a DLL that breaks each rule the module DLL must keep, for the tests
** of tools/pecheck.py: a second export, an import from a DLL that is neither
** the host's nor one of the allowed system DLLs, an extra resource, and a
** version stamp in the wrong language with a terminator in string 100.
*/
#include <windows.h>

__declspec(dllexport) void zelFunction(void) { MessageBeep(MB_OK); }

__declspec(dllexport) int extraExport(void) { return 1; }
