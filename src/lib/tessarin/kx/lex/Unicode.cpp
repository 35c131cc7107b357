/*
 * Answers questions about code points and character names by binary search in sorted static
 * tables, with arithmetic for Hangul syllables and for names that end in their own hexadecimal
 * value. Normalization runs in a fixed order: every code point is decomposed, runs of combining
 * marks are sorted by class, and then marks and jamo are composed into the starter before them.
 * isNFC tries to decide from table values alone and falls back to that full path when they leave
 * doubt. codePointTraits merges the identifier and normalization properties into one byte,
 * precomputed for the first 65536 code points and searched for above them.
 */
#include "kx/lex/Unicode.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace vx::detail::cppUnicode {

namespace {

// Lies above U+10FFFF, so it cannot be mistaken for a real result.
constexpr std::uint32_t noCodePoint = 0xFFFFFFFFu;

// Hangul syllables are decomposed and composed arithmetically.
constexpr std::uint32_t hangulFirst = 0xAC00, hangulLast = 0xD7A3;
constexpr std::uint32_t leadFirst = 0x1100, leadLast = 0x1112;
constexpr std::uint32_t vowelFirst = 0x1161, vowelLast = 0x1175;
constexpr std::uint32_t trailBase = 0x11A7, trailLast = 0x11C2; // trailBase itself is "no trail"
// There are 27 trailing consonants plus the "no trail" case. One lead covers 21 * 28 = 588
// syllables, and 19 leads cover 11172, exactly the range from hangulFirst to hangulLast.
constexpr std::uint32_t vowelCount = 21, trailCount = 28, syllablesPerLead = vowelCount * trailCount;

// A third result, Yes, is 0, which is also what rangeValue returns for a code point in no range.
constexpr std::uint8_t quickCheckNo = 1, quickCheckMaybe = 2;

// Below the first range of both tables every code point is a starter with quick-check value Yes
// (U+0000 to U+02FF in this version): no search needed.
bool isPlain(std::uint32_t c) noexcept {
    return c < combiningClasses[0].first && c < quickChecks[0].first;
}

std::uint8_t combiningClass(std::uint32_t c) noexcept {
    return isPlain(c) ? 0 : rangeValue(combiningClasses, c);
}

// Three-way comparison of the NUL-terminated name at `entry` with the text (bytes, unsigned).
int compareName(const char* entry, const char* text, std::size_t length) noexcept {
    // The text has a length and no terminator, so the length is tested before text[i] is read.
    // When one is a prefix of the other the shorter sorts first: entry "AB" against text "A" gives
    // 1, entry "A" against "AB" gives -1.
    for (std::size_t i = 0;; ++i) {
        const unsigned char n = static_cast<unsigned char>(entry[i]);
        if (i == length) return n == 0 ? 0 : 1;
        if (n == 0) return -1;
        const unsigned char t = static_cast<unsigned char>(text[i]);
        if (n != t) return n < t ? -1 : 1;
    }
}

// The code point of "prefix" followed by 4 to 6 upper-case hexadecimal digits, or noCodePoint.
std::uint32_t algorithmicCodePoint(const char* name, std::size_t length) noexcept {
    for (const AlgorithmicName& record : algorithmicNames) {
        const std::size_t prefixLength = std::strlen(record.prefix);
        // The length test has to come first: it guarantees that memcmp stays inside the text.
        if (length < prefixLength + 4 || length > prefixLength + 6 ||
            std::memcmp(name, record.prefix, prefixLength) != 0)
            continue;
        const char* digits = name + prefixLength;
        const std::size_t count = length - prefixLength;
        // More than four digits may not begin with zero, so each code point has one accepted
        // spelling: 4E00 passes and 04E00 does not.
        if (count > 4 && digits[0] == '0') continue;
        std::uint32_t value = 0;
        std::size_t i = 0;
        for (; i < count; ++i) {
            const char d = digits[i];
            if (d >= '0' && d <= '9')
                value = value * 16 + std::uint32_t(d - '0');
            else if (d >= 'A' && d <= 'F')
                value = value * 16 + std::uint32_t(d - 'A' + 10);
            else
                break;
        }
        // A bad digit leaves i short of count, and the search goes on with the next record. Six
        // hexadecimal digits at most cannot overflow the value.
        if (i == count && value >= record.first && value <= record.last) return value;
    }
    return noCodePoint;
}

// The primary composite of the pair, or noCodePoint.
std::uint32_t compose(std::uint32_t starter, std::uint32_t x) noexcept {
    // Lead and vowel make a syllable without a trail: U+1112 and U+1161 give 0xAC00 + (18 * 21 +
    // 0) * 28 = U+D558.
    if (starter >= leadFirst && starter <= leadLast && x >= vowelFirst && x <= vowelLast)
        return hangulFirst + ((starter - leadFirst) * vowelCount + (x - vowelFirst)) * trailCount;
    // Only a syllable that has no trail yet, at a multiple of 28 from the first, can take one:
    // U+D558 and U+11AB give U+D55C.
    if (starter >= hangulFirst && starter <= hangulLast && (starter - hangulFirst) % trailCount == 0 &&
        x > trailBase && x <= trailLast)
        return starter + (x - trailBase);
    const Composition* end = std::end(compositions);
    const Composition* it =
        std::lower_bound(std::begin(compositions), end, x, [&](const Composition& c, std::uint32_t) {
            return c.first < starter || (c.first == starter && c.second < x);
        });
    // A stored composite of -1 means that the pair is listed but must not be composed.
    if (it == end || it->first != starter || it->second != x || it->composite == -1) return noCodePoint;
    return std::uint32_t(it->composite);
}

// Keeps the class next to its code point, so sorting looks each class up once instead of at every
// comparison.
struct Classed {
    std::uint8_t cls;
    std::uint32_t c;
};

// Stable sort of one run of non-starters by combining class.
void sortRun(std::uint32_t* run, std::size_t n) {
    constexpr std::size_t shortRun = 128;
    // Short runs are insertion-sorted in a fixed array without allocating; the limit also bounds
    // the quadratic cost. Longer runs go to std::stable_sort.
    if (n <= shortRun) {
        Classed items[shortRun];
        for (std::size_t i = 0; i < n; ++i) {
            Classed item{combiningClass(run[i]), run[i]};
            std::size_t j = i;
            // The strict comparison keeps marks of equal class in their order, which normalization
            // requires. U+0301 (class 230) before U+0323 (class 220) is swapped; two marks of
            // class 230 are not.
            for (; j > 0 && items[j - 1].cls > item.cls; --j)
                items[j] = items[j - 1];
            items[j] = item;
        }
        for (std::size_t i = 0; i < n; ++i)
            run[i] = items[i].c;
        return;
    }
    CVector<Classed> items;
    items.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        items.push_back({combiningClass(run[i]), run[i]});
    std::stable_sort(items.begin(), items.end(),
                     [](const Classed& a, const Classed& b) { return a.cls < b.cls; });
    for (std::size_t i = 0; i < n; ++i)
        run[i] = items[i].c;
}

// Starters never move: each maximal run of non-starters between them is sorted by itself.
void canonicalOrder(CVector<std::uint32_t>& d) {
    for (std::size_t i = 0; i < d.size();) {
        if (combiningClass(d[i]) == 0) {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < d.size() && combiningClass(d[j]) != 0)
            ++j;
        if (j - i > 1) sortRun(d.data() + i, j - i);
        i = j;
    }
}

} // namespace

