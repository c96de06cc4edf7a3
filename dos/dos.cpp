// The DOS services that are the same on every platform; the rest are the
// platform's (dos_posix.cpp, dos_win.cpp).
#include "dos/dos.h"

namespace vantrel {

void date_bytes(int full_year, int month_1_12, int day_1_31, uint8_t* month, uint8_t* day, uint8_t* year) {
    *month = static_cast<uint8_t>(month_1_12);
    *day = static_cast<uint8_t>(day_1_31);
    *year = static_cast<uint8_t>((full_year - 1900) & 0xFF);
}

}  // namespace vantrel
