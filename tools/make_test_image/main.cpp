// make_test_image IMAGE MANIFEST
//
// Fills an mkntfs-formatted image through libntfs-3g with a fixed tree of
// folders and files, deletes some of them the way a driver does, zeros the
// clusters of one deleted file, then reads the image back on its own (without
// the library) to check every claim it writes into MANIFEST: which records are
// deleted, their names, sizes, runs and content hashes, and where a carver
// finds the planted JPEG, PNG, PDF, ZIP, GIF and BMP files and the pictures for
// the window's previews, and how large it will judge them. Every byte is deterministic, so the image is the same on
// each run.
#include "content.h"
#include "disk_image.h"
#include "json_writer.h"
#include "ntfs_writer.h"
#include "sha256.h"
#include "utf.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t kRootRecord = 5;
constexpr std::uint32_t kExpectedClusterSize = 4096;
constexpr std::size_t kFragmentedMinRuns = 3;

enum class Fate {
    live,
    deleted,
    zeroed,  // deleted, then its clusters overwritten with zeros
};

// What a carver looks for: the magic at the start and, for all but BMP, the
// footer whose start plus `extra` bytes ends the file.
struct Signature {
    const char* type;
    Bytes magic;
    Bytes footer;
    std::uint64_t extra;
};

const std::array<Signature, 7>& signatures() {
    static const std::array<Signature, 7> table = {{
        {"JPG", {0xFF, 0xD8, 0xFF}, {0xFF, 0xD9}, 2},
        {"PNG", {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}, {0x49, 0x45, 0x4E, 0x44}, 8},
        {"PDF", {0x25, 0x50, 0x44, 0x46, 0x2D}, {0x25, 0x25, 0x45, 0x4F, 0x46}, 5},
        {"ZIP", {0x50, 0x4B, 0x03, 0x04}, {0x50, 0x4B, 0x05, 0x06}, 22},
        {"GIF", {0x47, 0x49, 0x46, 0x38}, {0x00, 0x3B}, 2},
        {"BMP", {0x42, 0x4D}, {}, 0},
        {"MP4", {0x00, 0x00, 0x00, 0x18, 0x66, 0x74, 0x79, 0x70}, {}, 0},
    }};
    return table;
}

const Signature& signature(std::string_view type) {
    for (const Signature& s : signatures()) {
        if (type == s.type) {
            return s;
        }
    }
    std::abort();  // only called with the types in the table
}

// The signature whose magic starts at `at`, if any.
const Signature* magic_at(std::span<const std::uint8_t> bytes, std::size_t at) {
    static const std::array<bool, 256> leads = [] {
        std::array<bool, 256> table{};
        for (const Signature& s : signatures()) {
            table[s.magic[0]] = true;
        }
        return table;
    }();
    if (at >= bytes.size() || !leads[bytes[at]]) {
        return nullptr;
    }
    for (const Signature& s : signatures()) {
        // The last byte first: it turns away the long runs of zeros cheaply.
        if (at + s.magic.size() <= bytes.size() && bytes[at + s.magic.size() - 1] == s.magic.back() &&
            std::equal(s.magic.begin(), s.magic.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at))) {
            return &s;
        }
    }
    return nullptr;
}

struct Entry {
    std::string path;  // from the root, "/" separated; "/" is the root
    std::string name;
    std::size_t parent = 0;  // index of the parent folder in the entry list
    bool folder = false;
    Fate fate = Fate::live;
    std::uint64_t record = 0;
    Bytes content;
    const char* carve_type = nullptr;  // set for the planted carving targets and the pictures
    bool picture = false;              // listed under "pictures", not "carve_targets"
    DiskRecord disk;                   // the record as read back from the image
    std::uint64_t carve_offset = 0;
    std::uint64_t carved_size = 0;
};

bool deleted(const Entry& e) {
    return e.fate != Fate::live;
}

// FNV-1a of the path seeds each file's generator, so one file's content does
// not depend on which files were made before it.
Rng rng_for(std::string_view path) {
    std::uint64_t h = 0xCBF29CE484222325ULL;
    for (const char c : path) {
        h = (h ^ static_cast<std::uint8_t>(c)) * 0x100000001B3ULL;
    }
    return Rng{h};
}

