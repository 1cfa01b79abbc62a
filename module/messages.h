// messages.h: every text the module reports, defined once.
//
// The argument checks of zelFunction report these through zelErrMsgTxt; the
// descent and the ring step share the one warning. Tests quote them exactly.
#ifndef HALBRIN_MODULE_MESSAGES_H
#define HALBRIN_MODULE_MESSAGES_H

namespace halbrin {

inline constexpr char kTooManyInputs[] = "Too many input arguments.";
inline constexpr char kNotEnoughInputs[] = "Not enough input arguments.";
inline constexpr char kTooManyOutputs[] = "Too many output arguments.";
// The mode is read from the first element of the fourth input; an empty one
// has no first element.
inline constexpr char kEmptyMode[] = "The mode argument must have at least one element.";
inline constexpr char kDimensionMismatch[] = "X and XI must be in the same dimension.";
inline constexpr char kBadTriangle[] = "Not a proper TRIANGLE input.";
inline constexpr char kIndexNotSparse[] = "point to triangle matrix must be sparse.";

inline constexpr char kNotConverged[] = "One or more points did not converge.";

}  // namespace halbrin

#endif
