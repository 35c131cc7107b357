// The preprocessed translation units of the Debian packages, as the corpus test and the benchmark read
// them: `g++ -std=c++20 -E -P` of a unit holding the package's includes, then normalised so that each
// declaration stands on one line with its modifiers attached to the type, the layout the dialect reads.
// The normalisation is reproducible and keeps the text valid C++ of the same meaning:
//  1. `namespace N __attribute__ ((A))` becomes `namespace [[gnu::A]] N` (clang-format does not take
//     an attribute between the name and the brace for a namespace head);
//  2. each concept definition and each requires clause on lines of its own is joined onto one line
//     and kept from clang-format, which misreads the `&&` and `<` of constraints;
//  3. adjacent plain string literals are joined into one (clang-format always breaks between them);
//  4. `clang-format-14` with `unitStyle`, which only moves white space;
//  5. the spacing around an `&` or `&&` that opened a line is put back as it was (`respaceModifiers`).
// The compilers in the benchmark read the normalised bytes too.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace vx::test {

inline constexpr const char* unitStyle =
    "{BasedOnStyle: LLVM, ColumnLimit: 100000, PointerAlignment: Left, AlwaysBreakTemplateDeclarations: No, "
    "BreakBeforeBraces: Attach, AllowShortFunctionsOnASingleLine: None, FixNamespaceComments: false, "
    "BreakBeforeConceptDeclarations: false, SortUsingDeclarations: false}";

namespace units {

inline bool identChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The end of the quoted literal whose opening quote `quote` (`"` or `'`) is at `at`: one past its
// closing quote, or the text's size when it is not closed.
inline size_t literalEnd(std::string_view text, size_t at, char quote) {
    for (size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == quote || text[i] == '\n')
            return i + 1;
    }
    return text.size();
}

// The end of the raw string literal whose opening quote is at `at`.
inline size_t rawLiteralEnd(std::string_view text, size_t at) {
    const size_t open = text.find('(', at);
    if (open == std::string_view::npos) return text.size();
    std::string closing = ")";
    closing += text.substr(at + 1, open - at - 1);
    closing += '"';
    const size_t close = text.find(closing, open);
    return close == std::string_view::npos ? text.size() : close + closing.size();
}

// Whether a plain literal's content (without quotes) ends in a numeric escape, which a digit or
// hexadecimal digit joined after it would continue.
inline bool endsInNumericEscape(std::string_view content) {
    for (size_t i = 0; i < content.size(); ++i) {
        if (content[i] != '\\' || i + 1 >= content.size()) continue;
        const char e = content[i + 1];
        size_t end = i + 2;
        if (e == 'x')
            while (end < content.size() && std::isxdigit(static_cast<unsigned char>(content[end])))
                ++end;
        else if (e >= '0' && e <= '7')
            while (end < content.size() && end < i + 4 && content[end] >= '0' && content[end] <= '7')
                ++end;
        else {
            ++i;
            continue;
        }
        if (end == content.size()) return true;
        i = end - 1;
    }
    return false;
}

} // namespace units

