// Console output on Windows: the C library's unbuffered _write on standard
// output, which process_prepare has put in binary mode, so "\r\n" and a
// lone "\n" reach the console, pipe or file exactly as written.
#ifdef _WIN32

#include "driver/console.h"

#include <cerrno>
#include <io.h>

namespace vantrel {

namespace {

bool con_output_lost = false;  // some text of this run did not reach the console

}  // namespace

bool con_lost() { return con_output_lost; }

void con_print(const char* text) {
    const char* end = text;
    while (*end != '\0' && *end != '$') ++end;
    std::size_t left = static_cast<std::size_t>(end - text);
    while (left > 0) {
        // A pipe whose reader is gone fails the write: Windows has no SIGPIPE.
        std::size_t chunk = left < 0x10000 ? left : 0x10000;
        int w = ::_write(1, text, static_cast<unsigned>(chunk));
        if (w <= 0) {
            if (w < 0 && errno == EINTR) continue;
            con_output_lost = true;  // a closed or full console loses output, nothing more
            return;
        }
        text += w;
        left -= static_cast<std::size_t>(w);
    }
}

}  // namespace vantrel

#endif
