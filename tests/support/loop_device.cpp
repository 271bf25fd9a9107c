/*
 * Builds a real NTFS volume by running shell commands: it checks that losetup and mkntfs exist,
 * makes a sparse file of the requested size with truncate in the object's temporary folder,
 * formats it with mkntfs, and attaches it read-only with losetup. Each step that fails sets a skip
 * reason and ends the constructor early, so `device()` stays empty. The destructor detaches the
 * device only when a name was read.
 */
#include "support/loop_device.h"

#include <cstdlib>
#include <fstream>

namespace kestrilo::testing {
namespace {

// Wraps the text in single quotes for sh; each single quote inside becomes '\'' (close, escaped
// quote, reopen), so it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// True only when std::system reports a zero wait status; a nonzero exit and a shell that could not
// run both count as failure.
bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace

LoopDevice::LoopDevice(std::uint64_t bytes, const std::string& label) {
    if (!run("command -v losetup >/dev/null 2>&1 && command -v mkntfs >/dev/null 2>&1")) {
        skip_reason_ = "losetup or mkntfs is not installed";
        return;
    }
    const std::string image = (dir_ / "loop.img").string();
    if (!run("truncate -s " + std::to_string(bytes) + " " + shell_quoted(image) + " && mkntfs -q -F -f -L " +
             shell_quoted(label) + " " + shell_quoted(image) + " >/dev/null 2>&1")) {
        skip_reason_ = "mkntfs could not make the image";
        return;
    }
    const std::string name_file = (dir_ / "device").string();
    if (!run("losetup -f -r --show " + shell_quoted(image) + " > " + shell_quoted(name_file) + " 2>/dev/null")) {
        skip_reason_ = "no loop device can be attached here (needs root and /dev/loop-control)";
        return;
    }
    // losetup --show wrote the device name into the file; extraction stops at whitespace, so the
    // trailing newline is dropped.
    std::ifstream(name_file) >> device_;
    if (device_.empty()) skip_reason_ = "losetup named no device";
}

LoopDevice::~LoopDevice() {
    // The folder holding the image is removed later, with dir_, because members are destroyed
    // after the destructor body runs.
    if (!device_.empty()) run("losetup -d " + shell_quoted(device_) + " 2>/dev/null");
}

}  // namespace kestrilo::testing
