// What the output files do alike on every system: their error text and how
// a file's handles and names move from one owner to another. Opening, writing,
// committing and discarding are the system's own (files_linux.cpp,
// files_windows.cpp).
#include "platform/platform.h"

#include <utility>

namespace kestrilo::platform {

std::string write_error_text(const WriteError& error) {
    if (error.wrote_nothing) return "failed to write whole buffer";
    return io_error_text(error.io);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, OsHandle{})),
      folder_handle_(std::exchange(other.folder_handle_, OsHandle{})),
      folder_path_(std::move(other.folder_path_)),
      temporary_name_(std::move(other.temporary_name_)),
      final_name_(std::move(other.final_name_)),
      position_(other.position_),
      ends_in_hole_(other.ends_in_hole_) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        discard();
        handle_ = std::exchange(other.handle_, OsHandle{});
        folder_handle_ = std::exchange(other.folder_handle_, OsHandle{});
        folder_path_ = std::move(other.folder_path_);
        temporary_name_ = std::move(other.temporary_name_);
        final_name_ = std::move(other.final_name_);
        position_ = other.position_;
        ends_in_hole_ = other.ends_in_hole_;
    }
    return *this;
}

OutputFile::~OutputFile() { discard(); }

}  // namespace kestrilo::platform
