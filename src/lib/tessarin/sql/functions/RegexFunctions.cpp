// regexp_replace, regexp_match, regexp_matches and regexp_split_to_array over Boost.Regex with the
// ECMAScript grammar; "^" and "$" anchor at the ends of the whole text only.
#include <boost/regex.hpp>

#include "sql/functions/FunctionLibrary.h"

namespace vx::rk::functions {

using detail::sqlError;

namespace {

// Under these flags "." does not match a newline, so "a.b" cannot match across a line break.
// eachMatch applies them to every search made here.
const boost::match_flag_type kMatchFlags =
    boost::match_flag_type(boost::match_single_line | boost::match_not_dot_newline);

// The "g" flag is not a Boost option, so it travels beside the expression. The visitors of
// regexpReplace and regexpMatches return it to say whether the search goes on after a match.
struct CompiledPattern {
    boost::regex expression;
    bool global = false;
};

// A null pointer in flags means the argument was left out; a null value there likewise sets no
// option. Flag letters may repeat and come in any order, so "gig" equals "gi".
CompiledPattern compileRegex(const cvar& pattern, const cvar* flags) {
    CompiledPattern compiled;
    boost::regex::flag_type options = boost::regex::ECMAScript;
    if (flags && !countsAsNull(*flags)) {
        for (char c : valueText(*flags)) {
            if (c == 'g')
                compiled.global = true;
            else if (c == 'i')
                options |= boost::regex::icase;
            else
                sqlError(cstr("unsupported regular expression flag: ") + c);
        }
    }
    try {
        compiled.expression.assign(valueText(pattern), options);
    } catch (const boost::regex_error& e) {
        sqlError(cstr("invalid regular expression: ") + e.what());
    }
    return compiled;
}

// Backslash forms in the ECMAScript replacement syntax.
cstr regexReplacement(const cstr& replacement) {
    // Turns backslash forms into the "$" forms that appendReplacement reads, so it must run first:
    // "[\1]" becomes "[$1]" and "\&" becomes "$&".
    cstr out;
    for (size_t i = 0; i < replacement.size(); ++i) {
        const char c = replacement[i];
        // A backslash at the very end has nothing to escape and is kept; this test also keeps the
        // ++i below inside the text.
        if (c != '\\' || i + 1 == replacement.size()) {
            out.push_back(c);
            continue;
        }
        const char next = replacement[++i];
        if (next >= '0' && next <= '9')
            out.append("$").push_back(next);
        else if (next == '&')
            out.append("$&");
        else
            out.push_back(next);
    }
    return out;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// One match's replacement: $&, $n and $nn, $`, $' and $$; any other "$" is itself.
void appendReplacement(cstr& out, const cstr& format, const boost::smatch& match, const cstr& source) {
    // source must be the very string that was searched, because "$`" and "$'" copy between its
    // ends and the match's iterators.
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c != '$' || i + 1 == format.size()) {
            out.push_back(c);
            continue;
        }
        const char next = format[i + 1];
        if (next == '&') {
            out += match.str(0);
            ++i;
        } else if (next == '`') {
            out.append(source.begin(), match[0].first);
            ++i;
        } else if (next == '\'') {
            out.append(match[0].second, source.end());
            ++i;
        } else if (next == '$') {
            out.push_back('$');
            ++i;
        } else if (isDigit(next)) {
            // One or two digits are taken: "$12" reads 1, then 1 * 10 + 2 = 12, while "$012" is
            // group 1 followed by a literal "2".
            size_t group = size_t(next - '0');
            ++i;
            if (i + 1 < format.size() && isDigit(format[i + 1]))
                group = group * 10 + size_t(format[++i] - '0');
            // A number past the last group, or a group that took no part in the match, adds
            // nothing.
            if (group < match.size() && match[group].matched) out += match.str(int(group));
        } else {
            out.push_back('$');
        }
    }
}

cvar matchArray(const boost::smatch& match) {
    CVector<cvar> elements;
    // Without groups the array holds the whole match, otherwise the groups alone. A group that
    // took no part gives empty text, so that positions still follow group numbers: "(a)|(b)" on
    // "b" gives "" and "b".
    if (match.size() <= 1) {
        elements.push_back(cvar(cstr(match.str(0))));
    } else {
        for (size_t group = 1; group < match.size(); ++group)
            elements.push_back(cvar(cstr(match[group].matched ? match.str(int(group)) : std::string())));
    }
    return cvar(std::move(elements));
}

void expectCounts(const cstr& name, const Values& args, size_t low, size_t high) {
    if (args.size() < low || args.size() > high)
        sqlError(name + " expects " + std::to_string(low) + " or " + std::to_string(high) + " argument(s)");
}

// Runs `visit` over the successive matches (after an empty match, a non-empty one at the same place
// is tried first); the library's complexity and stack limits become an SQL error that names the pattern.
template <class Visit>
void eachMatch(const cstr& source, const CompiledPattern& compiled, const cvar& pattern, Visit visit) {
    try {
        // The iterator and the matches handed to visit point into source, which must stay alive
        // and unchanged throughout. visit returns false to stop the search.
        for (boost::sregex_iterator it(source.begin(), source.end(), compiled.expression, kMatchFlags), end;
             it != end; ++it)
            if (!visit(*it)) return;
    } catch (const std::runtime_error&) {
        // Matching fails only when it meets the library's complexity or stack limit.
        sqlError("regular expression too complex: " + detail::echoText(valueText(pattern)));
    }
}

} // namespace

