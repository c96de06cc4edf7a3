// The console's output, line reading and text helpers, the same on every
// platform; the platform layer writes to standard output and hides typed
// characters. Standard input is read in binary mode everywhere, so a line
// typed at a Windows console ends in "\r\n" as a DOS one did.
#include "driver/console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dos/dos.h"

namespace vantrel {

namespace {

bool con_output_lost = false;  // some text of this run did not reach the console

// Once a command holds the console's output (con_hold), it waits here and
// reaches standard output in large writes: when the buffer is full, before
// standard input is read (a prompt shows before its answer is read) and at
// the end of the run (con_flush). Until then every text is written at once,
// so that a command's phases show as they happen.
constexpr std::size_t CON_BUFFER_SIZE = 16384;
char con_buffer[CON_BUFFER_SIZE];
std::size_t con_held = 0;  // bytes waiting in con_buffer
bool con_holding = false;  // output waits in con_buffer (con_hold)

// Writes the bytes to standard output at once; a console that refuses them
// loses them.
void con_write(const char* text, std::size_t length) {
    std::size_t left = length;
    while (left > 0) {
        long w = console_write(text, left);
        if (w <= 0) {
            if (w < 0 && errno == EINTR) continue;
            con_output_lost = true;  // a closed or full console loses output, nothing more
            return;
        }
        text += w;
        left -= static_cast<std::size_t>(w);
    }
}

// One character of standard input, or EOF at its end or on an error. A
// read that a signal cut short (a stop and continue at the prompt) is no
// end of the answer: it is read again.
int answer_char() {
    for (;;) {
        errno = 0;
        int c = std::getchar();
        if (c != EOF || !std::ferror(stdin) || errno != EINTR) return c;
        std::clearerr(stdin);
    }
}

}  // namespace

bool con_lost() { return con_output_lost; }

void con_reset() {
    con_output_lost = false;
    con_held = 0;
    con_holding = false;
}

void con_hold() { con_holding = true; }

void con_print(const char* text) {
    // A text ends at its NUL or at a '$', as a DOS console text did.
    con_print_data(text, std::strcspn(text, "$"));
}

void con_print_data(const char* text, std::size_t length) {
    if (con_held + length > CON_BUFFER_SIZE) con_flush();
    if (!con_holding || length >= CON_BUFFER_SIZE) {
        con_write(text, length);
        return;
    }
    std::memcpy(con_buffer + con_held, text, length);
    con_held += length;
}

void con_flush() {
    std::size_t held = con_held;
    con_held = 0;
    con_write(con_buffer, held);
}

void read_answer(std::string& answer, bool hidden) {
    con_flush();
    answer.clear();
    bool quiet = hidden && console_hide_input() == 1;
    // Up to CON_ANSWER_MAX + 2 characters are kept: an answer, its
    // carriage return and one more that makes a longer line too long.
    int c;
    bool line_end = false;
    std::size_t read = 0;
    while (read < CON_LINE_MAX && (c = answer_char()) != EOF) {
        if (c == '\n') {
            line_end = true;
            break;
        }
        ++read;
        if (answer.size() < CON_ANSWER_MAX + 2) answer.push_back(static_cast<char>(c));
    }
    if (line_end && read == answer.size() && !answer.empty() && answer.back() == '\r') answer.pop_back();
    if (answer.size() > CON_ANSWER_MAX) answer.resize(CON_ANSWER_MAX + 1);
    if (quiet) console_show_input();
}

int read_char() {
    con_flush();
    int c = answer_char();
    return c == EOF ? -1 : c;
}

void trim_right(std::string& text) {
    std::size_t n = text.size();
    while (n > 0 && text[n - 1] == ' ') --n;
    text.resize(n);
}

void pad_right(std::string& text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
}

}  // namespace vantrel
