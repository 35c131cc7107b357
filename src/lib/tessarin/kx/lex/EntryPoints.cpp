// The top level of every parse of the dialect parser: per-mode settings, the mode bodies, the source
// rewrite around them, the conversion of errors into positioned ones, and reading source files.
#include "kx/KXParser_.h"
#include "kx/lex/KVONDirectReader.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/File.h"

namespace vx {

namespace {

// Per-parse settings of each entry mode; the declaration words, template depth, template flag and
// the scope, switch and instantiation state start at 0 in every mode.
struct EntrySettings {
    uint8_t mode;
    uint8_t quiet;
    uint8_t kvon;
    uint8_t extended;
};
constexpr EntrySettings entrySettings[] = {
    {0, 0, 0, 0},  // translation unit
    {1, 0, 1, 0},  // plain KVON value
    {3, 0, 1, 1},  // extended KVON value
    {4, 0, 0, 0},  // expression
    {8, 1, 0, 0},  // declarator probe
    {16, 1, 0, 0}, // parameter list
    {32, 1, 0, 0}, // argument list
    {64, 1, 0, 0}, // allocation type
};
constexpr EntrySettings settingsOf(uint8_t mode) {
    for (const EntrySettings& s : entrySettings)
        if (s.mode == mode) return s;
    return EntrySettings{0xFF, 0, 0, 0};
}

// Points the thread's tool pointer at a parser's context for the length of a mode body.
class ToolScope {
public:
    explicit ToolScope(KXTool* tool) noexcept : saved_(KXTool::tool_) { KXTool::tool_ = tool; }
    ~ToolScope() { KXTool::tool_ = saved_; }
    ToolScope(const ToolScope&) = delete;
    ToolScope& operator=(const ToolScope&) = delete;

private:
    KXTool* saved_;
};

// Any other error of the family raised inside a parse leaves it positioned.
template <class Body> cvar withPosition(const KXParser_& parser, Body&& body) {
    try {
        return body();
    } catch (const CParseError&) {
        throw;
    } catch (const CError& e) {
        parser.error(e.message());
    }
}

constexpr char byteOrderMark[] = "\xEF\xBB\xBF";

// The declared type of a parameter node, or none for the forms without one (placeholders, "...").
const cvar* parameterType(const cvar& parameter) {
    const cvar* p = &parameter.deref();
    if (p->isFunc("ThisParam", 1)) p = &p->f_->args[0].deref();
    if (!p->isFunc("Var") && !p->isFunc("VarSet")) return nullptr;
    return &p->f_->args[p->f_->args.size() == 1 ? 0 : 1].deref();
}

} // namespace

// A value where a parameter's type goes, as in `(5)`, `(a + 1)` or `(f(1))`, makes the text no
// parameter list. Parameters of function types inside the declarators are looked at too, through a
// work list rather than recursion.
void KXParser_::requireParameterTypes(const cvar::vector_t& parameters) const {
    CVector<const cvar*> pending;
    for (const cvar& p : parameters)
        pending.push_back(&p);
    while (!pending.empty()) {
        const cvar* type = parameterType(*pending.back());
        pending.pop_back();
        while (type) {
            if (type->isFunc("FunctionType", 3)) {
                const cvar& list = type->f_->args[1].deref();
                if (list.t_ == cvar::Vector)
                    for (const cvar& p : list.asVector())
                        pending.push_back(&p);
                type = &type->f_->args[0].deref();
            } else if (type->isFunc("Expand", 1) || type->isFunc("Type", 3) || type->isFunc("Qualified", 2) ||
                       type->isFunc("AttributedType", 2) || type->isFunc("ArrayType", 2)) {
                type = &type->f_->args[0].deref();
            } else if (type->isFunc("MemberPointer", 2)) {
                type = &type->f_->args[1].deref();
            } else {
                if (!typeCandidate(*type)) error("expected type specifier");
                type = nullptr;
            }
        }
    }
}

template <uint8_t EntryMode> cvar KXParser_::parseTop() {
    static_assert(settingsOf(EntryMode).mode == EntryMode, "not an entry mode");
    if constexpr (EntryMode == 1 || EntryMode == 3) {
        // Plain data reads directly; any other text, or an error, goes to the expression parser
        // from the start, which gives the same value for the data forms.
        cvar direct;
        if (directKVON &&
            detail::readDirectKVON(text_, size_, EntryMode == 3, direct, tokens_, directElements_)) {
            pos_ = uint32_t(size_);
            return direct;
        }
        tokens_.clear();
        return withPosition(*this, [this] { return modeBody_<EntryMode>(); });
    } else {
        return withPosition(*this, [this] { return rewrittenBody_<EntryMode>(); });
    }
}

// Runs the body over the rewritten text, then moves tokens and position back to input offsets.
template <uint8_t EntryMode> cvar KXParser_::rewrittenBody_() {
    const detail::SourceRewrite rewrite = sourceRewrite_();
    const CVector<detail::SourceReplacement>& replacements = rewrite.replacements;
    if (replacements.empty()) return modeBody_<EntryMode>();

    CVector<detail::CppTokenContext::Range> ranges;
    if (const detail::CppTokenContext* input = detail::CppTokenContext::find(text_))
        for (const detail::CppTokenContext::Range& r : input->ranges) {
            const detail::CppTokenContext::Range mapped = detail::rewrittenRange(replacements, r);
            if (mapped.from < mapped.to) ranges.push_back(mapped);
        }
    detail::CppTokenContext context(rewrite.text.data(), std::move(ranges));

    // Maps back on every way out; the length test only after a successful body.
    struct MapBack {
        KXParser_& parser;
        const CVector<detail::SourceReplacement>& replacements;
        const char* inputText;
        uint64_t inputSize;
        bool done = false;
        bool finish() noexcept {
            bool tooLong = false;
            for (Token& t : parser.tokens_)
                tooLong |= detail::mapTokenToInput(replacements, t);
            parser.pos_ = uint32_t(detail::inputOffset(replacements, parser.pos_));
            parser.text_ = inputText;
            parser.size_ = inputSize;
            done = true;
            return tooLong;
        }
        ~MapBack() {
            if (!done) finish();
        }
    } back{*this, replacements, text_, size_};

    text_ = rewrite.text.data();
    size_ = rewrite.text.size();
    pos_ = 0;
    cvar result = modeBody_<EntryMode>();
    if (back.finish()) tokenTooLong();
    return result;
}

template <uint8_t EntryMode> cvar KXParser_::modeBody_() {
    ToolScope toolScope(&tool);
    conditionals.clear();
    constexpr EntrySettings settings = settingsOf(EntryMode);
    declarationWords[0] = declarationWords[1] = 0;
    scopeDepth = 0;
    switchDepth = 0;
    explicitInstantiation = 0;
    templateDepth = 0;
    quiet = settings.quiet;
    templateFlag = 0;
    declaratorDepth = 0;
    parenReadings.clear();
    bracketGroupEnds.clear();
    kvonMode = settings.kvon;
    extendedKvon = settings.extended;

    if constexpr (EntryMode == 0) {
        cvar unit(scope<NamespaceScope>());
        finishTranslationUnit_();
        return unit;
    } else if constexpr (EntryMode == 1 || EntryMode == 3) {
        if (size_ - pos_ >= 3 && std::memcmp(text_ + pos_, byteOrderMark, 3) == 0) pos_ += 3;
        skip();
        if (atEnd()) error("expected KVON value");
        cvar value = expr<false>(false, false, false, false, false, false, false);
        skip();
        if (!atEnd()) error("unexpected text after KVON value");
        return value;
    } else if constexpr (EntryMode == 4) {
        skip();
        if (atEnd()) error("expected expression");
        cvar value = expr<false>(false, false, false, false, false, false, false);
        skip();
        if (!atEnd()) error("unexpected text after expression");
        return value;
    } else if constexpr (EntryMode == 16) {
        expect('(');
        cvar::vector_t parameters = funcParams<NamespaceScope>();
        requireParameterTypes(parameters);
        return cvar(std::move(parameters));
    } else if constexpr (EntryMode == 32) {
        expect('(');
        cvar::vector_t args = funcArgs();
        for (const cvar& a : args)
            if (definiteType(a)) error("a type name is not an argument");
        return cvar(std::move(args));
    } else if constexpr (EntryMode == 64) {
        expect('(');
        cvar type = typeId<false>(true, true, false);
        if (!typeCandidate(type)) error("expected type specifier");
        cstr declared;
        type = declarator(std::move(type), declared, true, true, nullptr, nullptr, nullptr);
        if (!declared.empty()) error("an allocation type cannot declare a name");
        while (isBlank(peek()))
            ++pos_;
        expect(')');
        skip();
        if (!atEnd()) error("unexpected text after allocation type");
        return type;
    } else {
        static_assert(EntryMode == 8);
        cvar type = typeId<false>(true, true, false);
        if (!typeCandidate(type)) error("expected type specifier");
        if (!groupedDeclarator(true) && memberPointerEnd(pos_) == 0 && !type.isFunc("AttributedType", 2))
            error("expected recursive declarator");
        cvar attributes = cvar::none();
        cstr declared;
        cvar declaredType = declarator(cvar(type), declared, false, true, nullptr, &attributes, nullptr);
        cvar::cfunc node("ParsedDeclarator", declarationBase(type), cvar::csym(declared),
                         std::move(declaredType));
        if (!attributes.isNone()) {
            node.push(std::move(attributes));
            node.rehash();
        }
        return cvar(std::move(node));
    }
}

void KXParser_::finishTranslationUnit_() {
    if (!conditionals.empty()) error("unterminated preprocessor conditional");
    skip();
    if (!atEnd()) error("unexpected text after top-level declarations");
}

template cvar KXParser_::parseTop<0>();
template cvar KXParser_::parseTop<1>();
template cvar KXParser_::parseTop<3>();
template cvar KXParser_::parseTop<4>();
template cvar KXParser_::parseTop<8>();
template cvar KXParser_::parseTop<16>();
template cvar KXParser_::parseTop<32>();
template cvar KXParser_::parseTop<64>();

template <bool Gpu> cvar KXParser_::typeId(bool declarationHead, bool placeholder, bool operandOnly) {
    cvar type = expr<Gpu>(true, false, false, declarationHead, false, false, operandOnly);
    if (!placeholder || !placeholderAhead()) return type;
    cvar constrained = expr<Gpu>(true, false, false, declarationHead, false, false, operandOnly);
    constrainPlaceholder(type, constrained);
    return cvar(cvar::cfunc("ConstrainedType", std::move(type), std::move(constrained)));
}
template cvar KXParser_::typeId<false>(bool, bool, bool);
template cvar KXParser_::typeId<true>(bool, bool, bool);

[[noreturn]] void KXParser_::nullInput_() {
    releaseStates_();
    tokens_.clear();
    throw CParseError("null parser input", 1);
}

template <uint8_t EntryMode> cvar KXParser_::parseFile(const cstr& path) {
    releaseStates_();
    tokens_.clear();
    if (path.find('\0') != cstr::npos) throw CError("embedded null character in file path");
    std::vector<uint8_t> buffer;
    try {
        buffer = rk::readAll(path, maxSourceSize);
    } catch (const rk::FileError& e) {
        switch (e.step()) {
        case rk::FileStep::open: throw CError("failed to open input file: " + path);
        case rk::FileStep::size:
            if (e.error() == EFBIG) throw CParseError(path + ":1: " + sourceTooLargeMessage(), 1);
            throw CError("failed to read input file size: " + path);
        default: throw CError("failed to read input file: " + path);
        }
    }

    // The buffer goes with this call: the parser keeps no pointer into it.
    struct Uninstall {
        KXParser_& parser;
        ~Uninstall() {
            parser.text_ = nullptr;
            parser.pos_ = 0;
            parser.size_ = 0;
        }
    } uninstall{*this};
    return parseBuffer<EntryMode>(reinterpret_cast<const char*>(buffer.data()), uint64_t(buffer.size()),
                                  path);
}
template cvar KXParser_::parseFile<0>(const cstr&);
template cvar KXParser_::parseFile<1>(const cstr&);
template cvar KXParser_::parseFile<3>(const cstr&);

void KXParser_::debug() const {
    std::lock_guard<std::recursive_mutex> lock(_outMutex);
    std::cout << __FILE__ << ":" << __LINE__ << ": "
              << "void vx::KXParser_::debug()"
              << ": "
              << "ahead(100)"
              << " = " << ahead(100) << '\n'
              << std::flush;
}

bool KXParser_::insideMarkedRange(const char* text, uint64_t offset) noexcept {
    const detail::CppTokenContext* context = detail::CppTokenContext::find(text);
    return context && context->inside(offset);
}

} // namespace vx
