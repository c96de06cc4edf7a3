#include "driver/console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <termios.h>
#include <unistd.h>

namespace vantrel {

void con_print(const char* text) {
    const char* end = text;
    while (*end != '\0' && *end != '$') ++end;
    std::size_t left = static_cast<std::size_t>(end - text);
    while (left > 0) {
        ssize_t w = ::write(STDOUT_FILENO, text, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;  // a closed or full console loses output, nothing more
        }
        text += w;
        left -= static_cast<std::size_t>(w);
    }
}

void read_answer(std::string& answer, bool hidden) {
    answer.clear();
    termios saved{};
    bool quiet = hidden && ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (quiet) {
        termios silent = saved;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    int c;
    bool line_end = false;
    while ((c = std::getchar()) != EOF) {
        if (c == '\n') {
            line_end = true;
            break;
        }
        answer.push_back(static_cast<char>(c));
    }
    if (line_end && !answer.empty() && answer.back() == '\r') answer.pop_back();
    if (quiet) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
}

int read_char() {
    int c = std::getchar();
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

namespace {
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool text_equal_fold(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

}  // namespace vantrel
