// Writes files and folders into an NTFS image through libntfs-3g, so every
// record, index entry and bitmap bit is laid out by real NTFS code.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

struct _ntfs_volume;  // libntfs-3g's ntfs_volume

class NtfsWriter {
public:
    static std::expected<NtfsWriter, std::string> mount(const std::string& image_path);

    NtfsWriter(NtfsWriter&& other) noexcept;
    NtfsWriter& operator=(NtfsWriter&&) = delete;
    NtfsWriter(const NtfsWriter&) = delete;
    ~NtfsWriter();

    // Flushes everything to the image; the writer is unusable afterwards.
    std::expected<void, std::string> unmount();

    // Creates a file or folder in the folder with record number `parent` and
    // returns its record number.
    std::expected<std::uint64_t, std::string> create(std::uint64_t parent, const std::u16string& name,
                                                     bool folder);

    // Writes bytes into the unnamed data stream at `offset`; writing past the
    // end grows the file, allocating clusters where the library chooses.
    std::expected<void, std::string> write(std::uint64_t record, std::uint64_t offset,
                                           std::span<const std::uint8_t> bytes);

    // The first cluster of the file's data.
    std::expected<std::int64_t, std::string> first_cluster(std::uint64_t record);

    // Cuts or extends the data stream to `size` bytes; cut clusters go free.
    std::expected<void, std::string> truncate(std::uint64_t record, std::uint64_t size);

    // Appends zero clusters to the file until the volume has no free cluster
    // left; returns the bytes added.
    std::expected<std::uint64_t, std::string> fill_free_space(std::uint64_t record);

    // Deletes the way a driver does: the index entry goes, the clusters and
    // the record are marked free, the record keeps its attributes.
    std::expected<void, std::string> remove(std::uint64_t parent, std::uint64_t record,
                                            const std::u16string& name, const std::string& path);

private:
    explicit NtfsWriter(_ntfs_volume* volume) : volume_(volume) {}
    _ntfs_volume* volume_;
};
