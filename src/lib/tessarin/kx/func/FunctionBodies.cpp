// The end of a function declaration after its head: a bodiless declaration, or the body in one of
// its four written forms (braced on the declarator's line, a brace on a later line, an indented
// block, one statement on the line), or the start of a function try block.
#include "kx/KXParser_.h"

#include <string_view>

namespace vx {

namespace {

// The argument that holds the declared result type, by head; -1 where a single-statement body is
// never a result (constructors and destructors). Other heads keep argument 1.
struct ResultTypeArgument {
    std::string_view head;
    int argument;
};
constexpr ResultTypeArgument resultTypeArguments[] = {
    {"Func", 1},     {"Method", 1}, {"MethodDef", 2}, {"Ctor", -1},
    {"CtorDef", -1}, {"Dtor", -1},  {"DtorDef", -1},
};

// Whether a single-statement body is the function's statement rather than its result.
bool returnsNothing(const cvar::cfunc& node) {
    int argument = 1;
    for (const ResultTypeArgument& row : resultTypeArguments)
        if (std::string_view(node.name) == row.head) argument = row.argument;
    if (argument < 0) return true;
    if (size_t(argument) >= node.args.size()) return false;
    const cvar& type = node.args[size_t(argument)];
    return type.isSymbol() && type.deref().sym_->name == "void";
}

} // namespace

bool KXParser_::beginFunctionTry(uint64_t blockIndent) {
    const uint64_t q = pastSpace(pos_);
    if (!wordAt_(q, "try")) return false;
    // A `try` that opens a line indented deeper than the declaration begins an indented body.
    uint64_t lineBegin = q;
    while (lineBegin > 0 && isBlank(at(lineBegin - 1)))
        --lineBegin;
    if (lineBegin > 0 && at(lineBegin - 1) == '\n' && q - lineBegin > blockIndent) return false;
    advanceTo(q, false);
    token(keywordToken, 3);
    return true;
}

template <KXParser_::Mode M>
cvar::cfunc KXParser_::functionBody(cvar::cfunc node, uint64_t blockIndent, uint64_t outerIndent, bool gpu) {
    const auto finish = [&] {
        node.rehash();
        return std::move(node);
    };
    const auto declaration = [&] {
        node.name += "Decl";
        return finish();
    };
    const auto append = [&](cvar::cfunc&& body) {
        node.push(cvar(std::move(body)));
        return finish();
    };
    skipBlanks_();
    if (beginFunctionTry(blockIndent))
        return append(gpu ? tryStmt<GpuFunction>(outerIndent, true)
                          : tryStmt<HostFunction>(outerIndent, true));
    if (!atEnd()) {
        switch (peek()) {
        case ';': step(); return declaration();
        case ',': return declaration();
        case '{': return append(gpu ? scope<GpuFunction>() : scope<HostFunction>());
        case '\n': {
            const uint64_t brace = pastSpace(pos_);
            if (brace < size_ && at(brace) == '{')
                return append(gpu ? bracedBlock<GpuFunction>(outerIndent)
                                  : bracedBlock<HostFunction>(outerIndent));
            ++pos_;
            ++line_;
            uint64_t spaces = 0;
            while (pos_ + spaces < size_ && at(pos_ + spaces) == ' ')
                ++spaces;
            // A blank line ends a bodiless declaration, whatever is indented below it.
            if (pos_ + spaces < size_ && at(pos_ + spaces) == '\n') {
                pos_ += uint32_t(spaces + 1);
                ++line_;
                return declaration();
            }
            if (spaces <= blockIndent) return declaration();
            const uint64_t base = outerIndent != 0 ? outerIndent : spaces;
            return append(gpu ? scope<GpuFunction, false>(base, spaces, cstr(), cvar(), cvar(), FlagSet())
                              : scope<HostFunction, false>(base, spaces, cstr(), cvar(), cvar(), FlagSet()));
        }
        default: break;
        }
    }
    cvar statement = stmt<M>();
    if (!returnsNothing(node) && !statement.isFunc("Ret", 1) && !statement.isFunc("Guard", 2)) {
        // A statement that reads both ways is the function's result through its expression reading.
        if (statement.isFunc("DeclOrExpr", 3)) {
            cvar expression = std::move(statement.asFunction().args[2]);
            if (expression.isNone()) error("expected a function return expression");
            statement = std::move(expression);
        }
        statement = cvar(cvar::cfunc("Ret", std::move(statement)));
    }
    node.push(cvar(cvar::cfunc("Block", std::move(statement))));
    skipBlanks_();
    maybeTerm();
    return finish();
}

#define VX_FUNCTION_BODY_MODE(M)                                                                             \
    template cvar::cfunc KXParser_::functionBody<KXParser_::M>(cvar::cfunc, uint64_t, uint64_t, bool);
VX_FUNCTION_BODY_MODE(NamespaceScope)
VX_FUNCTION_BODY_MODE(HostFunction)
VX_FUNCTION_BODY_MODE(HostBlock)
VX_FUNCTION_BODY_MODE(HostSwitch)
VX_FUNCTION_BODY_MODE(HostStruct)
VX_FUNCTION_BODY_MODE(HostClass)
VX_FUNCTION_BODY_MODE(GpuStruct)
VX_FUNCTION_BODY_MODE(HybridStruct)
VX_FUNCTION_BODY_MODE(GpuClass)
VX_FUNCTION_BODY_MODE(HybridClass)
VX_FUNCTION_BODY_MODE(GpuFunction)
VX_FUNCTION_BODY_MODE(GpuBlock)
VX_FUNCTION_BODY_MODE(GpuSwitch)
#undef VX_FUNCTION_BODY_MODE

} // namespace vx
