// The public handles: each owns one implementation object and enters it through the drivers.
#include <vx/KXParser.h>

#include <cstring>

#include "kx/KXParser_.h"

namespace vx {

// The handle creates its KXParser_ here and frees it in the destructor, so settings made through
// the setters stay in force across parses.
KXParser::KXParser() : impl_(new KXParser_()) {}
KXParser::~KXParser() {
    delete impl_;
}

void KXParser::setFileId(uint16_t id) {
    impl_->fileId = id;
}
void KXParser::setLineComments(bool on) {
    impl_->lineComments = on;
}

cvar KXParser::parse(const char* text) {
    // The null test has to come before strlen, which may only be given a terminated string.
    if (!text) impl_->nullInput_();
    // strlen ends the text at its first zero byte, whereas the cstr overload passes the stored
    // size and so covers bytes after an embedded zero.
    return impl_->parseBuffer<0>(text, std::strlen(text), cstr());
}
cvar KXParser::parse(const cstr& text) {
    return impl_->parseBuffer<0>(text.data(), text.size(), cstr());
}
cvar KXParser::parseFile(const cstr& path) {
    return impl_->parseFile<0>(path);
}
cvar KXParser::parseExpr(const cstr& text) {
    return impl_->parseBuffer<4>(text.data(), text.size(), cstr());
}
const CVector<KXParser::Token>& KXParser::tokens() const {
    return impl_->tokens();
}

KVONParser::KVONParser() : impl_(new KXParser_()) {}
KVONParser::~KVONParser() {
    delete impl_;
}

cvar KVONParser::parse(const char* text, bool extended) {
    if (!text) impl_->nullInput_();
    const uint64_t size = std::strlen(text);
    // The driver's mode is a template argument, so the run-time flag has to choose between two
    // instantiations: 3 for extended text, 1 otherwise.
    return extended ? impl_->parseBuffer<3>(text, size, cstr()) : impl_->parseBuffer<1>(text, size, cstr());
}
cvar KVONParser::parse(const cstr& text, bool extended) {
    return extended ? impl_->parseBuffer<3>(text.data(), text.size(), cstr())
                    : impl_->parseBuffer<1>(text.data(), text.size(), cstr());
}
cvar KVONParser::parseFile(const cstr& path, bool extended) {
    return extended ? impl_->parseFile<3>(path) : impl_->parseFile<1>(path);
}
const CVector<KVONParser::Token>& KVONParser::tokens() const {
    return impl_->tokens();
}

} // namespace vx