cvar regexpReplace(const cstr& name, const Values& args) {
    expectCounts(name, args, 3, 4);
    if (anyNull(args)) return cvar();
    const CompiledPattern compiled = compileRegex(args[1], args.size() > 3 ? &args[3] : nullptr);
    const cstr replacement = regexReplacement(valueText(args[2]));
    const cstr source = valueText(args[0]);
    cstr out;
    // out is complete for the source up to this position. "a1b2" with "[0-9]", "x" and "g" builds
    // "a", "x", "b", "x"; without "g" the search stops after "ax" and the final append adds "b2".
    auto copied = source.begin();
    eachMatch(source, compiled, args[1], [&](const boost::smatch& match) {
        out.append(copied, match[0].first);
        appendReplacement(out, replacement, match, source);
        copied = match[0].second;
        return compiled.global;
    });
    out.append(copied, source.end());
    return cvar(std::move(out));
}

cvar regexpMatch(const cstr& name, const Values& args) {
    expectCounts(name, args, 2, 3);
    if (anyNull(args)) return cvar();
    const cstr source = valueText(args[0]);
    const CompiledPattern compiled = compileRegex(args[1], args.size() > 2 ? &args[2] : nullptr);
    // The result stays null when nothing matches. The visitor stops at the first match, whatever
    // the flags say.
    cvar result;
    eachMatch(source, compiled, args[1], [&](const boost::smatch& match) {
        result = matchArray(match);
        return false;
    });
    return result;
}

cvar regexpMatches(const cstr& name, const Values& args) {
    expectCounts(name, args, 2, 3);
    if (anyNull(args)) return cvar();
    const CompiledPattern compiled = compileRegex(args[1], args.size() > 2 ? &args[2] : nullptr);
    const cstr source = valueText(args[0]);
    // No match gives an empty array here, where regexpMatch gives null. Without "g" there is at
    // most one element, itself an array.
    CVector<cvar> matches;
    eachMatch(source, compiled, args[1], [&](const boost::smatch& match) {
        matches.push_back(matchArray(match));
        return compiled.global;
    });
    return cvar(std::move(matches));
}

cvar regexpSplitToArray(const cstr& name, const Values& args) {
    expectCounts(name, args, 2, 3);
    if (anyNull(args)) return cvar();
    const CompiledPattern compiled = compileRegex(args[1], args.size() > 2 ? &args[2] : nullptr);
    const cstr source = valueText(args[0]);
    CVector<cvar> pieces;
    // Marks the end of the last match. The text before a match is kept even when empty, so ",a"
    // split on "," gives "" and "a".
    auto previous = source.begin();
    bool matched = false;
    eachMatch(source, compiled, args[1], [&](const boost::smatch& match) {
        matched = true;
        pieces.push_back(cvar(cstr(std::string(previous, match[0].first))));
        previous = match[0].second;
        return true;
    });
    // An empty source without a match still gives one empty piece, which is why matched is
    // tracked. A match that ends at the end of the source adds no further piece: "a,b," gives "a"
    // and "b".
    if (!matched || previous != source.end())
        pieces.push_back(cvar(cstr(std::string(previous, source.end()))));
    return cvar(std::move(pieces));
}

} // namespace vx::rk::functions