// The search finds the first range that begins after c, so only the range just before it can hold
// c. This needs a table sorted by `first` with no overlaps.
std::uint8_t rangeValue(std::span<const Range> table, std::uint32_t c) noexcept {
    auto it = std::upper_bound(table.begin(), table.end(), c,
                               [](std::uint32_t v, const Range& r) { return v < r.first; });
    if (it == table.begin()) return 0;
    --it;
    return it->last >= c ? std::uint8_t(it->value & 0xFF) : 0;
}

namespace {

constexpr std::uint32_t planeSize = 0x10000;

// The traits by searching the tables, one search per property.
std::uint8_t searchedTraits(std::uint32_t c) noexcept {
    std::uint8_t traits = 0;
    if (inRanges(starts, c)) traits |= identifierStart;
    if (inRanges(continues, c)) traits |= identifierContinue;
    if (isPlain(c) || (rangeValue(combiningClasses, c) == 0 && rangeValue(quickChecks, c) == 0))
        traits |= settledForNFC;
    return traits;
}

// The traits of the Basic Multilingual Plane, where identifiers live almost always, filled range by
// range from the same tables: the tables are sorted and their ranges do not overlap, so that
// marking each range's code points gives what the searches give.
struct PlaneTraits {
    std::uint8_t traits[planeSize];

