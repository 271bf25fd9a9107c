#include <gtest/gtest.h>

#include <cstring>

#include "ntfs/byte_reader.h"
#include "ntfs/ntfs.h"
#include "support/image_builder.h"

namespace kestrilo::testing {
namespace {

using ntfs::DataRun;

std::expected<ntfs::MftRecord, std::string> parse(Bytes bytes, std::uint32_t size = 1024) {
    return ntfs::parse_file_record(bytes, 7, size);
}

TEST(FileRecord, ReadsTheFieldsOfAFile) {
    Bytes content = bytes_of("hello");
    auto record = parse(RecordBuilder()
                            .in_use(false)
                            .sequence(9)
                            .standard_information(111)
                            .file_name(0x0005'0000'0000'0026ull, "report.docx", 222)
                            .resident_data(content)
                            .build());
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(record->record_number, 7u);
    EXPECT_EQ(record->sequence, 9);
    EXPECT_FALSE(record->in_use);
    EXPECT_FALSE(record->is_dir);
    EXPECT_EQ(record->base_ref, 0u);
    EXPECT_EQ(record->parent_ref, 0x26u);  // sequence bits above 48 dropped
    EXPECT_EQ(record->si_modified, 111u);
    EXPECT_EQ(record->fn_modified, 222u);
    EXPECT_EQ(record->name, "report.docx");
    EXPECT_EQ(record->data_size, 5u);
    EXPECT_EQ(record->resident, content);
    EXPECT_TRUE(record->runs.empty());
}

TEST(FileRecord, FlagsAndReferences) {
    auto folder = parse(RecordBuilder().in_use(true).directory(true).base_ref(42).build());
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->in_use);
    EXPECT_TRUE(folder->is_dir);
    EXPECT_EQ(folder->base_ref, 42u);
    EXPECT_FALSE(folder->name.has_value());
    EXPECT_FALSE(folder->resident.has_value());
    auto listed = parse(RecordBuilder().attribute_list().build());
    EXPECT_TRUE(listed->has_attribute_list);
}

TEST(FileRecord, Fixups) {
    // The builder protects both strides of a 1,024-byte record.
    Bytes record = RecordBuilder().update_sequence_number(0xBEEF).file_name(5, "x").build();
    EXPECT_EQ(record[510], std::byte{0xEF});
    EXPECT_EQ(record[1023], std::byte{0xBE});
    Bytes buffer = record;
    ASSERT_TRUE(ntfs::parse_file_record(buffer, 0, 1024));
    EXPECT_EQ(buffer[510], std::byte{0});  // mended in place
    EXPECT_EQ(buffer[1022], std::byte{0});

    Bytes broken = record;
    broken[1022] = std::byte{0x11};
    auto mismatch = ntfs::parse_file_record(broken, 0, 1024);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error(), "fixup mismatch at sector 1");
    EXPECT_EQ(broken[510], std::byte{0});  // the first stride stays mended

    // usa_count 1: nothing checked or mended.
    Bytes unchecked = RecordBuilder().usa(0x30, 1).build();
    unchecked[510] = std::byte{0x77};
    ASSERT_TRUE(ntfs::parse_file_record(unchecked, 0, 1024));
    EXPECT_EQ(unchecked[510], std::byte{0x77});

    // An array that would run past the record: the record is used as read.
    Bytes outside = RecordBuilder().build();
    put_u16(outside, 4, 1020);
    put_u16(outside, 6, 3);
    outside[1022] = std::byte{0x55};
    EXPECT_TRUE(ntfs::parse_file_record(outside, 0, 1024));

