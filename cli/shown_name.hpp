// How the companions show a file name (or any argument) in a message.
#pragma once

#include <string>

// How a name (or any argument) is shown in a message: valid UTF-8 as it is, except control
// characters (C0, DEL, C1), so a name can neither start a line of its own nor send a
// terminal a command. Those, and every byte that is not part of valid UTF-8, are shown as
// \xHH, and a backslash as \\, so the bytes of the name can always be told back.
std::string shown_name(const char* name);