using Maker = std::function<Bytes(Rng&)>;

Maker text(std::size_t n) {
    return [n](Rng& rng) { return lowercase_text(rng, n); };
}

Maker chinese(std::size_t n) {
    return [n](Rng& rng) { return chinese_text(rng, n); };
}

Maker binary(std::size_t n) {
    return [n](Rng& rng) { return clean_bytes(rng, n); };
}

// Builds the tree through the writer, remembering every entry it makes.
class Tree {
public:
    explicit Tree(NtfsWriter& writer) : writer_(writer) {
        Entry root;
        root.path = "/";
        root.name = ".";
        root.folder = true;
        root.record = kRootRecord;
        entries_.push_back(std::move(root));
    }

    std::size_t root() const { return 0; }

    std::size_t folder(std::size_t parent, std::string_view name, Fate fate) {
        return add(parent, name, true, fate, {}, nullptr);
    }

    std::size_t file(std::size_t parent, const std::string& name, Fate fate, const Maker& make,
                     const char* carve_type = nullptr) {
        const std::size_t index = add(parent, name, false, fate, make, carve_type);
        if (ok()) {
            check(writer_.write(entries_[index].record, 0, entries_[index].content));
        }
        return index;
    }

    // A picture for the window's previews: carved like a carving target and
    // checked the same way, but listed apart from the targets.
    std::size_t picture(std::size_t parent, const std::string& name, const Maker& make, const char* type) {
        const std::size_t index = file(parent, name, Fate::deleted, make, type);
        entries_[index].picture = true;
        return index;
    }

    // A file that has to fill holes, as on a well-used volume: a row of
    // slot files, a ballast file that takes every free cluster, every other
    // slot (in cluster order) cut to nothing so that its clusters are the only
    // free ones, the file written into them, and the ballast emptied again.
    // Slots and ballast stay as live files; no deleted record is overwritten.
    void fragmented(std::size_t parent, std::string_view name, Fate fate, std::size_t holes,
                    std::size_t hole_bytes, const Maker& make) {
        const std::size_t target = add(parent, name, false, fate, make, nullptr);
        std::vector<std::pair<std::int64_t, std::size_t>> slots;  // first cluster, entry
        for (std::size_t i = 0; i < 2 * holes + 1 && ok(); ++i) {
            const std::size_t slot = file(parent, "slot-" + std::to_string(i) + ".bin", Fate::live, binary(hole_bytes));
            if (ok()) {
                auto lcn = writer_.first_cluster(entries_[slot].record);
                check(lcn);
                slots.emplace_back(lcn.value_or(0), slot);
            }
        }
        const std::size_t ballast = add(parent, "ballast.bin", false, Fate::live, {}, nullptr);
        if (ok()) {
            check(writer_.fill_free_space(entries_[ballast].record));
        }
        std::sort(slots.begin(), slots.end());
        for (std::size_t i = 1; i < slots.size() && ok(); i += 2) {
            Entry& slot = entries_[slots[i].second];
            check(writer_.truncate(slot.record, 0));
            slot.content.clear();
        }
        // One cluster per write: the library refuses larger requests once
        // the volume is this full, and each single cluster goes to the next
        // hole after the last one.
        const Bytes& content = entries_[target].content;
        for (std::size_t done = 0; done < content.size() && ok(); done += kExpectedClusterSize) {
            const std::size_t n = std::min<std::size_t>(kExpectedClusterSize, content.size() - done);
            check(writer_.write(entries_[target].record, done, std::span(content).subspan(done, n)));
        }
        if (ok()) {
            check(writer_.truncate(entries_[ballast].record, 0));
        }
    }

    // Deletes the entries marked for it, children before their folders.
    void delete_marked() {
        for (std::size_t i = entries_.size(); ok() && i-- > 1;) {
            const Entry& e = entries_[i];
            if (deleted(e)) {
                check(writer_.remove(entries_[e.parent].record, e.record, utf8_to_utf16(e.name), e.path));
            }
        }
    }