    PlaneTraits() {
        // Every code point starts out settled, and the last two passes clear that bit wherever a
        // combining class or quick-check value is non-zero.
        std::fill(std::begin(traits), std::end(traits), std::uint8_t(settledForNFC));
        const auto mark = [this](std::span<const Range> table, auto&& apply) {
            for (const Range& range : table) {
                // A range whose low byte is zero is skipped because inRanges would answer false
                // for it as well.
                if ((range.value & 0xFF) == 0 || range.first >= planeSize) continue;
                // A range that crosses the end of the plane is cut at 0xFFFF; codePointTraits
                // searches for the rest of it.
                const std::uint32_t last = std::min(range.last, planeSize - 1);
                for (std::uint32_t c = range.first; c <= last; ++c)
                    apply(traits[c]);
            }
        };
        mark(starts, [](std::uint8_t& t) { t |= identifierStart; });
        mark(continues, [](std::uint8_t& t) { t |= identifierContinue; });
        const auto unsettle = [](std::uint8_t& t) { t &= std::uint8_t(~settledForNFC); };
        mark(combiningClasses, unsettle);
        mark(quickChecks, unsettle);
    }
};

} // namespace

std::uint8_t codePointTraits(std::uint32_t c) noexcept {
    // Filled on the first call, once even when several threads arrive together; later calls for
    // this plane are a single array read.
    static const PlaneTraits plane;
    return c < planeSize ? plane.traits[c] : searchedTraits(c);
}

std::uint32_t lookupName(const char* name, std::size_t length) noexcept {
    const NameIndexEntry* end = std::end(nameIndex);
    const NameIndexEntry* it =
        std::lower_bound(std::begin(nameIndex), end, 0, [&](const NameIndexEntry& e, int) {
            return compareName(nameText + e.offset, name, length) < 0;
        });
    if (it != end && compareName(nameText + it->offset, name, length) == 0) return it->codePoint;
    return algorithmicCodePoint(name, length);
}

void decompose(std::uint32_t c, CVector<std::uint32_t>& out) {
    if (c >= hangulFirst && c <= hangulLast) {
        // The inverse of compose: U+D55C is 10588 past the first syllable, so the lead is 10588 /
        // 588 = 18, the vowel 4 / 28 = 0 and the trail 4, giving U+1112, U+1161, U+11AB.
        const std::uint32_t s = c - hangulFirst;
        out.push_back(leadFirst + s / syllablesPerLead);
        out.push_back(vowelFirst + (s % syllablesPerLead) / trailCount);
        if (s % trailCount != 0) out.push_back(trailBase + s % trailCount);
        return;
    }
    const Decomposition* end = std::end(decompositions);
    const Decomposition* it =
        std::lower_bound(std::begin(decompositions), end, c,
                         [](const Decomposition& d, std::uint32_t v) { return d.codePoint < v; });
    if (it == end || it->codePoint != c) {
        out.push_back(c);
        return;
    }
    // Either half of an entry may itself decompose, so both go through the tables again. A second
    // half of 0 marks a mapping to one code point.
    decompose(it->first, out);
    if (it->second != 0) decompose(it->second, out);
}

CVector<std::uint32_t> toNFC(const CVector<std::uint32_t>& codePoints) {
    CVector<std::uint32_t> d;
    d.reserve(codePoints.size());
    for (std::uint32_t c : codePoints)
        decompose(c, d);
    canonicalOrder(d);

    CVector<std::uint32_t> composed;
    composed.reserve(d.size());
    constexpr std::size_t none = std::size_t(-1);
    std::size_t starter = none;
    std::uint8_t lastClass = 0;
    for (std::uint32_t x : d) {
        const std::uint8_t cls = combiningClass(x);
        // x can reach the last starter if nothing was kept after it, or if the last mark kept has
        // a lower class. A mark of equal or higher class in between blocks it.
        if (starter != none && (lastClass == 0 || lastClass < cls)) {
            const std::uint32_t composite = compose(composed[starter], x);
            if (composite != noCodePoint) {
                // The composite replaces the starter and x is dropped. lastClass stays as it was
                // because x leaves nothing behind that could block the next mark.
                composed[starter] = composite;
                continue;
            }
        }
        composed.push_back(x);
        if (cls == 0) starter = composed.size() - 1;
        lastClass = cls;
    }
    return composed;
}

bool isNFC(const CVector<std::uint32_t>& codePoints) {
    std::uint8_t previous = 0;
    bool maybe = false;
    for (std::uint32_t c : codePoints) {
        if (isPlain(c)) {
            previous = 0;
            continue;
        }
        const std::uint8_t cls = rangeValue(combiningClasses, c);
        // Marks whose classes descend without a starter between them are out of canonical order,
        // whatever their quick-check values.
        if (cls != 0 && cls < previous) return false;
        const std::uint8_t check = rangeValue(quickChecks, c);
        if (check == quickCheckNo) return false;
        maybe = maybe || check == quickCheckMaybe;
        previous = cls;
    }
    // A Maybe depends on the neighbours, so only the full normalization can settle it.
    return !maybe || toNFC(codePoints) == codePoints;
}

} // namespace vx::detail::cppUnicode
