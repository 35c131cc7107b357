// A canonical text of a value for the KVON tests: kinds are visible (strings quoted, symbols bare,
// floats marked), map entries and set members are sorted, so equal trees give equal texts whatever
// the iteration order of their hash containers.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <vx/KXParser.h>
#include <vx/cvar.h>

namespace vx::test {

inline std::string canonical(const cvar& value) {
    const cvar& v = value.deref();
    switch (v.tag()) {
    case cvar::None: return "none";
    case cvar::Null: return "null";
    case cvar::Bool: return v.b_ ? "true" : "false";
    case cvar::Integer: return std::to_string(v.i_);
    case cvar::Float: {
        char text[40];
        std::snprintf(text, sizeof text, "%.17g", v.d_);
        return std::string("f") + text;
    }
    case cvar::String: {
        std::string out = "\"";
        for (unsigned char c : *v.s_) {
            if (c < 0x20 || c == '"' || c == '\\' || c >= 0x7F) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            } else {
                out += char(c);
            }
        }
        return out + "\"";
    }
    case cvar::Symbol: return v.sym_->name;
    case cvar::Vector: {
        std::string out = "[";
        for (size_t i = 0; i < v.v_->size(); ++i)
            out += (i ? " " : "") + canonical((*v.v_)[i]);
        return out + "]";
    }
    case cvar::Function: {
        std::string out = v.f_->name + "(";
        for (size_t i = 0; i < v.f_->args.size(); ++i)
            out += (i ? " " : "") + canonical(v.f_->args[i]);
        return out + ")";
    }
    case cvar::Map: {
        std::vector<std::string> entries;
        for (const auto& [key, entry] : *v.m_)
            entries.push_back(key + ": " + canonical(entry));
        std::sort(entries.begin(), entries.end());
        std::string out = "{";
        for (size_t i = 0; i < entries.size(); ++i)
            out += (i ? ", " : "") + entries[i];
        return out + "}";
    }
    case cvar::Set: {
        std::vector<std::string> members;
        for (const cvar& m : *v.set_)
            members.push_back(canonical(m));
        std::sort(members.begin(), members.end());
        std::string out = "{|";
        for (size_t i = 0; i < members.size(); ++i)
            out += (i ? " " : "") + members[i];
        return out + "|}";
    }
    default: return "<kind " + std::to_string(int(v.tag())) + ">";
    }
}

// The canonical text of the tree that a KVON text describes: how table tests write an expected tree.
inline std::string kvonTree(const std::string& text) {
    KVONParser parser;
    return canonical(parser.parse(cstr(text), false));
}

// Whether every node of the tree carries the hash of its head and argument count (the canonical
// text does not show the hash).
inline bool hashesValid(const cvar& value) {
    const cvar& v = value.deref();
    if (v.isVector()) {
        for (const cvar& e : v.asVector())
            if (!hashesValid(e)) return false;
    } else if (v.isFunction()) {
        const cvar::cfunc& f = v.asFunction();
        if (f.hash != cvar::cfunc::hashOf_(f.name.data(), f.name.size(), f.args.size())) return false;
        for (const cvar& e : f.args)
            if (!hashesValid(e)) return false;
    }
    return true;
}

} // namespace vx::test
