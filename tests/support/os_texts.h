// The system's text for a failure, as the program writes it ("… (os error
// N)"): each failure the tests provoke is named once here, with the code and
// words Linux gives and the code Windows gives. Windows' words are the
// system's own, and wine's differ from Windows', so there the words are asked
// of the system for the code: what the test holds is the code and the form.
#pragma once

#include <string>

#include "platform/platform.h"

namespace kestrilo::testing {

struct OsFailure {
    int linux_code;
    const char* linux_words;
    int windows_code;
};

inline int os_code(const OsFailure& failure) {
#if defined(_WIN32)
    return failure.windows_code;
#else
    return failure.linux_code;
#endif
}

inline std::string os_text(const OsFailure& failure) {
#if defined(_WIN32)
    return platform::io_error_text(platform::IoError{failure.windows_code, false});
#else
    return std::string(failure.linux_words) + " (os error " + std::to_string(failure.linux_code) + ")";
#endif
}

// Opening a file that is not there (ERROR_FILE_NOT_FOUND).
inline constexpr OsFailure kNoSuchFile{2, "No such file or directory", 2};
// Creating a file in a folder that is not there (ERROR_PATH_NOT_FOUND).
inline constexpr OsFailure kNoSuchFolder{2, "No such file or directory", 3};
// A read at an offset no file has (ERROR_INVALID_PARAMETER).
inline constexpr OsFailure kBadOffset{22, "Invalid argument", 87};
// A path with a NUL inside (ERROR_INVALID_NAME).
inline constexpr OsFailure kBadName{22, "Invalid argument", 123};
// Opening a folder as a file to write (ERROR_ACCESS_DENIED).
inline constexpr OsFailure kIsAFolder{21, "Is a directory", 5};
// A folder wanted where a file stands on the way (ERROR_DIRECTORY).
inline constexpr OsFailure kFileOnTheWay{20, "Not a directory", 267};
// A sector the disk cannot read (EIO; ERROR_CRC).
inline constexpr OsFailure kBadSector{5, "Input/output error", 23};
// A folder wanted where a file stands at the end (ERROR_ALREADY_EXISTS).
inline constexpr OsFailure kFileAtTheEnd{17, "File exists", 183};

}  // namespace kestrilo::testing
