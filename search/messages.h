// messages.h: the texts the search reports, defined once.
//
// The index builder's check of the host's result, and the one warning that the
// descent and the ring step share. Tests quote them exactly.
#ifndef HALBRIN_SEARCH_MESSAGES_H
#define HALBRIN_SEARCH_MESSAGES_H

namespace halbrin {

inline constexpr char kIndexNotSparse[] = "point to triangle matrix must be sparse.";
inline constexpr char kNotConverged[] = "One or more points did not converge.";

}  // namespace halbrin

#endif