    // The stride is 512 bytes whatever the record: a 4,096-byte record has 8.
    Bytes large = RecordBuilder(4096).file_name(5, "big").build();
    ASSERT_TRUE(ntfs::parse_file_record(large, 0, 4096));
}

TEST(FileRecord, HeaderErrors) {
    using ntfs::RecordFaultKind;
    struct Case {
        const char* name;
        Bytes bytes;
        RecordFaultKind fault;
        std::string error;
    };
    Bytes bad_offset = RecordBuilder().usa(0x30, 1).build();
    put_u16(bad_offset, 0x14, 40);
    Bytes offset_past = RecordBuilder().usa(0x30, 1).build();
    put_u16(offset_past, 0x14, 1024);
    const Case cases[] = {
        {"short", Bytes(47), RecordFaultKind::TooShort, "record too short"},
        {"BAAD", RecordBuilder().signature("BAAD").build(), RecordFaultKind::BadRecord, "bad record"},
        {"zeros", Bytes(1024), RecordFaultKind::NotFileRecord, "not a FILE record"},
        {"INDX", RecordBuilder().signature("INDX").build(), RecordFaultKind::NotFileRecord,
         "not a FILE record"},
        {"first attribute below 48", bad_offset, RecordFaultKind::BadAttributeOffset,
         "bad attribute offset"},
        {"first attribute past the buffer", offset_past, RecordFaultKind::BadAttributeOffset,
         "bad attribute offset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes header_bytes = c.bytes;
        auto header = ntfs::parse_record_header(header_bytes, 1024);
        ASSERT_FALSE(header);
        EXPECT_EQ(header.error().kind, c.fault);
        EXPECT_EQ(ntfs::record_fault_text(header.error()), c.error);
        auto record = parse(c.bytes);
        ASSERT_FALSE(record);
        EXPECT_EQ(record.error(), c.error);
    }
    // The stride of a mismatch travels with the fault into its text.
    Bytes torn = RecordBuilder(4096).build();
    torn[3 * 512 + 510] ^= std::byte{0xFF};
    auto fault = ntfs::parse_record_header(torn, 4096);
    ASSERT_FALSE(fault);
    EXPECT_EQ(fault.error(), (ntfs::RecordFault{RecordFaultKind::FixupMismatch, 3}));
    EXPECT_EQ(ntfs::record_fault_text(fault.error()), "fixup mismatch at sector 3");
}

TEST(FileRecord, LastFileNameWinsFieldByField) {
    auto two = parse(RecordBuilder().file_name(5, "FIRST~1.TXT", 10).file_name(6, "first.txt", 20).build());
    EXPECT_EQ(two->name, "first.txt");
    EXPECT_EQ(two->parent_ref, 6u);
    EXPECT_EQ(two->fn_modified, 20u);

    auto unnamed_second = parse(RecordBuilder().file_name(5, "kept.txt", 10).file_name(6, "", 20).build());
    EXPECT_EQ(unnamed_second->name, "kept.txt");
    EXPECT_EQ(unnamed_second->parent_ref, 6u);
    EXPECT_EQ(unnamed_second->fn_modified, 20u);
}

TEST(FileRecord, DataStreams) {
    Bytes value = bytes_of("stream");
    auto named_only = parse(RecordBuilder().resident_data(value, "Zone.Identifier").build());
    EXPECT_FALSE(named_only->resident.has_value());
    EXPECT_EQ(named_only->data_size, 0u);

    auto empty = parse(RecordBuilder().resident_data({}).build());
    ASSERT_TRUE(empty->resident.has_value());
    EXPECT_TRUE(empty->resident->empty());
    EXPECT_EQ(empty->data_size, 0u);

    std::vector<DataRun> runs = {{100, 4}, {std::nullopt, 2}, {50, 1}};
    auto nonresident = parse(RecordBuilder().nonresident_data(runs, 20000).build());
    EXPECT_EQ(nonresident->runs, runs);
    EXPECT_EQ(nonresident->data_size, 20000u);
    EXPECT_FALSE(nonresident->resident.has_value());

    // The named stream is passed over; the unnamed one is the data.
    auto both = parse(RecordBuilder().nonresident_data(runs, 999, "ads").resident_data(value).build());
    EXPECT_TRUE(both->runs.empty());
    EXPECT_EQ(both->resident, value);

    // A resident $DATA after a non-resident one keeps the runs.
    auto mixed = parse(RecordBuilder().nonresident_data(runs, 20000).resident_data(value).build());
    EXPECT_EQ(mixed->runs, runs);
    EXPECT_EQ(mixed->resident, value);
    EXPECT_EQ(mixed->data_size, value.size());
}

// What the parser does not read (the log sequence number, the record's own
// number, attribute ids, an unnamed stream's name offset 0, the other
// $FILE_NAME times and its sizes, the allocated size) leaves what it reads
// alone: the benchmark volumes' records fill all of it.
TEST(FileRecord, FieldsItDoesNotReadChangeNothing) {
    const Bytes content = bytes_of("resident content");
    const std::vector<DataRun> runs = {{100, 4}, {50, 1}};
    for (bool resident : {true, false}) {
        SCOPED_TRACE(resident ? "resident" : "non-resident");
        auto record_with = [&](bool filled) {
            RecordBuilder r;
            r.in_use(false).sequence(3).standard_information(111);
            if (filled) {
                r.log_sequence_number(0x0102'0304'0506'0708)
                    .record_number(7)
                    .attribute_ids(true)
                    .unnamed_name_offset_zero(true)
                    .file_name({.parent_ref = 0x0001'0000'0000'0026ull, .name = "report.docx",
                                .created = 222, .modified = 222, .record_changed = 333,
                                .accessed = 444, .allocated_size = 20480, .real_size = 20000});
            } else {
                r.file_name(0x0001'0000'0000'0026ull, "report.docx", 222);
            }
            if (resident) r.resident_data(content);
            else r.nonresident_data(runs, 20000, {}, filled ? std::optional<std::uint64_t>{20480} : std::nullopt);
            return r.build();
        };
        const Bytes plain_bytes = record_with(false);
        const Bytes filled_bytes = record_with(true);
        // The fields are where the on-disk table puts them: the header's, then
        // in the attributes at 0x38 ($STANDARD_INFORMATION, 0x48 bytes), 0x80
        // ($FILE_NAME, 0x70 bytes) and 0xF0 ($DATA).
        ntfs::LeReader filled_fields(filled_bytes);
        EXPECT_EQ(filled_fields.u64(0x08), 0x0102'0304'0506'0708u);
        EXPECT_EQ(filled_fields.u16(0x28), 3u);  // the next attribute id
        EXPECT_EQ(filled_fields.u32(0x2C), 7u);
        EXPECT_EQ(filled_fields.u16(0x80 + 0x0E), 1u);
        EXPECT_EQ(filled_fields.u16(0xF0 + 0x0E), 2u);
        EXPECT_EQ(filled_fields.u16(0xF0 + 0x0A), 0u);
        EXPECT_EQ(filled_fields.u64(0x80 + 0x18 + 0x20), 444u);
        EXPECT_NE(ntfs::LeReader(plain_bytes).u16(0xF0 + 0x0A), 0u);
        EXPECT_TRUE(filled_fields.ok());

        auto plain = parse(plain_bytes);
        auto filled = parse(filled_bytes);
        ASSERT_TRUE(plain) << plain.error();
        ASSERT_TRUE(filled) << filled.error();
        EXPECT_EQ(filled->sequence, plain->sequence);
        EXPECT_EQ(filled->in_use, plain->in_use);
        EXPECT_EQ(filled->parent_ref, plain->parent_ref);
        EXPECT_EQ(filled->si_modified, plain->si_modified);
        EXPECT_EQ(filled->fn_modified, plain->fn_modified);
        EXPECT_EQ(filled->name, plain->name);
        EXPECT_EQ(filled->data_size, plain->data_size);
        EXPECT_EQ(filled->runs, plain->runs);
        EXPECT_EQ(filled->resident, plain->resident);
    }
}

TEST(FileRecord, MalformedMappingPairsKeepTheSize) {
    Bytes record = RecordBuilder().nonresident_data(std::vector<DataRun>{{100, 4}}, 16384).build();
    // The pairs start at 0x40 in the data attribute; the attribute is the first.
    std::size_t pairs = 0x38 + 0x40;
    record[pairs] = std::byte{0x09};
    auto parsed = parse(record);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->data_size, 16384u);
    EXPECT_TRUE(parsed->runs.empty());
}

TEST(FileRecord, AttributeChainEndsSilently) {
    struct Case {
        const char* name;
        Bytes tail;
    };
    auto header = [](std::uint32_t type, std::uint32_t length) {
        Bytes b(16);
        put_u32(b, 0, type);
        put_u32(b, 4, length);
        return b;
    };
    const Case cases[] = {
        {"length 8", header(0x30, 8)},
        {"length 0 would loop", header(0x80, 0)},
        {"length past the record", header(0x80, 4096)},
        {"length near 2^32", header(0x80, 0xFFFFFFF8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = parse(RecordBuilder().file_name(5, "before.txt").raw_bytes(c.tail).build());
        ASSERT_TRUE(record) << record.error();
        EXPECT_EQ(record->name, "before.txt");
        EXPECT_FALSE(record->resident.has_value());
    }
}

TEST(FileRecord, ShortAttributeAtTheBufferEndIsNotReadPast) {
    // A 16-byte $DATA attribute that ends exactly at the end of a 64-byte buffer:
    // its value fields would lie outside the buffer.
    Bytes buffer(64);
    std::memcpy(buffer.data(), "FILE", 4);
    put_u16(buffer, 0x14, 48);
    put_u16(buffer, 0x16, 1);
    put_u32(buffer, 48, 0x80);
    put_u32(buffer, 52, 16);
    buffer[56] = std::byte{1};  // non-resident: fields up to 0x38 needed
    auto record = ntfs::parse_file_record(buffer, 3, 1024);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->data_size, 0u);
    buffer[56] = std::byte{0};  // resident: value offset at 0x14 lies outside too
    EXPECT_FALSE(ntfs::parse_file_record(buffer, 3, 1024)->resident.has_value());
}

TEST(FileRecord, ValuesThatDoNotFitAreIgnored) {
    // A $FILE_NAME whose name length claims more units than the attribute holds.
    Bytes record = RecordBuilder().file_name(5, "ab").build();
    record[0x38 + 0x18 + 0x40] = std::byte{200};
    auto parsed = parse(record);
    ASSERT_TRUE(parsed);
    EXPECT_FALSE(parsed->name.has_value());
    EXPECT_EQ(parsed->parent_ref, 5u);

    // A resident value whose length runs past the attribute.
    Bytes data = RecordBuilder().resident_data(bytes_of("abc")).build();
    put_u32(data, 0x38 + 0x10, 0x7FFFFFFF);
    EXPECT_FALSE(parse(data)->resident.has_value());
}

TEST(FileRecord, RandomBytesNeverReadOutside) {
    // Whatever the bytes, the parse ends with a record or an error; the
    // sanitizer build catches any read outside the buffer.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&] {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        return state;
    };
    for (int round = 0; round < 4000; ++round) {
        Bytes record = RecordBuilder().file_name(5, "seed").resident_data(bytes_of("x")).build();
        std::size_t flips = next() % 64;
        for (std::size_t i = 0; i < flips; ++i)
            record[next() % record.size()] = static_cast<std::byte>(next());
        if (round % 3 == 0) record.resize(48 + next() % 976);
        (void)ntfs::parse_file_record(record, 1, 1024);
    }
}

}  // namespace
}  // namespace kestrilo::testing
