// The checks a corpus run makes on every parse: the invariants of a tree and the form of a refusal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <vx/CError.h>
#include <vx/KXParser.h>
#include <vx/cvar.h>

namespace vx::test {

// The whole content of a file, as bytes.
inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

// The number of lines of a text: one more than its newlines.
inline uint64_t lineCount(std::string_view text) {
    uint64_t lines = 1;
    for (char c : text)
        lines += c == '\n';
    return lines;
}

// The first fault of a tree, or "" when there is none: every node's stored hash is that of its head
// and arity; a stamped value carries the parser's file id and a line in [1, lines]; the tree carries
// at least one stamp. Walks without recursion, so deep trees are checked as well as flat ones.
inline std::string treeFault(const cvar& tree, uint16_t fileId, uint64_t lines) {
    // Each value with the head of the node that holds it ("" at the top and in containers).
    std::vector<std::pair<const cvar*, std::string_view>> pending{{&tree, ""}};
    std::unordered_set<const cvar*> followed;
    bool stamped = false;
    while (!pending.empty()) {
        const cvar& v = *pending.back().first;
        const std::string_view holder = pending.back().second;
        pending.pop_back();
        const std::string in = holder.empty() ? "" : " in " + std::string(holder);
        if (v.fileId_ != 0 || v.line_ != 0) {
            if (v.fileId_ != fileId)
                return "file id " + std::to_string(v.fileId_) + " on line " + std::to_string(v.line_) + in;
            if (v.line_ == 0 || v.line_ > lines)
                return "line " + std::to_string(v.line_) + " outside 1.." + std::to_string(lines) + in;
            stamped = true;
        }
        switch (v.tag()) {
        case cvar::Reference:
            if (followed.insert(v.ref_).second) pending.push_back({v.ref_, holder});
            break;
        case cvar::Vector:
            for (const cvar& e : *v.v_)
                pending.push_back({&e, holder});
            break;
        case cvar::Function: {
            const cvar::cfunc& f = *v.f_;
            if (f.hash != cvar::cfunc::hashOf_(f.name.data(), f.name.size(), f.args.size()))
                return "stale hash on " + std::string(f.name) + "/" + std::to_string(f.args.size());
            for (const cvar& e : f.args)
                pending.push_back({&e, std::string_view(f.name.data(), f.name.size())});
            break;
        }
        case cvar::Map:
            for (const auto& entry : *v.m_)
                pending.push_back({&entry.second, holder});
            break;
        case cvar::Set:
            for (const cvar& m : *v.set_)
                pending.push_back({&m, holder});
            break;
        default: break;
        }
    }
    return stamped ? "" : "no stamped value";
}

// The first token that does not lie within a text of `size` bytes, or "".
inline std::string tokenFault(const CVector<KXParser::Token>& tokens, uint64_t size) {
    for (const KXParser::Token& t : tokens)
        if (t.end() > size)
            return "token " + std::to_string(t.start()) + "+" + std::to_string(t.length) + " past " +
                   std::to_string(size);
    return "";
}

// True when a refusal reads "<source>:<line>: <message>" with a line in [1, lines] equal to the
// error's own line; a text parsed without a source name reads "<line>: <message>".
inline bool positioned(const CParseError& e, const std::string& source, uint64_t lines) {
    const std::string text = e.message();
    const std::string prefix = source.empty() ? "" : source + ":";
    if (text.compare(0, prefix.size(), prefix) != 0) return false;
    size_t i = prefix.size();
    uint64_t line = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 10; ++i, ++digits)
        line = line * 10 + uint64_t(text[i] - '0');
    return digits > 0 && text.compare(i, 2, ": ") == 0 && text.size() > i + 2 && line >= 1 && line <= lines &&
           int64_t(line) == e.line();
}

} // namespace vx::test
