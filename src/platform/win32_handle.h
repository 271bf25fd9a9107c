// What the Windows files of the platform share: <windows.h>, handles that
// close themselves, and texts between UTF-8 and the wide strings of the calls.
// Included only by *_windows.cpp.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

#include "platform/platform.h"
#include "platform/wide_text.h"

namespace kestrilo::platform::win32 {

// A HANDLE that is closed when the object goes; INVALID_HANDLE_VALUE and null
// are no handle.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept
        : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
    void reset() {
        if (valid()) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

inline HANDLE native(OsHandle handle) { return reinterpret_cast<HANDLE>(handle.value()); }
inline OsHandle wrap(HANDLE handle) { return OsHandle(reinterpret_cast<std::intptr_t>(handle)); }

// wchar_t is a UTF-16 unit on Windows.
inline std::wstring widen(std::string_view text) {
    const std::u16string wide = utf8_to_wide(text);
    return std::wstring(wide.begin(), wide.end());
}
inline std::string narrow(std::wstring_view wide, LoneSurrogates lone = LoneSurrogates::Keep) {
    return wide_to_utf8(std::u16string(wide.begin(), wide.end()), lone);
}

inline IoError last_error() { return IoError{static_cast<int>(GetLastError()), false}; }

}  // namespace kestrilo::platform::win32
