// "Regex_drv": one Boost.Regex expression, matched against whole texts.
#include <boost/regex.hpp>

#include <exception>
#include <memory>

#include "objects/MethodTable.h"
#include "objects/ScriptClasses.h"

namespace vx::rk {

namespace {

// The text before the first NUL byte.
std::string_view untilNul(const cstr& text) noexcept {
    // Building the view from c_str() measures the text up to its first NUL: "ab\0cd" gives "ab".
    // The view borrows the text's storage, so the text must outlive it.
    return std::string_view(text.c_str());
}

class Regex_drv final : public cvar::CObject {
public:
    explicit Regex_drv(std::unique_ptr<boost::regex> compiled) : expression(std::move(compiled)) {}

    cvar call(const cvar::cfunc& node) override { return methods().call(*this, node); }
    bool has(const cvar::cfunc& node) override { return methods().find(node) != nullptr; }

private:
    static const MethodTable<Regex_drv>& methods() {
        static const MethodTable<Regex_drv> table{
            {"match", 1, &Regex_drv::match1},
            {"match", 2, &Regex_drv::match2},
        };
        return table;
    }

    // Only a yes or no is returned, so match_any lets the engine settle for whichever match it
    // finds first. Unlike match2, this form sees the text only up to its first NUL.
    cvar match1(const cvar::vector_t& args) {
        const std::string_view text = untilNul(static_cast<const cstr&>(args[0]));
        return cvar(boost::regex_match(text.begin(), text.end(), *expression, boost::match_any));
    }

    cvar match2(const cvar::vector_t& args) {
        const cstr& text = static_cast<const cstr&>(args[0]);
        if (args[1].tag() != cvar::Reference) throw CError("regex captures require a reference to a vector");
        cvar::vector_t& captures = const_cast<cvar::vector_t&>(static_cast<const cvar::vector_t&>(args[1]));
        // The groups hold iterators into the text, so they are copied into strings while the
        // argument is still alive.
        boost::match_results<std::string::const_iterator> groups;
        if (!boost::regex_match(text.cbegin(), text.cend(), groups, *expression)) return cvar(false);
        cvar::vector_t found;
        found.reserve(groups.size());
        // Group 0 is the whole match, and an unmatched group becomes an empty string to keep the
        // numbering: (a)|(b) on "b" appends "b", "", "b". Elements already in the caller's vector
        // stay in front.
        for (size_t i = 0; i < groups.size(); ++i)
            found.push_back(groups[i].matched ? cvar(cstr(groups[i].first, groups[i].second)) : cvar(cstr()));
        for (cvar& group : found)
            captures.push_back(std::move(group));
        return cvar(true);
    }

    std::unique_ptr<boost::regex> expression;
};

} // namespace

cvar::CObject* createRegex(cvar::vector_t& args) {
    requireArgumentCount(args, 1, 1);
    const cstr pattern(untilNul(static_cast<const cstr&>(args[0])));
    std::unique_ptr<boost::regex> compiled;
    // Boost reports a bad expression by throwing; scripts get a CError naming the pattern instead.
    try {
        compiled = std::make_unique<boost::regex>(pattern);
    } catch (const std::exception&) {
        throw CError("invalid pattern: " + pattern);
    }
    return new Regex_drv(std::move(compiled));
}

} // namespace vx::rk
