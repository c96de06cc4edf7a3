// The texts of the index engine's codes, which the tools print.
#include "index/ndx.h"

namespace vantrel {

// A switch over the list: two codes of one number would not compile.
const char* ndx_code_text(int16_t code) {
    switch (code) {
        VANTREL_NDX_CODES(VANTREL_CODE_TEXT_CASE)
        default: return nullptr;
    }
}

}  // namespace vantrel