// Adjacent plain string literals (no encoding prefix, not raw) joined into one: `"a" "b"` is `"ab"`.
// A literal that ends in a numeric escape is left apart from the next; character literals and
// prefixed or raw string literals are passed as they stand.
inline std::string joinStringLiterals(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        const bool prefixed = i > 0 && units::identChar(text[i - 1]);
        size_t word = i;
        while (word > 0 && units::identChar(text[word - 1]))
            --word;
        // A quote after a number is a digit separator.
        const bool separator = prefixed && std::isdigit(static_cast<unsigned char>(text[word]));
        if (c == '\'' && !separator) {
            const size_t end = units::literalEnd(text, i, '\'');
            out.append(text.substr(i, end - i));
            i = end;
        } else if (c == '"' && prefixed) {
            const size_t end =
                text[i - 1] == 'R' ? units::rawLiteralEnd(text, i) : units::literalEnd(text, i, '"');
            out.append(text.substr(i, end - i));
            i = end;
        } else if (c == '"') {
            size_t end = units::literalEnd(text, i, '"');
            out.append(text.substr(i, end - i));
            // Each following plain literal across blanks and line ends continues this one.
            while (end <= text.size() && text[end - 1] == '"' && end - i >= 2 &&
                   !units::endsInNumericEscape(text.substr(i + 1, end - i - 2))) {
                size_t next = end;
                while (next < text.size() && (text[next] == ' ' || text[next] == '\t' || text[next] == '\n'))
                    ++next;
                if (next >= text.size() || text[next] != '"') break;
                const size_t nextEnd = units::literalEnd(text, next, '"');
                out.pop_back();
                out.append(text.substr(next + 1, nextEnd - next - 1));
                i = next;
                end = nextEnd;
            }
            i = end;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

// `namespace N __attribute__ ((A))` at the start of a line as `namespace [[gnu::A]] N`, for an
// attribute group of one attribute; other lines as they stand.
inline std::string moveNamespaceAttributes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    constexpr std::string_view head = "namespace ", attribute = "__attribute__";
    for (size_t begin = 0; begin < text.size();) {
        const size_t lineEnd = std::min(text.find('\n', begin), text.size());
        const std::string_view line = text.substr(begin, lineEnd - begin);
        begin = lineEnd + 1;
        std::string rewritten;
        if (line.starts_with(head)) {
            size_t at = head.size();
            const size_t nameBegin = at;
            while (at < line.size() && units::identChar(line[at]))
                ++at;
            const std::string_view name = line.substr(nameBegin, at - nameBegin);
            while (at < line.size() && line[at] == ' ')
                ++at;
            if (!name.empty() && line.substr(at).starts_with(attribute)) {
                at += attribute.size();
                while (at < line.size() && line[at] == ' ')
                    ++at;
                // The group `((A))`: the parentheses balanced, no comma outside inner ones.
                size_t depth = 0, end = at;
                bool single = true;
                for (; end < line.size(); ++end) {
                    if (line[end] == '"') {
                        end = units::literalEnd(line, end, '"') - 1;
                        continue;
                    }
                    if (line[end] == '(') ++depth;
                    if (line[end] == ')' && --depth == 0) break;
                    if (line[end] == ',' && depth == 2) single = false;
                }
                if (single && end < line.size() && line.substr(at).starts_with("((") && end >= at + 4 &&
                    line[end - 1] == ')')
                    rewritten = std::string(head) +
                                "[[gnu::" + std::string(line.substr(at + 2, end - at - 3)) + "]] " +
                                std::string(name) + std::string(line.substr(end + 1));
            }
        }
        if (rewritten.empty())
            out.append(line);
        else
            out.append(rewritten);
        if (lineEnd < text.size()) out.push_back('\n');
    }
    return out;
}

// Each concept definition (a line that starts with `concept`, to the `;` that ends it outside brackets)
// and each requires clause on lines of its own (a line that starts with `requires`, to the first line
// end outside brackets after neither `::`, `,`, `<`, `&` nor `|` that no line going on with `&&` or
// `||` follows) joined onto one line and kept from clang-format between `/* clang-format off */` and
// `/* clang-format on */`: clang-format takes the `&&` and `<` of constraints for references and
// comparisons. The head of the declaration a clause
// constrains (to its `;`, or before its `{`, outside brackets) joins the clause's line after the
// markers, so that clang-format lays it out as any other head. A stretch that holds a directive line
// stays as it is.
inline std::string protectConstraints(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto startsWord = [&](size_t at, std::string_view word, std::string_view followers) {
        return text.substr(at).starts_with(word) && at + word.size() < text.size() &&
               followers.find(text[at + word.size()]) != std::string_view::npos;
    };
    // The bytes [from, to] with each line end and the indentation after it as one blank: a tab before
    // `&`, which `respaceModifiers` takes for the line end it was.
    const auto joined = [&](size_t from, size_t to) {
        for (size_t i = from; i <= to; ++i) {
            if (text[i] != '\n') {
                out.push_back(text[i]);
                continue;
            }
            while (i + 1 <= to && (text[i + 1] == ' ' || text[i + 1] == '\t'))
                ++i;
            out.push_back(i + 1 <= to && text[i + 1] == '&' ? '\t' : ' ');
        }
    };
    for (size_t begin = 0; begin < text.size();) {
        size_t lineEnd = std::min(text.find('\n', begin), text.size());
        const size_t first = std::min(text.find_first_not_of(" \t", begin), text.size());
        const bool definition = first < lineEnd && startsWord(first, "concept", " ");
        const bool clause = first < lineEnd && startsWord(first, "requires", " (");
        // The stretch's last byte (a definition's `;`, the last byte of a head), and for a clause the
        // line end after it.
        size_t end = text.size(), clauseEnd = text.size(), depth = 0;
        bool directive = false;
        for (size_t i = first; (definition || clause) && i < text.size(); ++i) {
            const char c = text[i];
            const bool head = clauseEnd < i;
            if (c == '"' || c == '\'') {
                i = units::literalEnd(text, i, c) - 1;
            } else if (head && c == '{' && depth == 0) {
                end = i - 1;
                break;
            } else if (c == '(' || c == '[' || c == '{') {
                ++depth;
            } else if ((c == ')' || c == ']' || c == '}') && depth > 0) {
                --depth;
            } else if ((definition || head) && c == ';' && depth == 0) {
                end = i;
                break;
            } else if (c == '\n') {
                const size_t next = std::min(text.find_first_not_of(" \t", i + 1), text.size());
                directive |= next < text.size() && text[next] == '#';
                // A line that ends in `::`, `,`, `<` or an operator goes on on the next.
                size_t last = i;
                while (last > first && (text[last - 1] == ' ' || text[last - 1] == '\t'))
                    --last;
                const bool open = std::string_view(":,<&|").find(text[last - 1]) != std::string_view::npos;
                if (clause && !head && depth == 0 && !open && !startsWord(next, "&&", " ") &&
                    !startsWord(next, "||", " "))
                    clauseEnd = i;
            }
        }
        if (end >= text.size() || directive) {
            out.append(text.substr(begin, lineEnd - begin));
            if (lineEnd < text.size()) out.push_back('\n');
            begin = lineEnd + 1;
            continue;
        }
        out.append(text.substr(begin, first - begin));
        out.append("/* clang-format off */");
        if (definition) {
            joined(first, end);
            out.append("/* clang-format on */");
        } else {
            joined(first, clauseEnd - 1);
            out.append("/* clang-format on */ ");
            size_t head = clauseEnd + 1;
            while (head < end && (text[head] == ' ' || text[head] == '\t'))
                ++head;
            joined(head, end);
        }
        lineEnd = std::min(text.find('\n', end + 1), text.size());
        out.append(text.substr(end + 1, lineEnd - end - 1));
        if (lineEnd < text.size()) out.push_back('\n');
        begin = lineEnd + 1;
    }
    return out;
}

// The layout of `formatted` with the spacing of `before` (the same text before clang-format) around each
// `&` or `&&` that opened a line there (or follows a tab, a line end that `protectConstraints` joined):
// the headers break lines before binary operators, and
// clang-format takes many such `&&` of a constraint or a `noexcept` operand for a reference
// (`A<T>&& B<T>`). Literals stand as they are; a text whose bytes other than white space differ from
// `before` is returned unchanged.
inline std::string respaceModifiers(std::string_view before, std::string_view formatted) {
    std::string out;
    out.reserve(formatted.size());
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
    size_t i = 0, j = 0;
    // Inside or just after an `&` run that opened a line before formatting.
    bool restoring = false;
    while (j < formatted.size()) {
        const size_t gapBegin = j;
        bool spaced = false, lineEnd = false;
        while (i < before.size() && space(before[i])) {
            spaced = true;
            lineEnd |= before[i] == '\n' || before[i] == '\t';
            ++i;
        }
        while (j < formatted.size() && space(formatted[j]))
            ++j;
        const std::string_view gap = formatted.substr(gapBegin, j - gapBegin);
        if (j >= formatted.size()) {
            out.append(gap);
            break;
        }
        if (i >= before.size() || before[i] != formatted[j]) return std::string(formatted);
        const char c = formatted[j];
        const bool opensRun = c == '&' && lineEnd && gapBegin > 0;
        const bool inRun = restoring && c == '&' && gap.empty();
        if (gap.find('\n') == std::string_view::npos && (opensRun || restoring))
            out.append(spaced ? " " : "");
        else
            out.append(gap);
        restoring = opensRun || inRun;
        // A literal is copied whole; its end is found in both texts alike.
        const bool prefixed = j > 0 && units::identChar(formatted[j - 1]);
        size_t word = j;
        while (word > 0 && units::identChar(formatted[word - 1]))
            --word;
        const bool separator = prefixed && std::isdigit(static_cast<unsigned char>(formatted[word]));
        size_t length = 1;
        if (c == '"' && prefixed && formatted[j - 1] == 'R')
            length = units::rawLiteralEnd(formatted, j) - j;
        else if (c == '"' || (c == '\'' && !separator))
            length = units::literalEnd(formatted, j, c) - j;
        if (before.substr(i, length) != formatted.substr(j, length)) return std::string(formatted);
        out.append(formatted.substr(j, length));
        i += length;
        j += length;
    }
    return out;
}

inline std::string readUnitText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

// Writes to `out` the normalised preprocessed unit of `includes` (the unit's lines before an empty
// `main`), working in `dir`; false when g++ or clang-format fails.
inline bool preprocessedUnit(const std::filesystem::path& dir, const std::string& name,
                             const std::string& includes, const std::filesystem::path& out) {
    const std::filesystem::path unit = dir / (name + ".cpp"), raw = dir / (name + ".raw.ii"),
                                joined = dir / (name + ".joined.ii");
    std::ofstream(unit, std::ios::binary) << includes << "int main() { return 0; }\n";
    const std::string gxx =
        "g++ -std=c++20 -E -P -o '" + raw.string() + "' '" + unit.string() + "' 2>/dev/null";
    if (std::system(gxx.c_str()) != 0 || !std::filesystem::is_regular_file(raw)) return false;
    const std::string before =
        joinStringLiterals(protectConstraints(moveNamespaceAttributes(readUnitText(raw))));
    std::ofstream(joined, std::ios::binary) << before;
    const std::filesystem::path formatted = dir / (name + ".formatted.ii");
    const std::string format = "clang-format-14 --style='" + std::string(unitStyle) + "' '" +
                               joined.string() + "' > '" + formatted.string() + "' 2>/dev/null";
    if (std::system(format.c_str()) != 0 || !std::filesystem::is_regular_file(formatted)) return false;
    std::ofstream(out, std::ios::binary) << respaceModifiers(before, readUnitText(formatted));
    return std::filesystem::is_regular_file(out);
}

} // namespace vx::test