    bool ok() const { return !error_; }
    const std::string& error() const { return *error_; }
    std::vector<Entry>& entries() { return entries_; }

private:
    std::size_t add(std::size_t parent, std::string_view name, bool is_folder, Fate fate, const Maker& make,
                    const char* carve_type) {
        const Entry& dir = entries_[parent];
        Entry e;
        e.path = (parent == root() ? "" : dir.path) + "/" + std::string(name);
        e.name = name;
        e.parent = parent;
        e.folder = is_folder;
        e.fate = fate;
        e.carve_type = carve_type;
        if (make) {
            Rng rng = rng_for(e.path);
            e.content = make(rng);
        }
        if (ok()) {
            auto record = writer_.create(dir.record, utf8_to_utf16(name), is_folder);
            if (record) {
                e.record = *record;
            } else {
                error_ = record.error();
            }
        }
        entries_.push_back(std::move(e));
        return entries_.size() - 1;
    }

    std::size_t append(std::size_t index, std::size_t done, std::size_t chunk) {
        const Entry& e = entries_[index];
        const std::size_t n = std::min(chunk, e.content.size() - done);
        if (n > 0 && ok()) {
            check(writer_.write(e.record, done, std::span(e.content).subspan(done, n)));
        }
        return done + n;
    }

    template <typename T>
    void check(const std::expected<T, std::string>& result) {
        if (!result && ok()) {
            error_ = result.error();
        }
    }

    NtfsWriter& writer_;
    std::vector<Entry> entries_;
    std::optional<std::string> error_;
};

// The tree: four levels of folders, deleted folders (one inside another),
// resident and non-resident files, Chinese names, a fragmented file, the six
// carving targets and one file whose clusters get zeroed.
void build_tree(Tree& t) {
    const std::size_t docs = t.folder(t.root(), "Documents", Fate::live);
    t.file(docs, "readme.txt", Fate::live, text(310));
    t.file(docs, "meeting-notes.txt", Fate::deleted, text(420));
    t.file(docs, "empty.txt", Fate::deleted, text(0));
    t.file(docs, "old-backup.bin", Fate::zeroed, binary(65536));

    const std::size_t projects = t.folder(docs, "Projects", Fate::live);
    const std::size_t year = t.folder(projects, "2024", Fate::live);
    const std::size_t quarter = t.folder(year, "Q3", Fate::live);
    t.file(quarter, "summary.txt", Fate::deleted, text(356));
    t.file(quarter, "dataset.csv", Fate::deleted, text(262267));
    t.file(quarter, "plan.txt", Fate::live, text(205));
    t.file(year, "keep-archive.bin", Fate::live, binary(153600));

    const std::size_t drafts = t.folder(projects, "old-drafts", Fate::deleted);
    t.file(drafts, "draft-1.txt", Fate::deleted, text(288));
    t.file(drafts, "draft-2.log", Fate::deleted, text(307255));
    const std::size_t scraps = t.folder(drafts, "scraps", Fate::deleted);
    t.file(scraps, "scrap.txt", Fate::deleted, text(199));

    const std::size_t photos = t.folder(t.root(), "照片", Fate::live);
    const std::size_t trip = t.folder(photos, "旅行", Fate::live);
    t.file(trip, "海边日记.txt", Fate::deleted, chinese(402));
    t.file(trip, "行程表.dat", Fate::deleted, binary(204807));
    t.file(trip, "相册说明.txt", Fate::live, chinese(240));
    const std::size_t temp = t.folder(photos, "临时文件夹", Fate::deleted);
    t.file(temp, "草稿.txt", Fate::deleted, chinese(330));

    const std::size_t media = t.folder(t.root(), "Media", Fate::live);
    t.file(media, "photo.jpg", Fate::deleted, [](Rng& r) { return make_jpeg(r, 41000); }, "JPG");
    t.file(media, "diagram.png", Fate::deleted, [](Rng&) { return make_png(120, 90); }, "PNG");
    t.file(media, "manual.pdf", Fate::deleted, [](Rng& r) { return make_pdf(r, 30000); }, "PDF");
    t.file(media, "bundle.zip", Fate::deleted, [](Rng& r) { return make_zip(r, 45000); }, "ZIP");
    t.file(media, "banner.gif", Fate::deleted, [](Rng& r) { return make_gif(r, 28000); }, "GIF");
    t.file(media, "scan.bmp", Fate::deleted, [](Rng&) { return make_bmp(100, 80); }, "BMP");

    const std::size_t fragments = t.folder(t.root(), "Fragments", Fate::live);
    t.fragmented(fragments, "fragmented.bin", Fate::deleted, 5, 16384, binary(5 * 16384 - 3000));

    t.file(t.root(), "todo.txt", Fate::deleted, text(333));
    t.file(t.root(), "年度报告.txt", Fate::deleted, chinese(122880));

    // Made last, so that nothing above moves: pictures larger than the page's
    // 32 KiB text preview, and one larger than the 1 MiB a preview holds.
    const std::size_t pictures = t.folder(t.root(), "Pictures", Fate::live);
    t.picture(pictures, "chart.png", [](Rng&) { return make_png(200, 150); }, "PNG");
    t.picture(pictures, "poster.gif", [](Rng& r) { return make_gif(r, 60000); }, "GIF");
    t.picture(pictures, "sketch.bmp", [](Rng&) { return make_bmp(200, 150); }, "BMP");
    t.picture(pictures, "panorama.png", [](Rng&) { return make_png(640, 560); }, "PNG");
}

