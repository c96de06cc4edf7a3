// Console and text helpers of the driver: all output goes through con_print,
// every answer through read_answer. Texts compare case-insensitively with
// text_equal_fold of common/fold.h, which folds the letters A to Z onto a to
// z and nothing else.
//
// The program's console texts are kept byte for byte on purpose, their odd
// line breaks ("\r\n" or a lone "\n" in front of a message), tabs and double
// spaces included: operators' scripts and the menu system's people read
// them as they have always been. Do not tidy them.
#ifndef VANTREL_DRIVER_CONSOLE_H
#define VANTREL_DRIVER_CONSOLE_H

#include <string>

#include "common/fold.h"

namespace vantrel {

// Writes the text up to its first '$' (or its end) to standard output, as
// the DOS display-string call does: at once, or, once con_hold was called,
// when the console's buffer is full, standard input is read (read_answer,
// read_char) or con_flush is called, with what waited before it. A console
// that refuses the text (gone, full) loses it, and con_lost tells.
void con_print(const char* text);
inline void con_print(const std::string& text) { con_print(text.c_str()); }
// Writes length bytes of text as they are, '$' and NUL included: for data
// such as a submenu name, which the program's own '$' rule must not cut.
// Lost text is lost as with con_print.
void con_print_data(const char* text, std::size_t length);
inline void con_print_data(const std::string& text) { con_print_data(text.data(), text.size()); }
// From now until the run ends, output waits in the console's buffer and
// goes out in large writes: for a command whose output is long and is read
// as a whole (the listing).
void con_hold();
// Writes what waits in the console's buffer. Every end of the run calls it
// before it asks con_lost.
void con_flush();
// True when some text of this run could not be written whole.
bool con_lost();
// Forgets lost text and drops what waits unwritten: for a harness that runs
// the program again in-process.
void con_reset();

// The longest answer kept; no text the program accepts is half as long.
constexpr std::size_t CON_ANSWER_MAX = 64;
// The most bytes of one line that are read: a longer line is judged by
// what was read, and the rest of it is left unread.
constexpr std::size_t CON_LINE_MAX = 4096;

// Reads one line of standard input into answer, without its line feed and
// without a carriage return in front of it. End of input before any
// character leaves an empty answer. When hidden is true and standard input
// is a terminal, the typed characters are not echoed. A line longer than
// CON_ANSWER_MAX characters is too long as a whole: answer then holds
// CON_ANSWER_MAX + 1 of its characters, longer than any name or password
// can be, and nothing more of it is stored.
void read_answer(std::string& answer, bool hidden = false);

// Reads one character of standard input; -1 at the end of input.
int read_char();

// Removes trailing spaces (the space character only).
void trim_right(std::string& text);
// Appends spaces until the text has width characters; longer texts keep
// their content.
void pad_right(std::string& text, std::size_t width);

}  // namespace vantrel

#endif
