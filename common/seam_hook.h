// The seam's fault hook for the file calls that dos/ makes by name, outside
// the seam's own functions: a rename, a delete, a link, the flush of a file
// or a folder. They are counted and failed with the seam's calls, so that a
// test's seam_fail and seam_fail_file reach them too. Not for the engines
// or the tests.
#ifndef VANTREL_COMMON_SEAM_HOOK_H
#define VANTREL_COMMON_SEAM_HOOK_H

#include "common/seam.h"

namespace vantrel {

// Counts one call of the kind on the file name and, when other is given, on
// the file other as well (the two names of a rename or link), and answers
// true when that call is to fail, with the fault's error in errno.
bool seam_take_file(SeamKind kind, const char* name, const char* other = nullptr);

}  // namespace vantrel

#endif
