// Writing a whole file so that a failure leaves what was there before: the
// data goes to a new file beside it, which takes the name only once it is
// written and on disk.
#pragma once
#include <string>
#include <string_view>

#ifdef _WIN32
// windows.h names its own ReplaceFileW ReplaceFile with a macro; taking it in
// here first and dropping the macro keeps this function's name in every file
// (a later #include <windows.h> does nothing).
#include <windows.h>
#undef ReplaceFile
#endif

namespace platform {

// Replaces (or creates) the file at path (UTF-8) with data. Returns 0, or the
// errno value of the failure; then the file at path is as it was and no
// temporary file is left behind. A new file gets the usual rights (0666 less
// the umask; on Windows those the folder gives).
int ReplaceFile(const std::string& path, std::string_view data);

}  // namespace platform
