// What the DOS services' platform files share with their portable part
// (dos/dos.cpp). Not for callers of dos/dos.h.
#ifndef VANTREL_DOS_DOS_INT_H
#define VANTREL_DOS_DOS_INT_H

#include <cstdint>

namespace vantrel {

// Maps an errno of a file call to the DOS code the callers test: 2 no such
// file, 3 no such folder on the way, 5 anything else.
int16_t dos_error(int err);

// The bytes of a copy that stands in for a hard link: opens from for
// reading and creates to where no entry has its name (never overwriting),
// then copies every byte, all through the seam. 0 with both handles in *in
// and *out, for the platform to finish (owner, flush, close); otherwise the
// DOS code, with whatever was opened closed again (a made copy is left for
// the caller to remove when *out is not -1).
int16_t dos_copy_bytes(const char* from, const char* to, int* in, int* out);

}  // namespace vantrel

#endif
