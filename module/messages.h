// messages.h: the texts of the entry point's argument checks, defined once.
//
// zelFunction reports these through zelErrMsgTxt; the search's own texts are
// in search/messages.h. Tests quote them exactly.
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

}  // namespace halbrin

#endif
