// The ads back end's user-facing texts, in one place.
#pragma once

namespace kestrilo::ads::messages {

inline constexpr const char* kNotHttps = "广告链接必须是 https";
inline constexpr const char* kNoHost = "广告链接缺少域名";
// Slot: the link's host as parsed.
inline constexpr const char* kHostNotAllowed = "广告域名不在白名单：{}";
// Slot: the spawn's error number.
inline constexpr const char* kBrowserFailed = "打开浏览器失败 [code {}]";

}  // namespace kestrilo::ads::messages
