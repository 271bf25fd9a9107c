// The recovery's user-facing texts, in one place.
#pragma once

namespace kestrilo::recover::messages {

// Slot: the I/O error's text.
inline constexpr const char* kReadClustersFailed = "读取数据簇失败: {}";

inline constexpr const char* kNoData = "没有读到任何数据";
// Names 512 bytes also when the head is shorter.
inline constexpr const char* kHeadCleared = "前 512 字节全为 0x00/0xFF，簇内容已被清零";
inline constexpr const char* kHeaderOk = "文件头校验通过";
// Slot: the lower-cased extension.
inline constexpr const char* kHeaderBad = "头部不是有效的 .{} 文件，簇内容可能已被覆盖";
inline constexpr const char* kTextOk = "文本内容可读";
inline constexpr const char* kTextBinary = "含大量控制字符，疑似被二进制数据覆盖";
inline constexpr const char* kPlainText = "可读文本，请预览确认";
inline constexpr const char* kNoSignature = "该类型无头部特征，请预览确认";
// Slots: the content's length, the file's size.
inline constexpr const char* kIncomplete = "数据簇记录不完整，只取回 {}/{} 字节";

inline constexpr const char* kTargetNotAbsolute = "目标目录必须是绝对路径";
// Slot: the source's path without its trailing separators.
inline constexpr const char* kTargetOnSource = "不能恢复到源盘 {}，请选另一块磁盘或U盘";
// Slots: the bytes the file would write, the bytes free on the target.
inline constexpr const char* kNoSpace = "目标磁盘空间不足，需要 {} 字节，只剩 {} 字节";
// Slot: the row's name.
inline constexpr const char* kNothingToRecover = "{}: 数据簇已清空或被覆盖，无内容可恢复";
// Slots: the row's name, the I/O error's text.
inline constexpr const char* kFileFailed = "{}: {}";

}  // namespace kestrilo::recover::messages