// Reads each entry's record back and checks it against what was written.
std::expected<void, std::string> check_records(const DiskImage& image, std::vector<Entry>& entries) {
    for (Entry& e : entries) {
        auto rec = image.record(e.record);
        if (!rec) {
            return std::unexpected(e.path + ": record " + std::to_string(e.record) + ": " + rec.error());
        }
        e.disk = *rec;
        const DiskRecord& d = e.disk;
        const auto fail = [&](const std::string& why) { return std::unexpected(e.path + ": " + why); };
        if (d.in_use == deleted(e)) {
            return fail(deleted(e) ? "record still in use after delete" : "record not in use");
        }
        if (d.folder != e.folder) {
            return fail("folder flag differs");
        }
        if (e.record == kRootRecord) {
            continue;
        }
        if (d.name != e.name || d.parent != entries[e.parent].record) {
            return fail("name or parent differs");
        }
        if (e.folder) {
            continue;
        }
        if (!d.has_data || d.data_size != e.content.size()) {
            return fail("data size differs");
        }
        const Bytes stored = d.resident ? d.resident_value : image.read_runs(d.runs, d.data_size);
        if (stored != e.content) {
            return fail("content differs");
        }
    }
    return {};
}

// Every deleted file record with a name a scanner would list must be in the
// manifest, so tests can expect exactly these rows.
std::expected<void, std::string> check_no_other_deleted_files(const DiskImage& image,
                                                              const std::vector<Entry>& entries) {
    std::set<std::uint64_t> known;
    for (const Entry& e : entries) {
        if (deleted(e) && !e.folder) {
            known.insert(e.record);
        }
    }
    for (std::uint64_t n = 0; n < image.record_count(); ++n) {
        auto rec = image.record(n);
        if (!rec || rec->in_use || rec->folder || rec->base_ref != 0 || !rec->name) {
            continue;
        }
        const std::string& name = *rec->name;
        if (name == "." || name.starts_with('$') || known.contains(n)) {
            continue;
        }
        return std::unexpected("deleted record " + std::to_string(n) + " (" + name + ") is not planned");
    }
    return {};
}

std::expected<void, std::string> zero_clusters(DiskImage& image, const std::string& path,
                                               const std::vector<Entry>& entries) {
    for (const Entry& e : entries) {
        if (e.fate != Fate::zeroed) {
            continue;
        }
        if (e.disk.resident || e.disk.runs.empty()) {
            return std::unexpected(e.path + ": only a non-resident file can have its clusters zeroed");
        }
        if (auto zeroed = image.zero_runs(path, e.disk.runs); !zeroed) {
            return zeroed;
        }
        const Bytes now = image.read_runs(e.disk.runs, e.disk.data_size);
        if (std::any_of(now.begin(), now.end(), [](std::uint8_t b) { return b != 0; })) {
            return std::unexpected(e.path + ": clusters not zero after zeroing");
        }
    }
    return {};
}

