// The scanner's user texts, in one place: the progress phases, the summary
// line of the counters, the fixed location of carved rows, and the frames of
// the JSON readers' errors.
#pragma once

namespace kestrilo::scan::messages {

// Progress phases: the walk's steps, its closing step, the carving's steps.
inline constexpr const char* kPhaseMft = "MFT";
inline constexpr const char* kPhaseClosing = "整理结果";
inline constexpr const char* kPhaseCarve = "签名扫描";

// How the walk located its records: by the fragment map or in a line.
inline constexpr const char* kLabelFragmentMap = "分片映射";
inline constexpr const char* kLabelLinear = "线性回退";

// Slots: mft_runs, the locating label, parsed, in_use, is_dir, base_ref,
// no_name, system_name, no_data, matched, listed, then the truncation suffix
// (empty when nothing was truncated).
inline constexpr const char* kSummary =
    "MFT 分片 {} / 寻址 {} / 解析 {} / 在用 {} / 目录 {} / 扩展 {} / 无文件名 {} / 系统名 {} / "
    "无数据(TRIM) {} / 符合条件 {} / 列出 {}{}";
// Slot: truncated.
inline constexpr const char* kTruncatedSuffix = " / 超出上限省略 {} 条";

// The `parent` of every carved row.
inline constexpr const char* kCarvedParent = "未分配空间";

// A record read back from the page that cannot be read, in the wording of a
// strict typed JSON reader. Slots: what was found, then what was expected.
inline constexpr const char* kInvalidType = "invalid type: {}, expected {}";
inline constexpr const char* kInvalidValue = "invalid value: {}, expected {}";
// Slot: the member's name.
inline constexpr const char* kMissingField = "missing field `{}`";

}  // namespace kestrilo::scan::messages
