/*
** qv.h: the array, memory and constant operations of the KORVEX host (libqv).
**
** A module sees host arrays only through these functions. Every array is a real,
** full, column-major matrix of doubles, except the results of the host's "sparse"
** built-in, which are stored in compressed-column form. Counts and sizes are
** signed 32-bit. The host owns every array and block: whatever a module creates
** during a call and does not release is reclaimed by the host when the call
** ends, and on an error path the module releases nothing (see zel.h).
**
** A null, foreign or already released handle given to any of these operations,
** and a size the host cannot serve (negative, more than 2^31-1 elements, more
** than the host's memory limit), end the call with a host error that names the
** operation; none of them returns without a valid result.
*/
#ifndef HALBRIN_HOST_QV_H
#define HALBRIN_HOST_QV_H

#include <stdbool.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(QV_BUILDING)
#define QV_API __declspec(dllexport)
#else
#define QV_API __declspec(dllimport)
#endif
#else
#define QV_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque handle to an array owned by the host. */
typedef struct HostArray HostArray;

/* Row count of an array. */
QV_API int32_t qvGetM(const HostArray* array);
/* Column count of an array (of a sparse array too). */
QV_API int32_t qvGetN(const HostArray* array);
/* Pointer to the rows*cols doubles of a full array, column-major; writable for
   arrays the module created. For a sparse array: its stored values. */
QV_API double* qvGetPr(const HostArray* array);

/* A new rows-by-cols real full matrix, zero-filled. complexity is always 0 (real).
   Never returns without a valid array: a size the host cannot serve ends the call. */
QV_API HostArray* qvCreateDoubleMatrix(int32_t rows, int32_t cols, int32_t complexity);
/* Releases an array created during the call (never an input, never an output). */
QV_API void qvDestroyArray(HostArray* array);

/* A zero-filled block of count elements of size bytes, tracked by the host.
   Never returns without a valid block. */
QV_API void* qvCalloc(int32_t count, int32_t size);
/* Releases a block from qvCalloc. */
QV_API void qvFree(void* block);

/* Machine epsilon of double (2^-52), +infinity and a quiet NaN. */
QV_API double qvGetEps(void);
QV_API double qvGetInf(void);
QV_API double qvGetNaN(void);

/* True when the array is stored sparse. Callers test only the low byte. */
QV_API bool qvIsSparse(const HostArray* array);
/* Row indices of the stored entries of a sparse array: 0-based, ascending
   within each column. */
QV_API int32_t* qvGetIr(const HostArray* array);
/* Column starts of a sparse array: qvGetN+1 entries, the first 0 and the last
   the number of stored entries. */
QV_API int32_t* qvGetJc(const HostArray* array);

#ifdef __cplusplus
}
#endif

#endif
