/*
** zel.h: the entry-point convention, errors, warnings and call-backs of the
** KORVEX host (libzel).
**
** The host calls a module through its one export, zelFunction, with a table of
** max(numOutputs, 1) empty output slots and its input table. The module stores
** the outputs it creates in the slots; they belong to the host from then on.
**
** zelErrMsgTxt ends the call at once and never returns. A module therefore
** releases nothing before reporting an error: the host reclaims every array and
** block created during the call, outputs included, and hands the caller only the
** message. A call-back that fails ends the call in the same way, so on return
** from zelCallKORVEX the output slots hold valid arrays.
*/
#ifndef HALBRIN_HOST_ZEL_H
#define HALBRIN_HOST_ZEL_H

#include "qv.h"

#if defined(_WIN32)
#if defined(ZEL_BUILDING)
#define ZEL_API __declspec(dllexport)
#else
#define ZEL_API __declspec(dllimport)
#endif
#define ZEL_MODULE_EXPORT __declspec(dllexport)
#else
#define ZEL_API __attribute__((visibility("default")))
#define ZEL_MODULE_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define ZEL_NORETURN [[noreturn]]
extern "C" {
#else
#define ZEL_NORETURN _Noreturn
#endif

/* The entry point every module exports under this name. */
typedef void (*ZelFunction)(int32_t numOutputs, HostArray* outputs[], int32_t numInputs, const HostArray* inputs[]);

/* Ends the module's call with this message; never returns. */
ZEL_NORETURN ZEL_API void zelErrMsgTxt(const char* message);
/* Records a warning for the caller, in order, and returns. */
ZEL_API void zelWarnMsgTxt(const char* message);
/* Runs the host function called name ("sparse", "mldivide") on the inputs and
   fills the numOutputs slots with new arrays. An unknown name, or an error in
   the function, ends the module's call like zelErrMsgTxt. The result is 0. */
ZEL_API int32_t zelCallKORVEX(int32_t numOutputs, HostArray* outputs[], int32_t numInputs, HostArray* inputs[],
                              const char* name);

#ifdef __cplusplus
}
#endif

#endif
