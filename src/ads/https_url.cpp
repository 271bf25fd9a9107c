// An https URL parsed and serialized by the WHATWG URL Standard, as a browser
// would take it: tabs and line breaks dropped, any run of '/' and '\' after
// the scheme skipped, the authority ending at '/', '\', '?' or '#', user
// information up to the last '@', a port after a ':' outside an IPv6
// literal's brackets (443 dropped), the host percent-decoded, mapped by IDNA
// (UTS 46, non-transitional, through libidn2) to lower-case ASCII, checked for
// forbidden characters and read as an IPv4 address when it ends in a number;
// then the path with its dot segments resolved, the query and the fragment,
// each percent-encoded with its own set. The host test and the opened link
// both come from this one parse, so the browser opens the host that passed.
#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ads/ads.h"
#include "text/text.h"

namespace kestrilo::ads {
namespace {

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_hex(char c) {
    return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Valid only for a character ascii_hex accepts: OR-ing 0x20 folds 'A'–'F' onto 'a'–'f', so 'B'
// (0x42) becomes 'b' and gives 11. Digits are handled first because the fold does not map them.
int hex_value(char c) {
    if (ascii_digit(c)) return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// ---------------------------------------------------------------------------
// Percent-encoding

enum class EncodeSet { Fragment, SpecialQuery, Path, Userinfo };

// True when the byte must be written as %XX. Every set shares the control rule, which also covers
// DEL and each byte of a multi-byte UTF-8 character. The listed characters are each set's
// additions, and '%' is in none, so an existing escape passes through unchanged.
bool in_set(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;  // the C0 control set, non-ASCII included
    const auto has = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
    switch (set) {
        case EncodeSet::Fragment: return has(" \"<>`");
        case EncodeSet::SpecialQuery: return has(" \"#<>'");
        case EncodeSet::Path: return has(" \"#<>?^`{}");
        case EncodeSet::Userinfo: return has(" \"#<>?^`{}/:;=@[\\]|");
    }
    return false;
}

// Appends to out so callers build the serialized URL in place; escapes use upper-case hex, e.g. a
// space becomes %20 and the byte 0xC3 becomes %C3.
void percent_encode(std::string& out, std::string_view text, EncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (in_set(byte, set)) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
}

// Only a '%' followed by two hex digits is decoded; '%zz' or a trailing '%4' is copied as it
// stands, so a bad escape never fails here. The result may hold any byte, including '/', which the
// host checks later reject.
std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && ascii_hex(text[i + 1]) && ascii_hex(text[i + 2])) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Hosts

// One dotted part of an IPv4 address: decimal, octal after a leading 0, hex after 0x.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    // An empty part is no number.
    if (part.empty()) return std::nullopt;
    int radix = 10;
    // '0x' with nothing after it leaves an empty part that reads as 0, and '0' alone stays decimal
    // because the octal branch needs two characters.
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        part.remove_prefix(2);
        radix = 16;
    } else if (part.size() >= 2 && part[0] == '0') {
        part.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (const char c : part) {
        const bool valid = radix == 16 ? ascii_hex(c) : (ascii_digit(c) && c - '0' < radix);
        if (!valid) return std::nullopt;
        // hex_value serves all three radixes, since a decimal or octal digit maps to its own value
        // there.
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(hex_value(c));
        // The clamp keeps the multiply from overflowing on long digit strings while leaving the
        // value above every limit parse_ipv4 checks, so the part is rejected rather than wrapped
        // to a small number.
        if (value > 0xFFFF'FFFF'FFFFull) value = 0xFFFF'FFFF'FFFFull;  // past any part's bound; stays past
    }
    return value;
}

// Always returns at least one part and keeps empty ones: 'a..b.' gives a, empty, b, empty, so
// callers may use back() without a check.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? text.npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

// Decides whether the host must be read as IPv4: the last part, ignoring one trailing empty part,
// is all digits or a valid hex or octal number. 'example.com' gives false, while 'a.0x1f' gives
// true and then fails parse_ipv4, which rejects the URL instead of treating it as a name.
bool ends_in_number(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), ascii_digit)) return true;
    return ipv4_number(last).has_value();
}

// Trace '192.168.1': there are three numbers, so the last must be below 2^16, and the address is
// 192<<24 + 168<<16 + 1, written as 192.168.0.1. Likewise '0x7f.1' gives 127.0.0.1.
std::optional<std::string> parse_ipv4(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (const std::string_view part : parts) {
        const auto number = ipv4_number(part);
        if (!number) return std::nullopt;
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    const std::size_t count = numbers.size();
    // With count parts, the last covers 5 - count bytes: four bytes for a single number, one byte
    // when there are four.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (!out.empty()) out += '.';
        out += std::to_string((address >> shift) & 0xFF);
    }
    return out;
}

