// The texts of the index engine's codes, which the tools print.
#include "index/ndx.h"

namespace vantrel {

// A switch over the list: two codes of one number would not compile.
const char* ndx_code_text(int16_t code) {
    switch (code) {
#define VANTREL_NDX_CODE_CASE(name, number, text) \
    case name: return text;
        VANTREL_NDX_CODES(VANTREL_NDX_CODE_CASE)
#undef VANTREL_NDX_CODE_CASE
        default: return nullptr;
    }
}

}  // namespace vantrel
