/*
 * Wraps libntfs-3g so a tool can build NTFS test images. mount opens a volume and returns a
 * move-only writer that owns it. Each other method opens the records it needs by number, works on
 * their unnamed data stream or folder index, and closes them before returning. Failures come back
 * as strings that carry errno's text. Call unmount when finished; otherwise the destructor
 * force-unmounts and drops any error.
 */
#include "ntfs_writer.h"

#include "ntfs3g_api.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Reads errno when called. Callers build the message in the return expression, which runs before
// local closers could change errno.
std::string failure(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Copies code units one for one, with no byte swapping.
std::vector<ntfschar> to_ntfs_name(const std::u16string& name) {
    // ntfschar is UTF-16 little-endian, the host's order on the targets here.
    return std::vector<ntfschar>(name.begin(), name.end());
}

struct InodeCloser {
    void operator()(ntfs_inode* inode) const { ntfs_inode_close(inode); }
};
using Inode = std::unique_ptr<ntfs_inode, InodeCloser>;

struct AttrCloser {
    void operator()(ntfs_attr* attr) const { ntfs_attr_close(attr); }
};
using Attr = std::unique_ptr<ntfs_attr, AttrCloser>;

}  // namespace

std::expected<NtfsWriter, std::string> NtfsWriter::mount(const std::string& image_path) {
    // Level 0 silences all library logging, so problems reach the caller only through the returned
    // strings.
    ntfs_log_set_levels(0);
    ntfs_volume* volume = ntfs_mount(image_path.c_str(), NTFS_MNT_NONE);
    if (volume == nullptr) {
        return std::unexpected(failure("cannot mount " + image_path));
    }
    return NtfsWriter(volume);
}

// The moved-from writer keeps a null volume, so its destructor does nothing. This matters because
// mount returns the writer by value inside std::expected.
NtfsWriter::NtfsWriter(NtfsWriter&& other) noexcept : volume_(other.volume_) {
    other.volume_ = nullptr;
}

NtfsWriter::~NtfsWriter() {
    if (volume_ != nullptr) {
        ntfs_umount(volume_, TRUE);
    }
}

// volume_ is cleared before unmounting, so the destructor never unmounts a second time, even when
// this call fails.
std::expected<void, std::string> NtfsWriter::unmount() {
    ntfs_volume* volume = volume_;
    volume_ = nullptr;
    if (ntfs_umount(volume, FALSE) != 0) {
        return std::unexpected(failure("unmount failed"));
    }
    return {};
}

std::expected<std::uint64_t, std::string> NtfsWriter::create(std::uint64_t parent, const std::u16string& name,
                                                             bool folder) {
    Inode dir(ntfs_inode_open(volume_, parent));
    if (!dir) {
        return std::unexpected(failure("cannot open folder record " + std::to_string(parent)));
    }
    const std::vector<ntfschar> uname = to_ntfs_name(name);
    // The 0 is the security id. The mode only decides whether the entry is a folder or a regular
    // file.
    ntfs_inode* inode = ntfs_create(dir.get(), 0, uname.data(), static_cast<u8>(uname.size()),
                                    folder ? S_IFDIR : S_IFREG);
    if (inode == nullptr) {
        return std::unexpected(failure("cannot create an entry in record " + std::to_string(parent)));
    }
    // The record number is read before closing, because the close frees the inode.
    const std::uint64_t record = inode->mft_no;
    // Closes the new record while its folder is still open. dir's closer closes the folder
    // afterwards.
    if (ntfs_inode_close_in_dir(inode, dir.get()) != 0) {
        return std::unexpected(failure("cannot close record " + std::to_string(record)));
    }
    return record;
}

std::expected<void, std::string> NtfsWriter::write(std::uint64_t record, std::uint64_t offset,
                                                   std::span<const std::uint8_t> bytes) {
    Inode inode(ntfs_inode_open(volume_, record));
    if (!inode) {
        return std::unexpected(failure("cannot open record " + std::to_string(record)));
    }
    {
        // The inner scope closes the attribute before the record is closed below.
        Attr data(ntfs_attr_open(inode.get(), AT_DATA, AT_UNNAMED, 0));
        if (!data) {
            return std::unexpected(failure("no data stream in record " + std::to_string(record)));
        }
        // ntfs_attr_pwrite may write less than asked, so the loop resumes at offset + done. For
        // example, with 10 bytes, if the first call writes 6, the next writes 4 at offset + 6. A
        // result of zero or less stops the loop.
        std::size_t done = 0;
        while (done < bytes.size()) {
            const s64 n = ntfs_attr_pwrite(data.get(), static_cast<s64>(offset + done),
                                           static_cast<s64>(bytes.size() - done), bytes.data() + done);
            if (n <= 0) {
                return std::unexpected(failure("cannot write record " + std::to_string(record)));
            }
            done += static_cast<std::size_t>(n);
        }
    }
    // The record is released and closed here so that a failing close is reported. The closer would
    // ignore the result.
    if (ntfs_inode_close(inode.release()) != 0) {
        return std::unexpected(failure("cannot close record " + std::to_string(record)));
    }
    return {};
}