// Checks each carving target the way a carver will meet it: one run from a
// cluster boundary, its magic at the start and no other magic inside, and a
// carved size (from the footer search or the BMP header) equal to the file.
std::expected<void, std::string> check_carve_targets(const DiskImage& image, std::vector<Entry>& entries) {
    for (Entry& e : entries) {
        if (e.carve_type == nullptr) {
            continue;
        }
        const auto fail = [&](const std::string& why) { return std::unexpected(e.path + ": " + why); };
        if (e.disk.resident || e.disk.runs.size() != 1) {
            return fail("a carving target must lie in one run");
        }
        const Signature& sig = signature(e.carve_type);
        if (magic_at(e.content, 0) != &sig) {
            return fail("does not start with its magic");
        }
        for (std::size_t i = 1; i < e.content.size(); ++i) {
            if (const Signature* other = magic_at(e.content, i)) {
                return fail(std::string("stray ") + other->type + " magic at byte " + std::to_string(i));
            }
        }
        e.carve_offset = e.disk.runs[0].lcn * image.cluster_size();
        std::optional<std::uint64_t> size;
        if (sig.footer.empty()) {
            const Bytes& b = image.bytes();
            const std::uint64_t header_size = static_cast<std::uint64_t>(b[e.carve_offset + 2]) |
                                              static_cast<std::uint64_t>(b[e.carve_offset + 3]) << 8 |
                                              static_cast<std::uint64_t>(b[e.carve_offset + 4]) << 16 |
                                              static_cast<std::uint64_t>(b[e.carve_offset + 5]) << 24;
            if (header_size >= 15) {
                size = header_size;
            }
        } else {
            size = image.carved_size_by_footer(e.carve_offset, sig.footer, sig.extra);
        }
        if (size != e.content.size()) {
            return fail("carved size would be " + (size ? std::to_string(*size) : std::string("unknown")) +
                        ", not the file's " + std::to_string(e.content.size()));
        }
        e.carved_size = *size;
    }
    return {};
}

void write_runs(JsonWriter& j, const std::vector<DiskRun>& runs) {
    j.begin_array();
    for (const DiskRun& r : runs) {
        j.begin_object();
        j.key("lcn");
        j.value(r.lcn);
        j.key("clusters");
        j.value(r.clusters);
        j.end_object();
    }
    j.end_array();
}

std::string manifest_json(const std::string& image_name, const DiskImage& image, const std::vector<Entry>& entries) {
    const auto parent_name = [&](const Entry& e) { return entries[e.parent].name; };
    JsonWriter j;
    j.begin_object();
    j.key("image");
    j.value(image_name);
    j.key("image_size");
    j.value(static_cast<std::uint64_t>(image.bytes().size()));
    j.key("sector_size");
    j.value(std::uint64_t{image.sector_size()});
    j.key("cluster_size");
    j.value(std::uint64_t{image.cluster_size()});
    j.key("mft_record_size");
    j.value(std::uint64_t{image.record_size()});
    j.key("total_clusters");
    j.value(image.total_clusters());
    j.key("mft_lcn");
    j.value(image.mft_lcn());
    j.key("mft_records");
    j.value(image.record_count());

    j.key("deleted_files");
    j.begin_array();
    for (const Entry& e : entries) {
        if (!deleted(e) || e.folder) {
            continue;
        }
        j.begin_object();
        j.key("path");
        j.value(e.path);
        j.key("name");
        j.value(e.name);
        j.key("parent");
        j.value(parent_name(e));
        j.key("size");
        j.value(static_cast<std::uint64_t>(e.content.size()));
        j.key("record");
        j.value(e.record);
        j.key("sha256");
        j.value(sha256_hex(e.content));
        j.key("resident");
        j.value(e.disk.resident);
        j.key("runs");
        write_runs(j, e.disk.runs);
        j.key("zeroed");
        j.value(e.fate == Fate::zeroed);
        j.key("modified");
        j.value(e.disk.modified ? format_ntfs_time(*e.disk.modified) : std::string());
        j.end_object();
    }
    j.end_array();

    j.key("deleted_folders");
    j.begin_array();
    for (const Entry& e : entries) {
        if (deleted(e) && e.folder) {
            j.begin_object();
            j.key("path");
            j.value(e.path);
            j.key("name");
            j.value(e.name);
            j.key("parent");
            j.value(parent_name(e));
            j.key("record");
            j.value(e.record);
            j.end_object();
        }
    }
    j.end_array();

    j.key("live");
    j.begin_array();
    for (const Entry& e : entries) {
        if (!deleted(e) && e.record != kRootRecord) {
            j.begin_object();
            j.key("path");
            j.value(e.path);
            j.key("record");
            j.value(e.record);
            j.key("folder");
            j.value(e.folder);
            j.end_object();
        }
    }
    j.end_array();

    const auto planted = [&](bool pictures) {
        j.begin_array();
        for (const Entry& e : entries) {
            if (e.carve_type == nullptr || e.picture != pictures) {
                continue;
            }
            j.begin_object();
            j.key("type");
            j.value(e.carve_type);
            j.key("path");
            j.value(e.path);
            j.key("record");
            j.value(e.record);
            j.key("deleted");
            j.value(deleted(e));
            j.key("offset");
            j.value(e.carve_offset);
            j.key("carved_size");
            j.value(e.carved_size);
            j.key("sha256");
            j.value(sha256_hex(std::span(image.bytes()).subspan(e.carve_offset, e.carved_size)));
            j.end_object();
        }
        j.end_array();
    };
    j.key("carve_targets");
    planted(false);
    j.key("pictures");
    planted(true);
    j.end_object();
    return j.text() + "\n";
}