// The input is the text between the brackets. compress records the piece index after '::', and at
// the end the pieces written after it are moved to the tail so the gap fills with zeros.
std::optional<std::string> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    // Reading past the end gives -1, which no character test accepts, so every loop stops at the
    // end.
    const auto at = [&](std::size_t i) -> int { return i < input.size() ? input[i] : -1; };
    // A leading ':' is valid only as '::'.
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (at(p) != -1) {
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            if (compress) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0, length = 0;
        // At most four hex digits are read per piece; a fifth is left unread and then fails the
        // separator check below.
        while (length < 4 && at(p) != -1 && ascii_hex(static_cast<char>(at(p)))) {
            value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            // An IPv4 address in the last two pieces.
            if (length == 0) return std::nullopt;
            p -= length;
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (at(p) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) ++p;
                    else return std::nullopt;
                }
                if (at(p) == -1 || !ascii_digit(static_cast<char>(at(p)))) return std::nullopt;
                while (at(p) != -1 && ascii_digit(static_cast<char>(at(p)))) {
                    const int number = at(p) - '0';
                    if (ipv4_piece == -1) ipv4_piece = number;
                    else if (ipv4_piece == 0) return std::nullopt;
                    else ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        // After a piece only the end or ':' followed by more text may come, so a trailing single
        // ':' fails.
        if (at(p) == ':') {
            ++p;
            if (at(p) == -1) return std::nullopt;
        } else if (at(p) != -1) {
            return std::nullopt;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    // Trace '1::2': 1 goes to piece 0, the second ':' sets compress to 2, and 2 goes to piece 2.
    // One swap then moves it to piece 7, giving 1,0,0,0,0,0,0,2. Without '::', all eight pieces
    // must have been written.
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }

    // Serialized with the first longest run of two or more zero pieces as "::".
    std::size_t best_start = 8, best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore0 = false;
    // The ':' written at the run stands in for its zeros, which ignore0 skips. For 1,0,0,0,0,0,0,2
    // the output is '1:', then ':', then '2', giving [1::2].
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (i == best_start) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string hex;
        for (std::uint16_t v = address[i]; v != 0; v = static_cast<std::uint16_t>(v >> 4)) hex.insert(hex.begin(), kHex[v & 0xF]);
        out += hex.empty() ? "0" : hex;
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// Characters that may not stand in a host once IDNA is done.
bool forbidden_domain_char(unsigned char c) {
    // Runs on the IDNA output, so decoded escapes are caught too: 'a%2Fb' becomes 'a/b' and fails
    // here. Space, control bytes and DEL are refused as well.
    return c <= 0x20 || c == 0x7F || std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) !=
                                          std::string_view::npos;
}

// UTS 46 to ASCII. ASCII labels map to their lower case alone, so only text
// with a non-ASCII character or a punycode label goes through libidn2.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
    // Plain ASCII names skip libidn2 and are only lower-cased, e.g. 'Ktrl.TEST' becomes
    // 'ktrl.test'. An xn-- label is still sent through libidn2 rather than passed on as plain
    // text.
    const bool ascii = text::is_ascii(domain);
    const std::string lower = text::ascii_lower(domain);
    const bool punycode = lower.starts_with("xn--") || lower.find(".xn--") != std::string::npos;
    if (ascii && !punycode) return lower;
    char* converted = nullptr;
    const int status =
        idn2_to_ascii_8z(domain.c_str(), &converted, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    // converted is freed on the failure path too, and any status other than IDN2_OK rejects the
    // host.
    if (status != IDN2_OK || converted == nullptr) {
        idn2_free(converted);
        return std::nullopt;
    }
    std::string out = text::ascii_lower(converted);
    idn2_free(converted);
    return out;
}

// Bracketed text is parsed only as IPv6 and skips decoding and IDNA. Other hosts go through
// decoding, IDNA, the forbidden-character test and the IPv4 test in that order, each on the
// previous step's output.
std::optional<std::string> parse_host(std::string_view input) {
    if (input.starts_with('[')) {
        if (!input.ends_with(']') || input.size() < 2) return std::nullopt;
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    const std::string domain = text::repair_utf8(percent_decode(input));
    auto ascii = domain_to_ascii(domain);
    if (!ascii || ascii->empty()) return std::nullopt;
    for (const char c : *ascii)
        if (forbidden_domain_char(static_cast<unsigned char>(c))) return std::nullopt;
    if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

// ---------------------------------------------------------------------------
// Path, query, fragment

bool single_dot(std::string_view segment) {
    // Segments are compared after percent-encoding, so an escaped dot in either case counts as
    // '.'. For example, '/a/%2E%2e/b' resolves to /b.
    const std::string lower = text::ascii_lower(segment);
    return lower == "." || lower == "%2e";
}

bool double_dot(std::string_view segment) {
    const std::string lower = text::ascii_lower(segment);
    return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// The path after the host (starting at its first '/' or '\', or empty), as
// segments with dot segments resolved.
std::string serialize_path(std::string_view text) {
    // A '..' drops the previous segment but never goes past the root. A final '.' or '..' leaves
    // an empty segment so the trailing slash stays. Traces: '/a/b/../c' gives /a/c, '/a/..' gives
    // /, and an empty path gives /.
    std::vector<std::string> path;
    if (!text.empty() && (text.front() == '/' || text.front() == '\\')) text.remove_prefix(1);
    std::string buffer;
    for (std::size_t i = 0;; ++i) {
        const bool end = i == text.size();
        if (end || text[i] == '/' || text[i] == '\\') {
            if (double_dot(buffer)) {
                if (!path.empty()) path.pop_back();
                if (end) path.emplace_back();
            } else if (single_dot(buffer)) {
                if (end) path.emplace_back();
            } else {
                path.push_back(buffer);
            }
            buffer.clear();
            if (end) break;
        } else {
            // Bytes are escaped one at a time, so a multi-byte character becomes several %XX
            // escapes; a backslash never gets here, because it is always a separator.
            percent_encode(buffer, text.substr(i, 1), EncodeSet::Path);
        }
    }
    std::string out;
    for (const std::string& segment : path) out += "/" + segment;
    return out;
}

}  // namespace

// Any failure returns nothing, so no partial URL is ever produced.
std::optional<HttpsUrl> parse_https_url(std::string_view raw) {
    // Leading and trailing C0 controls and spaces go, and every tab and line break.
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    std::string text;
    for (const char c : raw)
        if (c != '\t' && c != '\n' && c != '\r') text += c;

    std::string_view rest = text;
    constexpr std::string_view kScheme = "https:";
    if (rest.size() < kScheme.size()) return std::nullopt;
    for (std::size_t i = 0; i < kScheme.size(); ++i)
        if (text::ascii_lower(rest[i]) != kScheme[i]) return std::nullopt;
    rest.remove_prefix(kScheme.size());
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);

    const std::size_t authority_end = std::min(rest.find_first_of("/\\?#"), rest.size());
    const std::string_view authority = rest.substr(0, authority_end);
    rest.remove_prefix(authority_end);

    std::string userinfo;
    std::string_view host_port = authority;
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view info = authority.substr(0, at);
        host_port = authority.substr(at + 1);
        if (host_port.empty()) return std::nullopt;
        const auto colon = info.find(':');
        std::string username, password;
        percent_encode(username, info.substr(0, colon), EncodeSet::Userinfo);
        if (colon != std::string_view::npos)
            percent_encode(password, info.substr(colon + 1), EncodeSet::Userinfo);
        if (!username.empty() || !password.empty()) {
            userinfo = username;
            if (!password.empty()) userinfo += ":" + password;
            userinfo += '@';
        }
    }

    // The port starts at a ':' outside the brackets of an IPv6 literal.
    std::size_t colon = std::string_view::npos;
    bool in_brackets = false;
    // This stops at the first ':' outside brackets, so in '[::1]:8443' the port starts after the
    // ']'.
    for (std::size_t i = 0; i < host_port.size() && colon == std::string_view::npos; ++i) {
        if (host_port[i] == '[') in_brackets = true;
        if (host_port[i] == ']') in_brackets = false;
        if (host_port[i] == ':' && !in_brackets) colon = i;
    }
    const std::string_view host_text = host_port.substr(0, colon);
    if (host_text.empty()) return std::nullopt;
    std::string port;
    if (colon != std::string_view::npos) {
        std::uint32_t number = 0;
        const std::string_view digits = host_port.substr(colon + 1);
        for (const char c : digits) {
            if (!ascii_digit(c)) return std::nullopt;
            number = number * 10 + static_cast<std::uint32_t>(c - '0');
            if (number > 65535) return std::nullopt;
        }
        if (!digits.empty() && number != 443) port = ":" + std::to_string(number);
    }
    auto host = parse_host(host_text);
    if (!host) return std::nullopt;

    // The host that open_ad tests is the same string written into serialized here.
    const std::size_t path_end = std::min(rest.find_first_of("?#"), rest.size());
    std::string serialized = "https://" + userinfo + *host + port + serialize_path(rest.substr(0, path_end));
    rest.remove_prefix(path_end);
    if (rest.starts_with('?')) {
        const std::size_t query_end = std::min(rest.find('#'), rest.size());
        serialized += '?';
        // The query set differs from the fragment set by also escaping '#' and a single quote,
        // while '`' passes unescaped.
        percent_encode(serialized, rest.substr(1, query_end - 1), EncodeSet::SpecialQuery);
        rest.remove_prefix(query_end);
    }
    if (rest.starts_with('#')) {
        serialized += '#';
        percent_encode(serialized, rest.substr(1), EncodeSet::Fragment);
    }
    return HttpsUrl{std::move(*host), std::move(serialized)};
}

}  // namespace kestrilo::ads
