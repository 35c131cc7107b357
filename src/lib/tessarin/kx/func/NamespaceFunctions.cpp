// The function steps of the namespace-scope declaration path: function declarators, functions named
// after their type, qualified member definitions and conversion functions, and the choice between a
// function and the variable that the same text declares.
#include <vx/KXParser.h>

#include "kx/KXParser_.h"
#include "kx/expr/NestedParse.h"

namespace vx {

namespace {

bool hasFlag(const KXParser_::FlagSet& flags, const char* word) {
    return flags.count(cvar(cvar::csym(word))) != 0;
}

// The position of a function node's specifier set.
size_t flagPosition(const cvar::cfunc& node) {
    if (node.name.starts_with("MethodDef") || node.name.starts_with("ConvertDef")) return 3;
    if (node.name.starts_with("Convert")) return 1;
    return 2;
}

// The specifiers of a function read by the gpu instances.
bool gpuFunctionFlags(const KXParser_::FlagSet& flags) {
    return hasFlag(flags, "gpu") || hasFlag(flags, "hybrid") || hasFlag(flags, "kernel");
}

bool sameFlags(const cvar::cfunc& node, const KXParser_::FlagSet& flags) {
    const size_t k = flagPosition(node);
    return k < node.args.size() && node.args[k].isSet() && node.args[k].asSet() == flags;
}

} // namespace

cvar KXParser_::bodyInitializer(uint64_t start, uint64_t firstLine) {
    uint64_t end = pos_;
    while (end > start && (isSpace(at(end - 1)) || at(end - 1) == ';'))
        --end;
    const cstr body = text(start, end);
    const CVector<uint32_t> lines = detail::nestedLines(body, firstLine);
    cvar tree;
    try {
        detail::CppTokenContext context(body, text_, start, 0);
        KXParser nested;
        nested.setFileId(fileId);
        nested.setLineComments(lineComments);
        tree = nested.parseExpr(body);
    } catch (const CParseError&) {
        // A body that is no expression leaves the function reading alone.
        return cvar();
    }
    remapLines_(tree, lines);
    return tree;
}

void KXParser_::namespaceFunction(ScopeState& s, FunctionItem& item) {
    if (item.declared.isFunc("FunctionType", 3)) return declaratorFunction_(s, item);

    const cvar headCopy = s.templateHeads, requiresCopy = s.requiresClause;
    cvar type = std::move(item.declared);
    cvar initializerReading = initializerReading_(s, item.name, type);
    cvar::vector_t templateArgs;
    cvar templatedScope = functionNameArguments_(s, item, templateArgs);
    expect('(');

    const cstr& name = item.name;
    if (!templatedScope.isNull() && templateArgs.empty()) {
        const cstr owner =
            specialClassName(cvar(cvar::cfunc("Scope", templatedScope, cvar(cvar::csym(name)))));
        if (!owner.empty())
            return namespaceSpecialMember(s, std::move(templatedScope), owner, name == owner, item.line);
    }

    const bool gpu = gpuFunctionFlags(s.flags);
    if (name.empty() && item.conversionQualifier.isNull()) error("operator keyword not allowed here");
    checkModifiers<FreeFunction>(s.templateHeads, s.requiresClause, s.flags);

    cvar::cfunc node("");
    if (!namespaceFunctionHead_(s, item, type, templateArgs, templatedScope, gpu, node)) return;
    if (node.name == "DeductionGuide") {
        term<NamespaceScope>(s.indent);
        pushFunctionItem_(s, item, cvar(std::move(node)));
        return;
    }
    const uint64_t bodyStart = pos_, bodyLine = line_;
    node = functionBody<NamespaceScope>(std::move(node), s.indent, s.baseColumn, gpu);
    bodyVariableReading_(item, node, bodyStart, bodyLine);

    cvar value;
    if (item.variableReading.isNull() || !sameFlags(node, item.flagCopy)) {
        if (node.name == "FuncDecl" && !initializerReading.isNull() && sameFlags(node, item.flagCopy))
            value = cvar(cvar::cfunc("DeclOrInit", std::move(node), std::move(initializerReading)));
        else
            value = cvar(std::move(node));
    } else {
        stampItem(item.variableReading, item.line);
        value = cvar(cvar::cfunc("DeclOrExpr", item.base, std::move(item.variableReading), std::move(node)));
    }
    pushFunctionGroup_(s, item, std::move(value), headCopy, requiresCopy);
}

void KXParser_::declaratorFunction_(ScopeState& s, FunctionItem& item) {
    const bool gpu = gpuFunctionFlags(s.flags);
    cvar::cfunc node = functionDeclarator<NamespaceScope>(std::move(item.declared), std::move(item.name),
                                                          s.templateHeads, s.requiresClause, s.flags,
                                                          std::move(item.templateArgs), std::move(item.qualifier));
    node = functionBody<NamespaceScope>(std::move(node), s.indent, s.baseColumn, gpu);
    pushFunctionGroup_(s, item, cvar(std::move(node)), s.templateHeads, s.requiresClause);
}

void KXParser_::pushFunctionItem_(ScopeState& s, const FunctionItem& item, cvar&& node) {
    if (!node.isFunc("DeclGroup", 1)) stampItem(node, item.line);
    s.block.push(std::move(node));
}

void KXParser_::pushFunctionGroup_(ScopeState& s, const FunctionItem& item, cvar&& node, const cvar& heads,
                                   const cvar& clause) {
    // Further declarators after a comma join the function in one group.
    skipBlanks_();
    if (peek() == ',')
        node = declarationGroup<NamespaceScope>(std::move(node), item.base, heads, clause, item.flagCopy, s.indent);
    pushFunctionItem_(s, item, std::move(node));
}

cvar KXParser_::initializerReading_(ScopeState& s, const cstr& name, const cvar& type) {
    // Parentheses that read as values too: the variable with that initializer is kept beside.
    if (name.empty() || name.find("::") != cstr::npos || type.isNull() || peek() != '(') return cvar();
    const cvar readings = parenthesizedDeclarations();
    if (readings[0].isNone() || readings[1].isNone() || definiteParameters(readings[0])) return cvar();
    FlagSet flags = s.flags;
    if (!s.requiresClause.isNull()) flags.insert(cvar(cvar::cfunc("TemplateRequires", s.requiresClause)));
    return cvar(variableNode("VarArgs", name, type, s.templateHeads, std::move(flags), cvar(readings[1])));
}

cvar KXParser_::functionNameArguments_(ScopeState& s, FunctionItem& item, cvar::vector_t& templateArgs) {
    if (item.nameArguments.isNone() && peek() != '<') return cvar();
    templateArgs = item.nameArguments.isNone() ? templateArguments() : std::move(item.nameArguments.asVector());
    skip();
    if (explicitInstantiation && s.templateHeads.isNull() && !(peek() == ':' && at(pos_ + 1) == ':'))
        s.templateHeads = cvar(cvar::vector_t());
    // `T A<int>::f(`: the arguments belong to a scope of the name.
    if (!(peek() == ':' && at(pos_ + 1) == ':')) return cvar();
    cvar templatedScope(cvar::cfunc("Templated", cvar::csym(item.name), cvar(std::move(templateArgs))));
    templateArgs = cvar::vector_t();
    return templatedScope_(std::move(templatedScope), item.name, templateArgs);
}

cvar KXParser_::templatedScope_(cvar scope, cstr& name, cvar::vector_t& templateArgs) {
    for (;;) {
        token(operatorToken, 2);
        skipBlanks_();
        if (functionKeyword("template")) skipBlanks_();
        token(wordToken, 0);
        // `S<T>::~S`: a destructor's name.
        const bool tilde = accept('~');
        if (tilde) skipBlanks_();
        name = this->name<false>(false);
        if (tilde) name = "~" + name;
        skipBlanks_();
        cvar part = cvar(cvar::csym(name));
        if (peek() == '<') {
            cvar::vector_t arguments = templateArguments();
            skipBlanks_();
            if (!(peek() == ':' && at(pos_ + 1) == ':')) {
                templateArgs = std::move(arguments);
                return scope;
            }
            part = cvar(cvar::cfunc("Templated", cvar::csym(name), cvar(std::move(arguments))));
        } else if (!(peek() == ':' && at(pos_ + 1) == ':')) {
            return scope;
        }
        scope = cvar(cvar::cfunc("Scope", std::move(scope), std::move(part)));
    }
}

bool KXParser_::namespaceFunctionHead_(ScopeState& s, FunctionItem& item, cvar& type,
                                       cvar::vector_t& templateArgs, const cvar& templatedScope, bool gpu,
                                       cvar::cfunc& node) {
    cstr& name = item.name;
    if (!item.conversionQualifier.isNull()) {
        node = funcDecl<NamespaceScope, true>(type, name, s.templateHeads, s.requiresClause, s.flags,
                                              templateArgs, item.conversionQualifier);
    } else if (!templatedScope.isNull()) {
        node = gpu ? funcDecl<GpuFunction, true>(type, name, s.templateHeads, s.requiresClause, s.flags,
                                                 templateArgs, templatedScope)
                   : funcDecl<HostFunction, true>(type, name, s.templateHeads, s.requiresClause, s.flags,
                                                  templateArgs, templatedScope);
    } else if (const size_t last = name.rfind("::"); last == cstr::npos) {
        node = gpu ? funcDecl<GpuFunction, false>(type, name, s.templateHeads, s.requiresClause, s.flags,
                                                  templateArgs, cvar())
                   : funcDecl<HostFunction, false>(type, name, s.templateHeads, s.requiresClause, s.flags,
                                                   templateArgs, cvar());
    } else {
        const cstr member = name.substr(last + 2);
        const size_t before = last == 0 ? cstr::npos : name.rfind("::", last - 1);
        const size_t ownerStart = before == cstr::npos ? 0 : before + 2;
        const cstr owner = name.substr(ownerStart, last - ownerStart);
        cvar scope(cvar::csym(last == 0 ? cstr("::") : name.substr(0, last)));
        if (member == owner || member == "~" + owner) {
            namespaceSpecialMember(s, std::move(scope), owner, member == owner, item.line);
            return false;
        }
        cstr memberName = member;
        node = funcDecl<NamespaceScope, true>(type, memberName, s.templateHeads, s.requiresClause, s.flags,
                                              templateArgs, scope);
    }
    return true;
}

void KXParser_::bodyVariableReading_(FunctionItem& item, const cvar::cfunc& node, uint64_t bodyStart,
                                     uint64_t bodyLine) {
    // With a body, the variable reading holds only when the body reads as its initializer.
    if (item.variableReading.isNull() || !(node.name == "Func" || node.name == "MethodDef") ||
        !sameFlags(node, item.flagCopy))
        return;
    cvar initializer = bodyInitializer(bodyStart, bodyLine);
    if (initializer.isFunc("Initializer")) {
        cvar::cfunc& reading = item.variableReading.asFunction();
        reading.name = "VarInit";
        reading.push(std::move(initializer));
        reading.rehash();
    } else {
        item.variableReading = cvar();
    }
}

} // namespace vx
