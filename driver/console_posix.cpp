// Console output on POSIX systems: write(2) on standard output.
#ifndef _WIN32

#include "driver/console.h"

#include <cerrno>
#include <unistd.h>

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
        ssize_t w = ::write(STDOUT_FILENO, text, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            con_output_lost = true;  // a closed or full console loses output, nothing more
            return;
        }
        text += w;
        left -= static_cast<std::size_t>(w);
    }
}

}  // namespace vantrel

#endif
