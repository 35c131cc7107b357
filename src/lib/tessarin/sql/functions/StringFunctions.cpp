// The text functions: bytes throughout, ASCII-only case mapping, positions and lengths in bytes.
#include <algorithm>

#include <openssl/evp.h>

#include "vx/CError.h"

#include "sql/functions/FunctionLibrary.h"

namespace vx::rk::functions {

using detail::sqlError;

namespace {

// These range tests do not depend on the locale, as those of <cctype> do. Bytes above 127 are
// neither letters nor digits, and the case mapping below leaves them unchanged.
bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAsciiAlnum(char c) {
    return isAsciiLetter(c) || (c >= '0' && c <= '9');
}

char toUpper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

char toLower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

cstr text(const cvar& value) {
    return valueText(value);
}

int64_t integer(const cvar& value) {
    return toInteger(value);
}

// The byte offset of a 1-based start; a start below 1 counts as 1.
size_t startOffset(int64_t start) {
    // The subtraction runs only for a start of at least 1, so the smallest int64_t cannot
    // overflow: 3 gives 2, while 0 and -5 give 0. The offset may lie past the end of the text, so
    // callers must bound it.
    return start < 1 ? 0 : size_t(start - 1);
}

// A result of `count` bytes must fit a string before it is built: else the value model's length error.
// Half the address space bounds it, so a length the allocator could never grant fails here too.
void checkResultLength(uint64_t count) {
    // The parameter is unsigned and 64 bits wide so that repeat can report an overflowed product
    // as UINT64_MAX, which is above this limit.
    constexpr uint64_t kLargestText = (uint64_t(PTRDIFF_MAX) - 1) / 2;
    if (count > std::min<uint64_t>(cstr().max_size(), kLargestText))
        throw CLengthError(cstr("basic_string"), nullptr);
}

} // namespace

// Optional arguments count too, so a null flag or length makes the callers return null. Functions
// that treat a null in their own way, such as trim and concat, test arguments one by one.
bool anyNull(const Values& args) {
    return std::any_of(args.begin(), args.end(), countsAsNull);
}

// Works on its own copy, so the caller's text is untouched. trim uses it to accept its mode in
// either case.
cstr lowerAscii(cstr value) {
    for (char& c : value)
        c = toLower(c);
    return value;
}

// The argument count is not checked here: args must hold at least one value. The same precondition
// applies to the other functions that index args without testing its size.
cvar lower(const cstr&, const Values& args) {
    if (countsAsNull(args[0])) return cvar();
    return cvar(lowerAscii(text(args[0])));
}

cvar upper(const cstr&, const Values& args) {
    if (countsAsNull(args[0])) return cvar();
    cstr out = text(args[0]);
    for (char& c : out)
        c = toUpper(c);
    return cvar(std::move(out));
}

// The arguments are the text, the set of bytes to trim and the mode. A null set or mode means the
// default, a space or "both", so anyNull would be the wrong test here.
cvar trim(const cstr&, const Values& args) {
    if (args.empty() || args.size() > 3) sqlError("trim expects 1 to 3 argument(s)");
    if (countsAsNull(args[0])) return cvar();
    const cstr source = text(args[0]);
    const cstr set = args.size() > 1 && !countsAsNull(args[1]) ? text(args[1]) : cstr(" ");
    const cstr mode = args.size() > 2 && !countsAsNull(args[2]) ? lowerAscii(text(args[2])) : cstr("both");
    const bool leading = mode == "leading" || mode == "both";
    const bool trailing = mode == "trailing" || mode == "both";
    if (!leading && !trailing) sqlError("trim mode must be leading, trailing, or both");
    // set is a collection of bytes and not a substring: "xyabcyx" with "xy" gives "abc". Both
    // loops stop where begin meets end, so a text made up wholly of set bytes becomes empty.
    size_t begin = 0, end = source.size();
    if (leading)
        while (begin < end && set.find(source[begin]) != cstr::npos)
            ++begin;
    if (trailing)
        while (end > begin && set.find(source[end - 1]) != cstr::npos)
            --end;
    return cvar(cstr(source.substr(begin, end - begin)));
}

cvar substring(const cstr& name, const Values& args) {
    if (args.size() != 2 && args.size() != 3) sqlError(name + " expects 2 or 3 argument(s)");
    if (anyNull(args)) return cvar();
    const cstr source = text(args[0]);
    const size_t offset = startOffset(integer(args[1]));
    // substr throws when its offset is past the end, so such a start returns empty text first.
    if (offset >= source.size()) return cvar(cstr());
    if (args.size() == 2) return cvar(cstr(source.substr(offset)));
    const int64_t count = integer(args[2]);
    if (count < 0) sqlError(name + " length must not be negative");
    // substr cuts the count to what is left: "hello" from 4 for 10 gives "lo".
    return cvar(cstr(source.substr(offset, uint64_t(count))));
}

cvar replace(const cstr&, const Values& args) {
    if (anyNull(args)) return cvar();
    const cstr source = text(args[0]);
    const cstr from = text(args[1]);
    const cstr to = text(args[2]);
    // An empty from would be found again at the same place without moving on, and the loop below
    // would never end.
    if (from.empty()) return cvar(source);
    cstr out;
    size_t at = 0;
    // The search resumes after the replaced piece and does not look at inserted text: "aaa" with
    // "aa" changed to "b" gives "ba".
    for (size_t found; (found = source.find(from, at)) != cstr::npos; at = found + from.size())
        out.append(source, at, found - at).append(to);
    out.append(source, at, cstr::npos);
    return cvar(std::move(out));
}

cvar overlay(const cstr&, const Values& args) {
    if (args.size() != 3 && args.size() != 4) sqlError("overlay expects 3 or 4 argument(s)");
    if (anyNull(args)) return cvar();
    const cstr source = text(args[0]);
    const cstr replacement = text(args[1]);
    // A start past the end is moved to the end, so the replacement is appended and both substr
    // calls below stay in range.
    const size_t offset = std::min(startOffset(integer(args[2])), source.size());
    // By default as many bytes are removed as are inserted: "abcdef" with "XY" at 3 has offset 2
    // and gives "abXYef". A fourth argument of 0 removes nothing and gives "abXYcdef"; a negative
    // one acts as 0.
    uint64_t count = replacement.size();
    if (args.size() == 4) count = uint64_t(std::max<int64_t>(integer(args[3]), 0));
    const size_t removed = size_t(std::min<uint64_t>(count, source.size() - offset));
    return cvar(cstr(source.substr(0, offset) + replacement + source.substr(offset + removed)));
}

cvar translate(const cstr&, const Values& args) {
    if (anyNull(args)) return cvar();
    const cstr source = text(args[0]);
    const cstr from = text(args[1]);
    const cstr to = text(args[2]);
    cstr out;
    for (char c : source) {
        // The first occurrence in from decides when a byte is listed twice. Bytes without a
        // partner in to are dropped: "cab" with from "abc" and to "xy" gives "xy".
        const size_t i = from.find(c);
        if (i == cstr::npos)
            out.push_back(c);
        else if (i < to.size())
            out.push_back(to[i]);
    }
    return cvar(std::move(out));
}

cvar initcap(const cstr&, const Values& args) {
    if (countsAsNull(args[0])) return cvar();
    cstr out = text(args[0]);
    // Digits belong to a word, and any byte that is not alphanumeric ends it: "2ND o'neil" gives
    // "2nd O'Neil".
    bool wordStart = true;
    for (char& c : out) {
        const bool alnum = isAsciiAlnum(c);
        if (alnum) c = wordStart ? toUpper(c) : toLower(c);
        wordStart = !alnum;
    }
    return cvar(std::move(out));
}

cvar ascii(const cstr&, const Values& args) {
    if (countsAsNull(args[0])) return cvar();
    const cstr source = text(args[0]);
    // The cast keeps bytes 128 to 255 positive where char is signed. Empty text gives 0, a code
    // that chr refuses.
    return cvar(int64_t(source.empty() ? 0 : static_cast<unsigned char>(source[0])));
}

cvar chr(const cstr&, const Values& args) {
    if (countsAsNull(args[0])) return cvar();
    const int64_t code = integer(args[0]);
    if (code < 1 || code > 255) sqlError("chr code point is out of supported range");
    // The result is one byte, not an encoded character, so that ascii gives the same code back.
    return cvar(cstr(1, char(static_cast<unsigned char>(code))));
}

cvar position(const cstr&, const Values& args) {
    if (anyNull(args)) return cvar();
    // The text sought comes first and the text searched second. Positions start at 1, which leaves
    // 0 for "not found": "b" in "abc" gives 2.
    const cstr needle = text(args[0]);
    const cstr source = text(args[1]);
    if (needle.empty()) return cvar(int64_t(1));
    const size_t found = source.find(needle);
    return cvar(int64_t(found == cstr::npos ? 0 : found + 1));
}

cvar concat(const cstr&, const Values& args) {
    if (args.empty()) sqlError("concat expects at least 1 argument(s)");
    // Nulls are skipped and do not make the result null: "a", null, "b" gives "ab", and nulls
    // alone give empty text.
    cstr out;
    for (const cvar& arg : args)
        if (!countsAsNull(arg)) out += text(arg);
    return cvar(std::move(out));
}

cvar left(const cstr&, const Values& args) {
    if (anyNull(args)) return cvar();
    const cstr source = text(args[0]);
    const int64_t n = integer(args[1]);
    if (n >= 0) return cvar(cstr(source.substr(0, uint64_t(n))));
    // A negative n drops bytes from the end: "hello" with -2 gives "hel". Negating in unsigned
    // arithmetic also works for the smallest int64_t, whose magnitude no int64_t can hold.
    const uint64_t drop = uint64_t(0) - uint64_t(n);
    return cvar(drop >= source.size() ? cstr() : cstr(source.substr(0, source.size() - drop)));
}

cvar right(const cstr&, const Values& args) {
    if (anyNull(args)) return cvar();
    const cstr source = text(args[0]);
    const int64_t n = integer(args[1]);
    if (n >= 0) {
        // Capping keep at the size stops the subtraction below from wrapping round.
        const size_t keep = size_t(std::min<uint64_t>(uint64_t(n), source.size()));
        return cvar(cstr(source.substr(source.size() - keep)));
    }
    // A negative n drops bytes from the front: "hello" with -2 gives "llo".
    const uint64_t drop = uint64_t(0) - uint64_t(n);
    return cvar(drop >= source.size() ? cstr() : cstr(source.substr(drop)));
}

cvar repeat(const cstr&, const Values& args) {
    if (anyNull(args)) return cvar();
    const cstr source = text(args[0]);
    const int64_t n = integer(args[1]);
    // An empty source returns here; otherwise a huge n would run the loop n times and add nothing.
    if (n < 1 || source.empty()) return cvar(cstr());
    uint64_t total;
    // After an overflow total holds a wrapped product, so this call must throw before total is
    // used. Both checks come before the reserve, which would otherwise ask for the memory first.
    if (__builtin_mul_overflow(uint64_t(n), uint64_t(source.size()), &total)) checkResultLength(UINT64_MAX);
    checkResultLength(total);
    cstr out;
    out.reserve(total);
    for (int64_t i = 0; i < n; ++i)
        out += source;
    return cvar(std::move(out));
}

cvar reverse(const cstr&, const Values& args) {
    if (countsAsNull(args[0])) return cvar();
    cstr out = text(args[0]);
    std::reverse(out.begin(), out.end());
    return cvar(std::move(out));
}

cvar pad(const cstr& name, const Values& args) {
    if (args.size() != 2 && args.size() != 3) sqlError(name + " expects 2 or 3 argument(s)");
    if (anyNull(args)) return cvar();
    const cstr source = text(args[0]);
    const int64_t length = integer(args[1]);
    if (length < 0) sqlError(name + " length must not be negative");
    // Text that is long enough is cut at its end, for left padding too: lpad of "hello" to 3 gives
    // "hel".
    if (source.size() >= uint64_t(length)) return cvar(cstr(source.substr(0, uint64_t(length))));
    const cstr fill = args.size() == 3 ? text(args[2]) : cstr(" ");
    // An empty fill would keep the loop below from ending. It is an error only when padding is
    // needed, as the cut above returns first.
    if (fill.empty()) sqlError(name + " fill string must not be empty");
    checkResultLength(uint64_t(length));
    const size_t padLength = size_t(length) - source.size();
    cstr padding;
    padding.reserve(padLength);
    // The last copy of fill is cut to fit: lpad of "hi" to 7 with "abc" needs 5 bytes, built as
    // "abc" and "ab", and gives "abcabhi".
    while (padding.size() < padLength)
        padding.append(fill, 0, padLength - padding.size());
    return cvar(name == "lpad" ? cstr(padding + source) : cstr(source + padding));
}

cvar splitPart(const cstr&, const Values& args) {
    if (anyNull(args)) return cvar();
    int64_t field = integer(args[2]);
    if (field == 0) sqlError("split_part field position must not be zero");
    const cstr source = text(args[0]);
    const cstr delimiter = text(args[1]);
    // This returns before the loop, where an empty delimiter would be found at the same place for
    // ever.
    if (delimiter.empty()) return cvar(field == 1 ? source : cstr());
    std::vector<cstr> fields;
    size_t at = 0;
    for (size_t found; (found = source.find(delimiter, at)) != cstr::npos; at = found + delimiter.size())
        fields.emplace_back(source.substr(at, found - at));
    fields.emplace_back(source.substr(at));
    const int64_t count = int64_t(fields.size());
    // Negative positions count from the end: "a,b,c" has 3 fields, so -1 becomes 3 and gives "c",
    // while -4 becomes 0 and gives empty text.
    if (field < 0) field += count + 1;
    if (field < 1 || field > count) return cvar(cstr());
    return cvar(fields[size_t(field - 1)]);
}

cvar startsWith(const cstr&, const Values& args) {
    if (anyNull(args)) return cvar();
    const cstr source = text(args[0]);
    const cstr prefix = text(args[1]);
    // compare cuts the range to the length of source, so a source shorter than the prefix gives
    // false; an empty prefix gives true.
    return cvar(source.compare(0, prefix.size(), prefix) == 0 && source.size() >= prefix.size());
}

cvar md5(const cstr&, const Values& args) {
    if (countsAsNull(args[0])) return cvar();
    return cvar(md5Hex(text(args[0])));
}

cstr md5Hex(const cstr& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // OpenSSL returns 1 on success; a configuration that does not allow MD5 ends in this SQL
    // error.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr) != 1)
        sqlError("md5 digest failed");
    static const char hex[] = "0123456789abcdef";
    cstr out;
    // Each byte gives two lower-case hex digits, high half first, so 0x3f is written "3f" and the
    // 16 bytes of an MD5 digest make 32 characters.
    for (unsigned int i = 0; i < size; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

} // namespace vx::rk::functions
