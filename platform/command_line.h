// Windows command lines: a child process receives one text, which its C runtime
// (or CommandLineToArgvW) splits into arguments again. Starting a copy of ourselves,
// elevated or not, must hand over every argument exactly, whatever spaces, quotes
// and backslashes it holds. These are pure functions, the same on every system, so
// that the rules are tested everywhere.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace upd::platform {

// Joins `args` into one command line by the standard rules: an argument without
// space, tab, newline, vertical tab or double quote (and not empty) goes as it is;
// any other is put in double quotes, with each double quote written as \" and the
// backslashes before a double quote (or before the closing quote) doubled.
// UTF-8 in, UTF-8 out.
std::string quote_windows_command_line(const std::vector<std::string>& args);

// Splits a command line the way the Microsoft C runtime splits the arguments after
// the program name: outside quotes, spaces and tabs separate arguments; 2n
// backslashes before a double quote give n backslashes and the quote opens or closes
// a quoted part; 2n+1 give n backslashes and a literal quote; other backslashes are
// literal; "" inside a quoted part is a literal quote.
std::vector<std::string> split_windows_command_line(std::string_view line);

}  // namespace upd::platform