std::expected<void, std::string> run(const std::string& image_path, const std::string& manifest_path) {
    auto writer = NtfsWriter::mount(image_path);
    if (!writer) {
        return std::unexpected(writer.error());
    }
    Tree tree(*writer);
    build_tree(tree);
    tree.delete_marked();
    if (!tree.ok()) {
        return std::unexpected(tree.error());
    }
    if (auto unmounted = writer->unmount(); !unmounted) {
        return unmounted;
    }
    std::vector<Entry>& entries = tree.entries();

    auto image = DiskImage::load(image_path);
    if (!image) {
        return std::unexpected(image.error());
    }
    if (image->cluster_size() != kExpectedClusterSize) {
        return std::unexpected("the image must have 4096-byte clusters");
    }
    for (auto step : {check_records, check_carve_targets}) {
        if (auto checked = step(*image, entries); !checked) {
            return checked;
        }
    }
    if (auto checked = check_no_other_deleted_files(*image, entries); !checked) {
        return checked;
    }
    const auto fragmented = std::find_if(entries.begin(), entries.end(),
                                         [](const Entry& e) { return e.name == "fragmented.bin"; });
    if (fragmented->disk.runs.size() < kFragmentedMinRuns) {
        return std::unexpected("fragmented.bin has only " + std::to_string(fragmented->disk.runs.size()) + " runs");
    }
    if (auto zeroed = zero_clusters(*image, image_path, entries); !zeroed) {
        return zeroed;
    }

    const std::string image_name = image_path.substr(image_path.find_last_of('/') + 1);
    std::ofstream manifest(manifest_path, std::ios::binary | std::ios::trunc);
    manifest << manifest_json(image_name, *image, entries);
    manifest.close();
    if (!manifest) {
        return std::unexpected("cannot write " + manifest_path);
    }

    const auto count = [&](auto pred) { return std::count_if(entries.begin(), entries.end(), pred); };
    std::printf("%s: %zd deleted files, %zd deleted folders, %zd live entries, fragmented.bin in %zu runs\n",
                image_name.c_str(), count([](const Entry& e) { return deleted(e) && !e.folder; }),
                count([](const Entry& e) { return deleted(e) && e.folder; }),
                count([](const Entry& e) { return !deleted(e); }) - 1, fragmented->disk.runs.size());
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_test_image IMAGE MANIFEST\n"
                             "  IMAGE: an empty NTFS image made by mkntfs with 4096-byte clusters\n");
        return 2;
    }
    if (auto done = run(argv[1], argv[2]); !done) {
        std::fprintf(stderr, "make_test_image: %s\n", done.error().c_str());
        return 1;
    }
    return 0;
}
