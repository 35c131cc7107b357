// The public handle, the driver's root, file reading, the expression entry and value stamping.
#include <vx/XVParser.h>

#include <vector>

#include <vx/CError.h>
#include <vx/cPath.h>

#include "kx/lex/SourceFile.h"
#include "xv/XVParser_.h"

namespace vx {

cvar xvNode(const char* head, cvar::vector_t&& args) {
    return cvar(cvar::cfunc(head, std::move(args)));
}

cvar xvSymbol(const cstr& name) {
    return cvar(cvar::csym(name));
}

// A none value keeps its header: a stamped one would read as an operator marker.
void XVParser_::stamp(cvar& value) const noexcept {
    cvar& v = value.deref();
    if (v.tag() == cvar::None) return;
    v.fileId_ = fileId;
    v.line_ = uint32_t(line_);
}

template <> cvar XVParser_::parseTop<0>() {
    moduleName.clear();
    lookahead_ = LookaheadMemory();
    cvar root = moduleScope();
    cvar::cfunc& block = root.asFunction();
    if (block.args.empty()) error("parse error");
    if (!moduleName.empty())
        block.args[0] = xvNode("Module", xvSymbol(moduleName));
    else
        block.args[0] = xvNode("PrivateModule", xvSymbol(cPathStem(name_)));
    block.rehash();
    return root;
}

cvar XVParser_::parseFile(const cstr& path) {
    dropLastParse();
    const std::vector<uint8_t> buffer = detail::readSourceFile(path, sourceTooLargeMessage());
    struct Detach {
        XVParser_& parser;
        ~Detach() {
            parser.text_ = nullptr;
            parser.pos_ = 0;
            parser.size_ = 0;
        }
    } detach{*this};
    return parseBuffer<0>(reinterpret_cast<const char*>(buffer.data()), uint64_t(buffer.size()), path);
}

cvar XVParser_::parseExpr(const cstr& text) {
    const cstr source = "x__ := " + text + "\n";
    cvar root = parseBuffer<0>(source.data(), source.size(), cstr());
    cvar::cfunc& block = root.asFunction();
    if (block.args.size() == 2 && block.args[1].isFunc("VarSet", 2))
        return std::move(block.args[1].asFunction().args[1]);
    throw CParseError("expected one expression", 1);
}

// ---- the public handle ----

XVParser::XVParser() : impl_(new XVParser_()) {}
XVParser::~XVParser() {
    delete impl_;
}

void XVParser::setFileId(unsigned short id) {
    impl_->fileId = id;
}

void XVParser::discardComments(bool discard) {
    impl_->discard = discard;
}

cvar XVParser::parse(const char* text) {
    try {
        if (!text) {
            impl_->dropLastParse();
            throw CParseError("null parser input", 1);
        }
        return impl_->parseBuffer<0>(text, std::strlen(text), cstr());
    } catch (...) {
        translateCurrentException();
    }
}

cvar XVParser::parse(const cstr& text) {
    try {
        return impl_->parseBuffer<0>(text.data(), text.size(), cstr());
    } catch (...) {
        translateCurrentException();
    }
}

cvar XVParser::parseFile(const cstr& path) {
    try {
        return impl_->parseFile(path);
    } catch (...) {
        translateCurrentException();
    }
}

cvar XVParser::parseExpr(const cstr& text) {
    try {
        return impl_->parseExpr(text);
    } catch (...) {
        translateCurrentException();
    }
}

const CVector<XVParser::Token>& XVParser::tokens() const {
    return impl_->tokens();
}

} // namespace vx