std::expected<std::int64_t, std::string> NtfsWriter::first_cluster(std::uint64_t record) {
    Inode inode(ntfs_inode_open(volume_, record));
    if (!inode) {
        return std::unexpected(failure("cannot open record " + std::to_string(record)));
    }
    Attr data(ntfs_attr_open(inode.get(), AT_DATA, AT_UNNAMED, 0));
    // Resident data has no runlist. The whole runlist is mapped so rl is filled. A negative lcn in
    // the first run, such as a hole, counts as having no clusters.
    if (!data || !NAttrNonResident(data.get()) || ntfs_attr_map_whole_runlist(data.get()) != 0 ||
        data->rl == nullptr || data->rl[0].lcn < 0) {
        return std::unexpected("record " + std::to_string(record) + " has no clusters");
    }
    return data->rl[0].lcn;
}

std::expected<void, std::string> NtfsWriter::truncate(std::uint64_t record, std::uint64_t size) {
    Inode inode(ntfs_inode_open(volume_, record));
    if (!inode) {
        return std::unexpected(failure("cannot open record " + std::to_string(record)));
    }
    {
        Attr data(ntfs_attr_open(inode.get(), AT_DATA, AT_UNNAMED, 0));
        if (!data || ntfs_attr_truncate(data.get(), static_cast<s64>(size)) != 0) {
            return std::unexpected(failure("cannot truncate record " + std::to_string(record)));
        }
    }
    if (ntfs_inode_close(inode.release()) != 0) {
        return std::unexpected(failure("cannot close record " + std::to_string(record)));
    }
    return {};
}

std::expected<std::uint64_t, std::string> NtfsWriter::fill_free_space(std::uint64_t record) {
    Inode inode(ntfs_inode_open(volume_, record));
    if (!inode) {
        return std::unexpected(failure("cannot open record " + std::to_string(record)));
    }
    std::uint64_t added = 0;
    {
        Attr data(ntfs_attr_open(inode.get(), AT_DATA, AT_UNNAMED, 0));
        if (!data) {
            return std::unexpected(failure("no data stream in record " + std::to_string(record)));
        }
        // Big steps first, then single clusters for the last free ones.
        const std::vector<std::uint8_t> zeros(1U << 20, 0);
        // Each write appends at data_size, which moves forward after every write. With 4096-byte
        // clusters the steps are 1048576, 65536 and 4096 bytes, then 256 ends the loop.
        for (std::size_t step = zeros.size(); step >= volume_->cluster_size; step /= 16) {
            while (true) {
                const s64 n = ntfs_attr_pwrite(data.get(), data->data_size, static_cast<s64>(step), zeros.data());
                if (n <= 0) {
                    // ENOSPC ends the current step and moves to the next smaller one. Any other
                    // error aborts the fill.
                    if (errno != ENOSPC) {
                        return std::unexpected(failure("cannot fill record " + std::to_string(record)));
                    }
                    break;
                }
                added += static_cast<std::uint64_t>(n);
                // A short write means space ran out partway through this step.
                if (static_cast<std::size_t>(n) < step) {
                    break;
                }
            }
        }
    }
    if (ntfs_inode_close(inode.release()) != 0) {
        return std::unexpected(failure("cannot close record " + std::to_string(record)));
    }
    return added;
}

std::expected<void, std::string> NtfsWriter::remove(std::uint64_t parent, std::uint64_t record,
                                                    const std::u16string& name, const std::string& path) {
    // Both records are opened before the check, so if one open fails, the other's closer still
    // closes it.
    Inode dir(ntfs_inode_open(volume_, parent));
    Inode inode(ntfs_inode_open(volume_, record));
    if (!dir || !inode) {
        return std::unexpected(failure("cannot open " + path));
    }
    const std::vector<ntfschar> uname = to_ntfs_name(name);
    // ntfs_delete closes both inodes, whatever its outcome.
    if (ntfs_delete(volume_, path.c_str(), inode.release(), dir.release(), uname.data(),
                    static_cast<u8>(uname.size())) != 0) {
        // No closer runs for the released records, because ntfs_delete already closed them.
        return std::unexpected(failure("cannot delete " + path));
    }
    return {};
}
