// Attributes written in front of a whole declaration, attached to the node the declaration gave:
// filed into the node's flag set, passed on into grouping nodes, or wrapped around any other node.
#include "kx/KXParser_.h"

#include <string_view>

namespace vx {

namespace {

bool startsWith(std::string_view s, std::string_view head) noexcept {
    return s.substr(0, head.size()) == head;
}
bool endsWith(std::string_view s, std::string_view tail) noexcept {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Where a declaration node keeps its flag set, and what the node needs before it has one.
enum class FlagRow : uint8_t { None, Function, Special, Variable, AutoVariable };

FlagRow flagRow(const cvar::cfunc& node) noexcept {
    const std::string_view head(node.name);
    if (startsWith(head, "Func") || startsWith(head, "Method") || head == "DeductionGuide")
        return FlagRow::Function;
    if (startsWith(head, "Ctor") || startsWith(head, "Dtor") || startsWith(head, "Convert"))
        return FlagRow::Special;
    if (startsWith(head, "Var") || startsWith(head, "ArrayVar") || startsWith(head, "Binding") ||
        head == "BitFieldVar" || head == "Typedef" || (head == "TemplatePack" && node.args.size() == 2))
        return FlagRow::Variable;
    if (head == "AutoVar" || head == "AutoVarSet") return FlagRow::AutoVariable;
    return FlagRow::None;
}

} // namespace

cvar KXParser_::attributeDeclaration(cvar&& item, cvar::vector_t&& attributes) {
    // A copy by the copy constructor (the element constructor would nest the vector).
    const auto copy = [&attributes] {
        cvar::vector_t c = attributes;
        return c;
    };
    cvar declaration = std::move(item);
    cvar& d = declaration.deref();
    if (d.isFunc("ThisParam", 1)) {
        cvar& inner = d.f_->args[0];
        inner = attributeDeclaration(std::move(inner), std::move(attributes));
        return declaration;
    }
    if (d.isFunc("DeclGroup", 1)) {
        for (cvar& element : d.f_->args[0].asVector())
            element = attributeDeclaration(std::move(element), copy());
        return declaration;
    }
    if (d.isFunc("DeclOrInit", 2)) {
        for (cvar& reading : d.f_->args)
            reading = attributeDeclaration(std::move(reading), copy());
        return declaration;
    }
    if (d.isFunc("DeclOrExpr", 3)) {
        cvar::cfunc& node = d.asFunction();
        node.args[1] = attributeDeclaration(std::move(node.args[1]), copy());
        if (!node.args[2].isNone())
            node.args[2] = attributeDeclaration(std::move(node.args[2]), std::move(attributes));
        return declaration;
    }
    cvar::cfunc& node = d.asFunction();
    const FlagRow row = flagRow(node);
    size_t position = 0;
    switch (row) {
    case FlagRow::None:
        return cvar(cvar::cfunc("Attributed", std::move(declaration), cvar(std::move(attributes))));
    case FlagRow::Function: position = startsWith(node.name, "MethodDef") ? 3 : 2; break;
    case FlagRow::Special:
        position = std::string_view(node.name).find("Def") != std::string_view::npos ? 2 : 1;
        break;
    case FlagRow::Variable:
        if (node.name == "Var" && node.args.size() == 1)
            node.args.insert(node.args.begin(), cvar(cvar::csym("")));
        if (node.args.size() == 2 || !node.args[2].isSet())
            node.args.insert(node.args.begin() + 2, cvar(FlagSet()));
        position = 2;
        break;
    case FlagRow::AutoVariable:
        if (node.args.size() == 3 || !node.args[3].isSet())
            node.args.insert(node.args.begin() + 3, cvar(FlagSet()));
        position = 3;
        break;
    }
    cvar& flagArgument = node.args[position].deref();
    flagArgument.asSet();
    FlagSet& flags = *flagArgument.set_;
    // A function defined `= default` or `= delete` is a definition without a body.
    const bool defined = flags.count(cvar(cvar::csym("default"))) || flags.count(cvar(cvar::csym("delete")));
    if (flags.count(cvar(cvar::csym("friend"))) && endsWith(node.name, "Decl") && !defined)
        error("an attributed friend declaration must be a definition");
    attributeFlags(flags, std::move(attributes));
    node.rehash();
    return declaration;
}

} // namespace vx
